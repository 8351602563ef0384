// Where commands run: one serial thread for the synchronous commands (never
// the window's UI thread) and a shared pool for the asynchronous ones. Both
// are Boost.Asio contexts; code that needs timers or strands on the pool gets
// its context from runtime_asio.hpp (include that only from .cpp files).
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace vd::dispatch {

// A move-only job.
class Task {
 public:
  Task() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Task> && std::is_invocable_v<F&>)
  Task(F f) : impl_(std::make_unique<Model<F>>(std::move(f))) {}  // NOLINT: implicit like std::function

  void operator()() { impl_->run(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F fn) : f(std::move(fn)) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Concept> impl_;
};

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(Task task) = 0;
};

// Runs each job at once on the posting thread (tests, benchmarks, tools).
class InlineExecutor final : public Executor {
 public:
  void post(Task task) override { task(); }
};

class CommandRuntime {
 public:
  // pool_threads 0: the machine's hardware threads, at least 4.
  explicit CommandRuntime(unsigned pool_threads = 0);
  // Runs what is still queued, then joins every thread.
  ~CommandRuntime();
  CommandRuntime(const CommandRuntime&) = delete;
  CommandRuntime& operator=(const CommandRuntime&) = delete;

  Executor& serial();  // thread "tarvik-commands"
  Executor& pool();    // threads "tarvik-async-N"

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vd::dispatch

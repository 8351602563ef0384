// The threads of the parallel import paths: started with a chosen stack size,
// always joined by their owner, and a body that ends by an exception (out of
// memory, a library fault) is reported as a crash instead of ending the
// process. Parser threads lower their own priority below the reader's.
#pragma once

#include <pthread.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace vd::csv_importer::v4_import::detail {

// One step nicer than the process for the calling thread, once per thread (a
// no-op when the system refuses).
void lower_thread_priority();

template <class T>
class ImportThread {
 public:
  ImportThread() = default;
  ImportThread(ImportThread&& o) noexcept : state_(std::move(o.state_)), handle_(o.handle_), joinable_(o.joinable_) {
    o.joinable_ = false;
  }
  ImportThread& operator=(ImportThread&& o) noexcept {
    if (this != &o) {
      join();
      state_ = std::move(o.state_);
      handle_ = o.handle_;
      joinable_ = o.joinable_;
      o.joinable_ = false;
    }
    return *this;
  }
  ImportThread(const ImportThread&) = delete;
  ImportThread& operator=(const ImportThread&) = delete;
  ~ImportThread() { join(); }

  // Starts `body` on a new thread; a stack size of 0 takes the system's.
  // Error: the system's reason the thread could not be created.
  static Result<ImportThread, std::string> start(std::function<T()> body, std::size_t stack_bytes = 0) {
    ImportThread t;
    t.state_ = std::make_unique<State>();
    t.state_->body = std::move(body);
    pthread_attr_t attr;
    if (int e = ::pthread_attr_init(&attr); e != 0) return unexpected(std::string(std::strerror(e)));
    if (stack_bytes != 0) (void)::pthread_attr_setstacksize(&attr, stack_bytes);
    const int e = ::pthread_create(&t.handle_, &attr, &ImportThread::run, t.state_.get());
    ::pthread_attr_destroy(&attr);
    if (e != 0) return unexpected("cannot start CSV import thread: " + std::string(std::strerror(e)));
    t.joinable_ = true;
    return t;
  }

  // Waits for the thread and hands over what its body returned: nothing when
  // the body ended by an exception, or when there is no thread or the result
  // was taken before.
  std::optional<T> join() {
    if (joinable_) {
      ::pthread_join(handle_, nullptr);
      joinable_ = false;
    }
    if (!state_) return std::nullopt;
    return std::exchange(state_->result, std::nullopt);
  }

 private:
  struct State {
    std::function<T()> body;
    std::optional<T> result;
  };
  static void* run(void* p) {
    auto* s = static_cast<State*>(p);
    try {
      s->result.emplace(s->body());
    } catch (...) {
      s->result.reset();
    }
    return nullptr;
  }

  std::unique_ptr<State> state_;
  pthread_t handle_{};
  bool joinable_ = false;
};

}  // namespace vd::csv_importer::v4_import::detail

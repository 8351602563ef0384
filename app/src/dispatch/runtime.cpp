#include "dispatch/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "dispatch/runtime_asio.hpp"

namespace vd::dispatch {
namespace {

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

// One io_context run by a fixed set of named threads.
class AsioExecutor final : public Executor {
 public:
  AsioExecutor(unsigned threads, const std::string& name_prefix, bool number_threads)
      : guard_(boost::asio::make_work_guard(context_)) {
    for (unsigned i = 0; i < threads; ++i) {
      std::string name = number_threads ? name_prefix + std::to_string(i + 1) : name_prefix;
      name.resize(std::min<std::size_t>(name.size(), 15));  // Linux thread-name limit
      threads_.emplace_back([this, name] {
        pthread_setname_np(pthread_self(), name.c_str());
        context_.run();
      });
    }
  }

  ~AsioExecutor() override { stop(); }

  void post(Task task) override { boost::asio::post(context_, std::move(task)); }

  // Lets the threads finish what is queued, then joins them.
  void stop() {
    guard_.reset();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  boost::asio::io_context& context() { return context_; }

 private:
  boost::asio::io_context context_;
  std::optional<WorkGuard> guard_;
  std::vector<std::thread> threads_;
};

unsigned default_pool_threads() { return std::max(4U, std::thread::hardware_concurrency()); }

}  // namespace

struct CommandRuntime::Impl {
  explicit Impl(unsigned pool_threads)
      : serial(1, "tarvik-commands", false),
        pool(pool_threads == 0 ? default_pool_threads() : pool_threads, "tarvik-async-", true) {}
  AsioExecutor serial;
  AsioExecutor pool;
};

CommandRuntime::CommandRuntime(unsigned pool_threads) : impl_(std::make_unique<Impl>(pool_threads)) {}

CommandRuntime::~CommandRuntime() {
  // Synchronous commands may still post to the pool, so the serial thread stops first.
  impl_->serial.stop();
  impl_->pool.stop();
}

Executor& CommandRuntime::serial() { return impl_->serial; }
Executor& CommandRuntime::pool() { return impl_->pool; }

boost::asio::io_context& pool_context(CommandRuntime& runtime) { return runtime.impl().pool.context(); }

}  // namespace vd::dispatch

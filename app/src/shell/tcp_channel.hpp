#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vd::shell {

// A TCP stream for the command server's HTTP and WebSocket protocols whose
// asynchronous reads and writes reach the socket through one non-template
// function each. Beast's composed operations write a different buffer
// sequence type at each step (header and payload, a fragment, a control
// frame) and each operation is its own handler type; on a plain stream every
// pair is a separate copy of the socket's transfer and timeout machinery.
// Here the buffers become a list of buffers and the handler one type
// (`Completion`), so that machinery is compiled once. The wrapped stream
// (`next_layer`) keeps its timeouts and its socket.
class TcpChannel {
 public:
  using executor_type = boost::asio::any_io_executor;
  using next_layer_type = boost::beast::tcp_stream;
  using error_code = boost::system::error_code;

  // A read's or write's completion handler behind one type; it keeps the
  // handler's own executor, on which the stream runs it as before.
  class Completion {
   public:
    using executor_type = boost::asio::any_io_executor;
    template <class Handler>
    Completion(Handler&& handler, const executor_type& fallback)
        : executor_(boost::asio::get_associated_executor(handler, fallback)),
          held_(std::make_unique<Held<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}
    executor_type get_executor() const noexcept { return executor_; }
    void operator()(error_code ec, std::size_t n) {
      std::unique_ptr<Base> held = std::move(held_);
      held->call(ec, n);
    }

   private:
    struct Base {
      virtual ~Base() = default;
      virtual void call(error_code ec, std::size_t n) = 0;
    };
    template <class Handler>
    struct Held final : Base {
      Handler handler;
      explicit Held(Handler&& h) : handler(std::move(h)) {}
      void call(error_code ec, std::size_t n) override { std::move(handler)(ec, n); }
    };
    executor_type executor_;
    std::unique_ptr<Base> held_;
  };

  explicit TcpChannel(boost::asio::ip::tcp::socket socket) : stream_(std::move(socket)) {}
  template <class ExecutionContext>
  explicit TcpChannel(ExecutionContext& context) : stream_(context) {}

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  next_layer_type& next_layer() noexcept { return stream_; }
  const next_layer_type& next_layer() const noexcept { return stream_; }

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return initiate<boost::asio::mutable_buffer, ReadHandler>(buffers, handler);
  }

  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    return initiate<boost::asio::const_buffer, WriteHandler>(buffers, handler);
  }

  // The synchronous forms, with or without an error code, as the wrapped stream's.
  template <class MutableBufferSequence, class... ErrorCode>
  std::size_t read_some(const MutableBufferSequence& buffers, ErrorCode&... ec) {
    return stream_.read_some(buffers, ec...);
  }
  template <class ConstBufferSequence, class... ErrorCode>
  std::size_t write_some(const ConstBufferSequence& buffers, ErrorCode&... ec) {
    return stream_.write_some(buffers, ec...);
  }

 private:
  template <class Buffer, class Sequence>
  static std::vector<Buffer> listed(const Sequence& buffers) {
    std::vector<Buffer> list;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      list.push_back(Buffer(*it));
    }
    return list;
  }

  // A read into mutable buffers, a write from constant ones.
  template <class Buffer, class Handler, class Sequence>
  auto initiate(const Sequence& buffers, Handler& handler) {
    return boost::asio::async_initiate<Handler, void(error_code, std::size_t)>(
        [this](auto&& done, std::vector<Buffer> list) {
          start(std::move(list), Completion(std::forward<decltype(done)>(done), get_executor()));
        },
        handler, listed<Buffer>(buffers));
  }

  void start(std::vector<boost::asio::mutable_buffer> buffers, Completion done);
  void start(std::vector<boost::asio::const_buffer> buffers, Completion done);

  boost::beast::tcp_stream stream_;
};

// A WebSocket stream over the channel closes the wrapped stream's socket.
void teardown(boost::beast::role_type role, TcpChannel& channel, boost::system::error_code& ec);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, TcpChannel& channel, TeardownHandler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, channel.next_layer().socket(), std::forward<TeardownHandler>(handler));
}

}  // namespace vd::shell

/*
 * Hands the flattened buffer list and type-erased handler of each asynchronous transfer to the
 * wrapped stream, and passes a WebSocket teardown on to that stream's own socket.
 */
#include "shell/tcp_channel.hpp"

namespace vd::shell {

void TcpChannel::start(std::vector<boost::asio::mutable_buffer> buffers, Completion done) {
  stream_.async_read_some(buffers, std::move(done));
}

void TcpChannel::start(std::vector<boost::asio::const_buffer> buffers, Completion done) {
  stream_.async_write_some(buffers, std::move(done));
}

void teardown(boost::beast::role_type role, TcpChannel& channel, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, channel.next_layer().socket(), ec);
}

}  // namespace vd::shell

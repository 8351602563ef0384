/*
 * Drives a command server over loopback from a single thread. Frames are read asynchronously into
 * a queue, but the io_context runs only inside a waiting call, so nothing arrives between calls.
 * The waiting methods take frames from that queue and sort them: events are set aside in a second
 * queue, and replies are returned or dropped. connect must succeed before any of this, since it is
 * the only way to get a client.
 */
#include "ws_test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>

#include "shell/command_server.hpp"
#include "shell/tcp_channel.hpp"

namespace vd::shell::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

// Any HTTP status, 404 included, is a successful result here; only a failure to connect, write,
// read or parse becomes an error, carried over from the exception.
Result<HttpReply> http_get(std::uint16_t port, const std::string& target, const std::string& host, bool head) {
  try {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    http::request<http::empty_body> req(head ? http::verb::head : http::verb::get, target, 11);
    req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
    req.keep_alive(false);
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A HEAD response may announce a length but has no body; without this the read would wait for
    // bytes that never come.
    parser.skip(head);
    parser.body_limit(64u << 20);
    http::read(socket, buffer, parser);
    auto res = parser.release();
    HttpReply out;
    out.status = static_cast<int>(res.result_int());
    out.content_type = std::string(res[http::field::content_type]);
    out.csp = std::string(res["Content-Security-Policy"]);
    out.launch = std::string(res["X-Vomardesk-Launch"]);
    out.body = std::move(res.body());
    return out;
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

struct WsTestClient::Impl {
  // Declared before ws, which is built on it and so must be destroyed first.
  asio::io_context ioc;
  websocket::stream<TcpChannel> ws{ioc};
  beast::flat_buffer buffer;
  struct Frame {
    bool binary;
    std::string data;
  };
  std::deque<Frame> frames;
  std::deque<std::string> events;
  bool reading = false;
  beast::error_code error;
  std::uint64_t next_id = 1;

  // Keeps at most one read outstanding, as a Beast stream allows no more; the handler queues its
  // frame and starts the next read itself. After an error no further read is started.
  void start_read() {
    if (reading || error) return;
    reading = true;
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      if (ec) {
        error = ec;
        return;
      }
      frames.push_back({!ws.got_text(), beast::buffers_to_string(buffer.data())});
      buffer.consume(buffer.size());
      start_read();
    });
  }

  // Runs until a frame is there, the connection failed or the time is up.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    start_read();
    // A frame already queued counts even after an error or past the deadline, so received data can
    // still be collected. The restart is needed because a context that has run out of work stays
    // stopped.
    while (frames.empty() && !error && std::chrono::steady_clock::now() < deadline) {
      ioc.restart();
      ioc.run_one_until(deadline);
    }
    return !frames.empty();
  }
};

WsTestClient::WsTestClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Drops the TCP connection without a WebSocket close handshake.
WsTestClient::~WsTestClient() {
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

Result<std::unique_ptr<WsTestClient>> WsTestClient::connect(const ConnectOptions& o) {
  auto impl = std::make_unique<Impl>();
  try {
    beast::get_lowest_layer(impl->ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), o.port));
    // Three cases: no origin set gives the server's own, a given one is sent as it is, and an
    // empty string leaves the header out altogether.
    std::string origin = o.origin.value_or("http://127.0.0.1:" + std::to_string(o.port));
    std::string protocols(kIpcSubprotocol);
    if (!o.token.empty()) protocols += ", " + std::string(kTokenProtocolPrefix) + o.token;
    impl->ws.set_option(websocket::stream_base::decorator([origin, protocols](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
      req.set(http::field::sec_websocket_protocol, protocols);
    }));
    impl->ws.read_message_max(o.max_message_bytes);
    // Masked writes go out a buffer at a time: large ones, as a browser's.
    impl->ws.write_buffer_bytes(1u << 20);
    websocket::response_type res;
    beast::error_code ec;
    impl->ws.handshake(res, o.host.value_or("127.0.0.1:" + std::to_string(o.port)), "/ipc?label=" + o.label, ec);
    if (ec) return unexpected("refused " + std::to_string(res.result_int()));
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
  return std::unique_ptr<WsTestClient>(new WsTestClient(std::move(impl)));
}

// The body must be a JSON object, and an "id" already in it is overwritten. The id is returned
// even when the write fails; the failure is left in impl_->error for the caller to look at.
std::uint64_t WsTestClient::send(const std::string& body) {
  std::uint64_t id = impl_->next_id++;
  Json msg = Json::parse(body);
  msg["id"] = id;
  send_text(msg.dump());
  return id;
}

void WsTestClient::send_text(const std::string& text) {
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text), ec);
  if (ec) impl_->error = ec;
}

// Takes the oldest reply whatever its id, and skips binary frames. The deadline is fixed once, so
// a stream of events cannot prolong the wait.
std::optional<std::string> WsTestClient::next_reply(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!impl_->pump(deadline)) return std::nullopt;
    Impl::Frame f = std::move(impl_->frames.front());
    impl_->frames.pop_front();
    if (f.binary) continue;
    if (Json::parse(f.data).contains("event")) {
      impl_->events.push_back(std::move(f.data));
      continue;
    }
    return f.data;
  }
}

std::optional<std::string> WsTestClient::next_frame(int timeout_ms) {
  if (!impl_->pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms))) return std::nullopt;
  std::string data = std::move(impl_->frames.front().data);
  impl_->frames.pop_front();
  return data;
}

// Replies with another id are dropped, so collect the answer to an earlier send with next_reply
// before calling this. The wait is ten seconds in total, however many other frames arrive.
Result<WsTestClient::Answer> WsTestClient::request(std::string body) {
  std::uint64_t id = send(body);
  if (impl_->error) return unexpected("write: " + impl_->error.message());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (!impl_->pump(deadline)) {
      return unexpected(impl_->error ? "read: " + impl_->error.message() : std::string("no reply in time"));
    }
    Impl::Frame f = std::move(impl_->frames.front());
    impl_->frames.pop_front();
    if (f.binary) {
      std::uint64_t got = 0;
      // A binary reply starts with its id in eight bytes, lowest first, so the loop goes from the
      // last byte down: 05 01 followed by six zeros gives 0x0105, or 261. The payload starts at
      // byte 8.
      for (int i = 7; i >= 0; --i) got = (got << 8) | static_cast<unsigned char>(f.data[static_cast<std::size_t>(i)]);
      if (got == id) return Answer{true, {}, f.data.substr(8), true};
      continue;
    }
    Json j = Json::parse(f.data);
    if (j.contains("event")) {
      impl_->events.push_back(std::move(f.data));
      continue;
    }
    // A frame without an id reads as 0, which no request uses because ids start at 1.
    if (j.value("id", std::uint64_t{0}) != id) continue;
    if (j.contains("ok")) return Answer{true, j["ok"].dump(), {}, false};
    return Answer{false, j["err"].dump(), {}, false};
  }
}

Result<WsTestClient::Answer> WsTestClient::invoke(const std::string& cmd, const std::string& args_json) {
  // The arguments are parsed first so that they nest as JSON instead of being sent as a quoted
  // string.
  Json msg = {{"kind", "invoke"}, {"cmd", cmd}, {"args", Json::parse(args_json)}};
  return request(msg.dump());
}

// Events set aside by earlier calls come first. A new one goes through the same queue and is taken
// on the next turn, which keeps arrival order; replies met on the way are discarded.
std::optional<std::string> WsTestClient::next_event(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!impl_->events.empty()) {
      std::string e = std::move(impl_->events.front());
      impl_->events.pop_front();
      return e;
    }
    if (!impl_->pump(deadline)) return std::nullopt;
    Impl::Frame f = std::move(impl_->frames.front());
    impl_->frames.pop_front();
    if (!f.binary && Json::parse(f.data).contains("event")) impl_->events.push_back(std::move(f.data));
  }
}

// Goes beneath the WebSocket layer, so no frame header or mask is added; a write error is ignored.
void WsTestClient::write_raw(const std::string& bytes) {
  beast::error_code ec;
  asio::write(beast::get_lowest_layer(impl_->ws).socket(), asio::buffer(bytes), ec);
}

// Use this before any call that waits for frames: those leave a WebSocket read outstanding, which
// could take the bytes instead. An empty string means the read ended without data, as when the
// server closes; no value means silence.
std::optional<std::string> WsTestClient::read_raw(int timeout_ms) {
  auto& socket = beast::get_lowest_layer(impl_->ws).socket();
  std::string data(4096, '\0');
  bool done = false;
  std::size_t got = 0;
  socket.async_read_some(asio::buffer(data), [&](beast::error_code, std::size_t n) {
    done = true;
    got = n;
  });
  impl_->ioc.restart();
  impl_->ioc.run_for(std::chrono::milliseconds(timeout_ms));
  if (!done) {
    // The pending handler refers to data, done and got, so it is cancelled and run to its end
    // before these locals go out of scope.
    beast::error_code ec;
    socket.cancel(ec);
    impl_->ioc.restart();
    impl_->ioc.run();
    return std::nullopt;
  }
  data.resize(got);
  return data;
}

}  // namespace vd::shell::testing

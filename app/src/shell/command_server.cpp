#include "shell/command_server.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "common/hex.hpp"
#include "common/log.hpp"
#include "common/streamed_text.hpp"
#include "shell/envelope.hpp"
#include "shell/shell_config.hpp"
#include "shell/tcp_channel.hpp"

namespace vd::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kLogTarget = "tarvik_lib::shell::command_server";
constexpr std::size_t kMaxRequestHeader = 16 * 1024;
constexpr auto kHttpTimeout = std::chrono::seconds(30);
constexpr std::size_t kWriteFragmentBytes = 1u << 20;
// A message is read in pieces of at most this, so that one above the size
// cap is noticed, and dropped, within a piece of crossing it.
constexpr std::size_t kReadPieceBytes = 1u << 20;
// What is kept of the two ends of a refused message: enough to find its id.
constexpr std::size_t kRefusedEdgeBytes = 64;
// A streamed reply expected above this share of the reply cap is held until
// whole and checked as any other: one sent as it comes cannot be taken back
// once it turns out larger than the page can hold.
constexpr std::size_t kStreamedShareOfCap = 4;
// A message from this size on is handed to its command where it was read
// (the next one is read into fresh memory) instead of being copied.
constexpr std::size_t kHeldMessageBytes = 1u << 20;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `name` in a query string, undecoded.
std::string_view query_value(std::string_view target, std::string_view name) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

std::string reply_too_large_text(std::size_t size, std::size_t limit) {
  return "the reply is " + std::to_string(size) + " bytes, above the " + std::to_string(limit) +
         " bytes a page can receive in one message";
}

std::string request_too_large_text(std::size_t size, std::size_t limit) {
  return "the request is " + std::to_string(size) + " bytes, above the " + std::to_string(limit) +
         " bytes the application takes in one message";
}

namespace {

// {"id":<id_json>,"err":<json>}
std::string error_frame(std::string_view id_json, std::string_view json) {
  std::string frame = "{\"id\":";
  frame += id_json;
  frame += ",\"err\":";
  frame += json;
  frame += '}';
  return frame;
}

}  // namespace

std::string make_launch_token() {
  unsigned char raw[32];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return hex_text(raw, sizeof raw);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

// Lets replies that finish after the server stopped fall on the floor instead
// of touching a destroyed io_context.
struct PostGate {
  std::mutex mu;
  asio::io_context* ioc = nullptr;

  template <class F>
  void post(F&& f) {
    std::lock_guard lock(mu);
    if (ioc) asio::post(*ioc, std::forward<F>(f));
  }
};

class WsSession;

struct CommandServer::Impl {
  CommandServerOptions options;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  std::uint16_t port = 0;
  std::string own_origin;
  std::string host_header;
  std::shared_ptr<PostGate> gate = std::make_shared<PostGate>();
  std::list<std::weak_ptr<WsSession>> sessions;  // server thread only
  std::atomic<bool> stopped{false};

  bool origin_allowed(std::string_view origin) const {
    if (origin == own_origin) return true;
    for (const std::string& o : options.extra_origins) {
      if (origin == o) return true;
    }
    return false;
  }
  bool token_offered(std::string_view protocols) const {
    bool ipc = false;
    bool token = false;
    while (!protocols.empty()) {
      std::size_t comma = protocols.find(',');
      std::string_view p = trim(protocols.substr(0, comma));
      if (p == kIpcSubprotocol) ipc = true;
      if (p.starts_with(kTokenProtocolPrefix) &&
          constant_time_equal(p.substr(kTokenProtocolPrefix.size()), options.token)) {
        token = true;
      }
      if (comma == std::string_view::npos) break;
      protocols.remove_prefix(comma + 1);
    }
    return ipc && token;
  }

  void do_accept();
  // Sends `frame` to the listeners of `event`, only among the windows labelled
  // `*only_label` when given; `*found` tells whether such a window exists.
  void deliver(const std::string* only_label, std::string_view event, std::shared_ptr<const std::string> frame,
               bool* found);
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(CommandServer::Impl* server, tcp::socket socket, std::string label)
      : server_(server), ws_(std::move(socket)), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  bool listens(std::string_view event) const { return events_.count(std::string(event)) != 0; }

  void run(http::request<http::string_body> req) {
    ws_.read_message_max(std::max(server_->options.max_flood_message_bytes, server_->options.max_message_bytes));
    // Large fragments: a reply of hundreds of megabytes goes out in a few
    // hundred writes instead of tens of thousands.
    ws_.auto_fragment(true);
    ws_.write_buffer_bytes(kWriteFragmentBytes);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(http::field::sec_websocket_protocol, kIpcSubprotocol);
    }));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->server_->sessions.push_back(self);
      self->do_read();
    });
  }

  void send_text(std::shared_ptr<const std::string> text) { enqueue({false, {}, std::move(text), {}, {}}); }

  void close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  // One message: the reply's envelope around a body that is sent as the
  // command made it, never copied into one string.
  struct Frame {
    bool binary = false;
    std::string head;
    std::shared_ptr<const std::string> body;
    std::string tail;
    std::vector<std::string> more;  // after the body, before the tail: a text written in pieces
    // Instead of body and more: the text as it is being written, sent in
    // frames of one message as its pieces come (write_streamed).
    std::shared_ptr<StreamedText> stream;
    std::uint64_t id = 0;                // the reply's id, for a stream that fails before it is sent
    bool started = false;                // some of the stream went out
    std::size_t streamed_bytes = 0;      // of the stream's text
    std::vector<std::string> in_flight;  // the stream's pieces being written
    std::size_t size() const { return head.size() + (body ? body->size() : 0) + pieces_size(more) + tail.size(); }
  };
  static std::size_t pieces_size(const std::vector<std::string>& pieces) {
    std::size_t n = 0;
    for (const std::string& p : pieces) n += p.size();
    return n;
  }

  void do_read() {
    ws_.async_read_some(buffer_, kReadPieceBytes, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) {
        if (ec == websocket::error::message_too_big) {
          log::warn(kLogTarget, "a window sent a message above the flood cap; connection closed");
        }
        self->close();
        return;
      }
      self->on_piece(n);
      if (!self->closed_) self->do_read();
    });
  }

  // `n` more bytes of the current message are in buffer_.
  void on_piece(std::size_t n) {
    const std::size_t cap = server_->options.max_message_bytes;
    if (!refused_.active && buffer_.size() > cap) {
      refused_.active = true;
      const std::string_view seen(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      refused_.head = std::string(seen.substr(0, kRefusedEdgeBytes));
      refused_.bytes = seen.size();
      keep_refused_tail(seen);
      buffer_.consume(buffer_.size());
    } else if (refused_.active) {
      refused_.bytes += n;
      keep_refused_tail(std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size()));
      buffer_.consume(buffer_.size());
    }
    if (!ws_.is_message_done()) {
      // Room for the rest of the frame at once: a large message read into a
      // buffer that doubles would be copied several times over.
      const std::size_t whole = buffer_.size() + ws_.read_size_hint(1);
      if (!refused_.active && whole <= cap && whole > buffer_.capacity()) buffer_.reserve(whole);
      return;
    }
    if (!ws_.got_text()) {
      close();  // the page sends only text frames
      return;
    }
    if (refused_.active) {
      refused_.active = false;
      const std::string text = request_too_large_text(refused_.bytes, cap);
      log::warn(kLogTarget, "a window sent a message that was refused: " + text);
      reply_err_raw(refused_message_id(refused_.head, refused_.tail), CommandOutcome::error_text(text).body);
      refused_.head.clear();
      refused_.tail.clear();
      return;
    }
    // Read where it arrived: the command takes its arguments before this
    // returns, and the buffer is read into again only after it; a large
    // message is the command's to keep, and the next is read into a new buffer.
    const auto data = buffer_.data();
    const std::string_view text(static_cast<const char*>(data.data()), data.size());
    if (text.size() >= kHeldMessageBytes) {
      auto held = std::make_shared<const beast::flat_buffer>(std::move(buffer_));
      buffer_ = beast::flat_buffer();
      on_message(text, std::move(held));
      return;
    }
    on_message(text, nullptr);
    buffer_.consume(buffer_.size());
  }

  void keep_refused_tail(std::string_view more) {
    if (more.size() >= kRefusedEdgeBytes) {
      refused_.tail = std::string(more.substr(more.size() - kRefusedEdgeBytes));
      return;
    }
    refused_.tail += more;
    if (refused_.tail.size() > kRefusedEdgeBytes) refused_.tail.erase(0, refused_.tail.size() - kRefusedEdgeBytes);
  }

  void reply_ok(std::uint64_t id, std::string_view json) { reply_ok(id, std::make_shared<const std::string>(json)); }
  // The reply's text is `json` followed by `more`, sent as they are.
  void reply_ok(std::uint64_t id, std::shared_ptr<const std::string> json, std::vector<std::string> more = {}) {
    const std::size_t size = json->size() + pieces_size(more);
    if (size > server_->options.max_reply_bytes) {
      log::warn(kLogTarget, reply_too_large_text(size, server_->options.max_reply_bytes));
      reply_err_text(id, reply_too_large_text(size, server_->options.max_reply_bytes));
      return;
    }
    enqueue({false, "{\"id\":" + std::to_string(id) + ",\"ok\":", std::move(json), "}", std::move(more)});
  }
  void reply_err(std::uint64_t id, std::string_view json) { reply_err_raw(std::to_string(id), json); }
  // `id_json`: the id as JSON text; a refused message may carry any id or none.
  void reply_err_raw(std::string_view id_json, std::string_view json) {
    send_text(std::make_shared<const std::string>(error_frame(id_json, json)));
  }
  void reply_err_text(std::uint64_t id, std::string_view text) {
    reply_err(id, CommandOutcome::error_text(text).body);
  }
  void reply_outcome(std::uint64_t id, CommandOutcome outcome) {
    switch (outcome.kind) {
      case CommandOutcome::Kind::Json:
        if (outcome.stream) {
          reply_streamed(id, std::move(outcome.stream));
          break;
        }
        if (outcome.body.empty() && outcome.more.empty()) outcome.body = "null";
        reply_ok(id, std::make_shared<const std::string>(std::move(outcome.body)), std::move(outcome.more));
        break;
      case CommandOutcome::Kind::Error:
        reply_err(id, outcome.body);
        break;
      case CommandOutcome::Kind::Message:
        send_text(std::make_shared<const std::string>(std::move(outcome.body)));
        break;
      case CommandOutcome::Kind::Bytes: {
        // Binary frame: the request id as 8 little-endian bytes, then the bytes.
        std::string head(8, '\0');
        for (int i = 0; i < 8; ++i) head[static_cast<std::size_t>(i)] = static_cast<char>((id >> (8 * i)) & 0xff);
        enqueue({true, std::move(head), std::make_shared<const std::string>(std::move(outcome.body)), {}, {}});
        break;
      }
    }
  }

  // `fn` run on the server thread while the session lives, from any thread.
  std::function<void()> on_server_thread(std::function<void(WsSession&)> fn) {
    return [weak = weak_from_this(), gate = server_->gate, fn = std::move(fn)] {
      gate->post([weak, fn] {
        if (auto self = weak.lock()) fn(*self);
      });
    };
  }

  // A reply whose text comes as a stream of pieces still being written: its
  // pieces go out as they come, in frames of one message, unless it may come
  // near the size cap (then it is held until whole and checked as any other).
  void reply_streamed(std::uint64_t id, std::shared_ptr<StreamedText> stream) {
    if (stream->expected_bytes() > server_->options.max_reply_bytes / kStreamedShareOfCap) {
      auto held = std::make_shared<HeldReply>();
      held->id = id;
      held->stream = std::move(stream);
      collect(held);
      return;
    }
    Frame frame{false, "{\"id\":" + std::to_string(id) + ",\"ok\":", nullptr, "}", {}};
    frame.stream = std::move(stream);
    frame.id = id;
    enqueue(std::move(frame));
  }

  struct HeldReply {
    std::uint64_t id = 0;
    std::shared_ptr<StreamedText> stream;
    std::vector<std::string> pieces;
  };
  void collect(const std::shared_ptr<HeldReply>& held) {
    for (;;) {
      auto taken = held->stream->take_or_wait(on_server_thread([held](WsSession& s) { s.collect(held); }));
      if (!taken) return;
      if (taken->failure) return reply_err_text(held->id, *taken->failure);
      for (std::string& piece : taken->pieces) held->pieces.push_back(std::move(piece));
      if (taken->done) return reply_whole(held->id, std::move(held->pieces));
    }
  }
  // A reply's text in its pieces, all there.
  void reply_whole(std::uint64_t id, std::vector<std::string> pieces) {
    if (pieces.empty()) return reply_ok(id, "null");
    auto first = std::make_shared<const std::string>(std::move(pieces[0]));
    pieces.erase(pieces.begin());
    reply_ok(id, std::move(first), std::move(pieces));
  }

  Reply make_reply(std::uint64_t id) {
    std::weak_ptr<WsSession> weak = weak_from_this();
    std::shared_ptr<PostGate> gate = server_->gate;
    return Reply([weak, gate, id](CommandOutcome outcome) {
      gate->post([weak, id, outcome = std::move(outcome)]() mutable {
        if (auto self = weak.lock()) self->reply_outcome(id, std::move(outcome));
      });
    });
  }

  // `owner`, when given, keeps `text` alive as long as it is kept.
  void on_message(std::string_view text, std::shared_ptr<const void> owner) {
    auto read = read_envelope_leaving_arguments(text);
    // Arguments left unchecked go to a command that reads them with a reader
    // taking only well-formed text; any other command has them checked now.
    CommandHandler* const commands = server_->options.commands;
    const bool left = read && !read->value_checked;
    if (left && (commands == nullptr || !commands->reads_argument_text(read->name))) read = read_envelope(text);
    if (!read) {
      refuse(read.error());
      return;
    }
    const Envelope& msg = *read;
    const std::uint64_t id = msg.id;
    if (msg.kind == "invoke") {
      const std::string_view args = msg.value.empty() || msg.value == "null" ? std::string_view("{}") : msg.value;
      Reply reply = make_reply(id);
      ArgumentsCheck check;
      if (!msg.value_checked) check = left_arguments_check(text, msg.value);
      bool handled = false;
      if (commands) {
        try {
          handled = owner   ? commands->handle_held(label_, msg.name, args, std::move(owner), reply, check)
                    : check ? commands->handle_unchecked(label_, msg.name, args, reply, check)
                            : commands->handle(label_, msg.name, args, reply);
        } catch (const std::exception& e) {
          log::error(kLogTarget, std::string("command handler threw: ") + e.what());
          reply.send(CommandOutcome::error_text(e.what()));
          return;
        }
      }
      if (handled) return;
      // A refused message is answered as refused before a name no command serves.
      std::optional<std::string> refusal;
      if (check) refusal = check(args).refusal;
      reply.send(refusal ? CommandOutcome::message(std::move(*refusal))
                         : CommandOutcome::error_text(command_not_found_text(msg.name)));
      return;
    }
    const std::string op = msg.kind == "shell" ? msg.name : "event." + msg.kind;
    if (!shell_operation_allowed(label_, op)) {
      reply_err_text(id, "shell operation " + op + " is not allowed for window " + label_);
      return;
    }
    if (msg.kind == "listen" || msg.kind == "unlisten") {
      if (msg.kind == "listen") events_.insert(msg.name); else events_.erase(msg.name);
      reply_ok(id, "null");
    } else if (msg.kind == "emit") {
      on_emit(msg);
    } else {
      if (!server_->options.shell) {
        reply_err_text(id, "shell operation " + op + " is not available without a window");
        return;
      }
      server_->options.shell->run(label_, op, msg.value.empty() ? std::string_view("{}") : msg.value, make_reply(id));
    }
  }

  // The session keeps serving: one bad message costs only its own reply.
  void refuse(const EnvelopeError& error) {
    log::warn(kLogTarget, "a window sent a message that was refused: " + error.message);
    reply_err_raw(error.id_json, CommandOutcome::error_text(error.message).body);
  }

  // The check of arguments `args` left unchecked in the message `text`: the
  // message around them is kept, a few dozen bytes, so that the whole message
  // can be read again from the arguments the command holds.
  static ArgumentsCheck left_arguments_check(std::string_view text, std::string_view args) {
    const auto at = static_cast<std::size_t>(args.data() - text.data());
    return [head = std::string(text.substr(0, at)),
            tail = std::string(text.substr(at + args.size()))](std::string_view held) {
      LeftArgumentsReading reading = read_left_arguments(head, held, tail);
      ArgumentsVerdict verdict;
      if (reading.refusal) {
        const EnvelopeError& error = *reading.refusal;
        log::warn(kLogTarget, "a window sent a message that was refused: " + error.message);
        verdict.refusal = error_frame(error.id_json, CommandOutcome::error_text(error.message).body);
      }
      // As on_message hands over a null value.
      if (reading.value && *reading.value == "null") reading.value = "{}";
      verdict.args = std::move(reading.value);
      return verdict;
    };
  }

  void on_emit(const Envelope& msg) {
    // The payload goes out as the page sent it: it was checked, not rebuilt.
    std::string frame = "{\"event\":" + dump(Json(msg.name)) + ",\"payload\":";
    frame += msg.value.empty() ? std::string_view("null") : msg.value;
    frame += ",\"source\":" + dump(Json(label_)) + "}";
    auto text = std::make_shared<const std::string>(std::move(frame));
    if (msg.target) {
      bool found = false;
      server_->deliver(&*msg.target, msg.name, text, &found);
      if (!found) {
        reply_err_text(msg.id, "no window labelled " + *msg.target);
        return;
      }
    } else {
      server_->deliver(nullptr, msg.name, text, nullptr);
    }
    reply_ok(msg.id, "null");
  }

  // The message being written is sent in fragments as the window reads them,
  // whatever its size; the guard counts only what waits behind it. A window
  // that stops reading stalls that message, the replies and events after it
  // pile up, and past the cap the connection closes. The first waiting
  // message may be of any size too (a second large reply asked for
  // meanwhile): the cap applies to those behind it.
  void enqueue(Frame frame) {
    if (closed_) return;
    if (!queue_.empty()) {
      waiting_bytes_ += frame.size();
      const std::size_t first_waiting = queue_.size() > 1 ? queue_[1].size() : frame.size();
      if (waiting_bytes_ - first_waiting > server_->options.max_queued_bytes) {
        log::warn(kLogTarget, "a window stopped reading its messages; connection closed");
        close();
        return;
      }
    }
    queue_.push_back(std::move(frame));
    if (queue_.size() == 1) do_write();
  }

  void do_write() {
    Frame& f = queue_.front();
    if (f.stream) {
      write_streamed();
      return;
    }
    ws_.binary(f.binary);
    std::vector<asio::const_buffer> parts;
    parts.reserve(f.more.size() + 3);
    parts.push_back(asio::buffer(f.head));
    if (f.body) parts.push_back(asio::buffer(*f.body));
    for (const std::string& piece : f.more) parts.push_back(asio::buffer(piece));
    parts.push_back(asio::buffer(f.tail));
    write_parts(true, parts);
  }

  // Every write of the connection goes through here, so that the websocket
  // stream's write operation is compiled for one completion handler: a
  // `last` write ends its message (and the front frame), any other is part of
  // a streamed reply, whose next pieces follow.
  void write_parts(bool last, const std::vector<asio::const_buffer>& parts) {
    ws_.async_write_some(last, parts, [self = shared_from_this(), last](beast::error_code ec, std::size_t) {
      if (last || ec) return self->wrote_front(ec);
      self->queue_.front().in_flight.clear();
      self->write_streamed();
    });
  }

  void wrote_front(beast::error_code ec) {
    queue_.pop_front();
    if (!queue_.empty()) waiting_bytes_ -= queue_.front().size();
    if (ec) {
      close();
      return;
    }
    if (!queue_.empty()) do_write();
  }

  // The front message's next pieces as its stream gives them: each batch
  // goes out as frames of one unfinished message, the last with the
  // envelope's tail ends it. A stream that is whole before anything of it
  // went out is sent as any reply (its size checked first); one that fails
  // before that is answered with its failure. Once part of it went out
  // nothing else can be sent on the connection before its end: a failure
  // then, or a text that grows past the cap, closes the connection (the
  // page fails its waiting calls and connects again).
  void write_streamed() {
    if (closed_) return;
    Frame& f = queue_.front();
    auto taken = f.stream->take_or_wait(on_server_thread([](WsSession& s) { s.write_streamed(); }));
    if (!taken) return;
    if (!f.started && (taken->failure || taken->done)) {
      const std::uint64_t id = f.id;
      queue_.front() = Frame{};
      if (taken->failure) {
        queue_.front().head = error_frame(std::to_string(id), CommandOutcome::error_text(*taken->failure).body);
      } else {
        std::size_t size = pieces_size(taken->pieces);
        if (size > server_->options.max_reply_bytes) {
          log::warn(kLogTarget, reply_too_large_text(size, server_->options.max_reply_bytes));
          queue_.front().head = error_frame(
              std::to_string(id),
              CommandOutcome::error_text(reply_too_large_text(size, server_->options.max_reply_bytes)).body);
        } else {
          queue_.front().head = "{\"id\":" + std::to_string(id) + ",\"ok\":";
          queue_.front().more = std::move(taken->pieces);
          queue_.front().tail = "}";
          if (queue_.front().more.empty()) queue_.front().more.push_back("null");
        }
      }
      do_write();
      return;
    }
    if (taken->failure) {
      log::error(kLogTarget, "a reply failed after part of it was sent (" + *taken->failure + "); connection closed");
      close();
      return;
    }
    f.streamed_bytes += pieces_size(taken->pieces);
    if (f.streamed_bytes > server_->options.max_reply_bytes) {
      log::error(kLogTarget, "a reply grew past the cap after part of it was sent (" +
                                 reply_too_large_text(f.streamed_bytes, server_->options.max_reply_bytes) +
                                 "); connection closed");
      close();
      return;
    }
    f.in_flight = std::move(taken->pieces);
    std::vector<asio::const_buffer> parts;
    parts.reserve(f.in_flight.size() + 2);
    if (!f.started) parts.push_back(asio::buffer(f.head));
    for (const std::string& piece : f.in_flight) parts.push_back(asio::buffer(piece));
    const bool last = taken->done;
    if (last) parts.push_back(asio::buffer(f.tail));
    if (!f.started) ws_.binary(false);
    f.started = true;
    write_parts(last, parts);
  }

  CommandServer::Impl* server_;
  websocket::stream<TcpChannel> ws_;
  std::string label_;
  beast::flat_buffer buffer_;
  std::set<std::string> events_;
  std::deque<Frame> queue_;
  std::size_t waiting_bytes_ = 0;  // queued behind the message being written
  // The message being read through after it passed the size cap.
  struct Refused {
    bool active = false;
    std::size_t bytes = 0;
    std::string head;  // its first bytes
    std::string tail;  // its last bytes so far
  } refused_;
  bool closed_ = false;
};

void CommandServer::Impl::deliver(const std::string* only_label, std::string_view event,
                                  std::shared_ptr<const std::string> frame, bool* found) {
  for (auto it = sessions.begin(); it != sessions.end();) {
    auto s = it->lock();
    if (!s) {
      it = sessions.erase(it);
      continue;
    }
    ++it;
    if (only_label && s->label() != *only_label) continue;
    if (found) *found = true;
    if (s->listens(event)) s->send_text(frame);
  }
}

namespace {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(CommandServer::Impl* server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void run() { do_read(); }

 private:
  void do_read() {
    parser_.emplace();
    parser_->header_limit(kMaxRequestHeader);
    parser_->body_limit(4096);
    stream_.next_layer().expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        beast::error_code ignored;
        self->stream_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
      }
      self->on_request(self->parser_->release());
    });
  }

  void on_request(http::request<http::string_body> req) {
    if (req[http::field::host] != server_->host_header) return respond(req, http::status::forbidden, "forbidden");
    if (websocket::is_upgrade(req)) return on_upgrade(std::move(req));
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return respond(req, http::status::method_not_allowed, "method not allowed");
    }
    AssetResponse asset = serve_asset(*server_->options.assets, req.target());
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(asset.status),
                                                                   req.version());
    res->set(http::field::content_type, asset.content_type);
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    if (asset.is_html) res->set("Content-Security-Policy", content_security_policy(server_->own_origin));
    // The page served by the application needs the launch token; a tab opened without it reads
    // this to show only the way to the printed address instead of running as a static preview.
    if (asset.is_html) res->set("X-Vomardesk-Launch", "token");
    res->keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
      res->content_length(asset.body.size());
    } else {
      res->body() = std::move(asset.body);
      res->prepare_payload();
    }
    write(std::move(res), req.method() == http::verb::head);
  }

  void on_upgrade(http::request<http::string_body> req) {
    std::string_view target = req.target();
    std::string_view path = target.substr(0, target.find('?'));
    std::string label(query_value(target, "label"));
    if (path != "/ipc" || !valid_label(label)) return respond(req, http::status::not_found, "not found");
    if (!server_->origin_allowed(req[http::field::origin])) {
      log::warn(kLogTarget, "refused a connection from a foreign origin");
      return respond(req, http::status::forbidden, "forbidden");
    }
    if (!server_->token_offered(req[http::field::sec_websocket_protocol])) {
      log::warn(kLogTarget, "refused a connection without the launch token");
      return respond(req, http::status::forbidden, "forbidden");
    }
    stream_.next_layer().expires_never();
    std::make_shared<WsSession>(server_, stream_.next_layer().release_socket(), std::move(label))->run(std::move(req));
  }

  void respond(const http::request<http::string_body>& req, http::status status, std::string_view text) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::content_type, "text/plain");
    res->body() = std::string(text);
    res->keep_alive(false);
    res->prepare_payload();
    write(std::move(res), false);
  }

  void write(std::shared_ptr<http::response<http::string_body>> res, bool head_only) {
    auto done = [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) {
        beast::error_code ignored;
        self->stream_.next_layer().socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->do_read();
    };
    if (head_only) {
      auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
      http::async_write_header(stream_, *sr, [sr, done](beast::error_code ec, std::size_t n) { done(ec, n); });
    } else {
      http::async_write(stream_, *res, done);
    }
  }

  CommandServer::Impl* server_;
  TcpChannel stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

void CommandServer::Impl::do_accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      log::warn(kLogTarget, "accept failed: " + ec.message());
    } else {
      // Replies are whole messages written at once: without this, the tail of
      // a reply that spans several segments waits for the page's delayed
      // acknowledgement (about 40 ms).
      beast::error_code option_ec;
      socket.set_option(tcp::no_delay(true), option_ec);
      if (option_ec) log::warn(kLogTarget, "TCP_NODELAY not set: " + option_ec.message());
      std::make_shared<HttpSession>(this, std::move(socket))->run();
    }
    do_accept();
  });
}

CommandServer::CommandServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<CommandServer>> CommandServer::start(CommandServerOptions options) {
  if (!options.assets) return unexpected(std::string("command server: no asset table"));
  auto impl = std::make_unique<Impl>();
  if (options.token.empty()) options.token = make_launch_token();
  impl->options = std::move(options);
  const auto listen_on = [&impl](std::uint16_t port) {
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    impl->acceptor.open(endpoint.protocol(), ec);
    // A restart may take the same port while the old connections linger in TIME_WAIT.
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      impl->acceptor.close(ignored);
    }
    return ec;
  };
  beast::error_code ec;
  const std::uint16_t preferred = impl->options.port == 0 ? impl->options.preferred_port : 0;
  if (preferred != 0) {
    ec = listen_on(preferred);
    if (ec) log::info(kLogTarget, "port " + std::to_string(preferred) + " is taken (" + ec.message() + "); taking a free one");
  }
  if (preferred == 0 || ec) ec = listen_on(impl->options.port);
  if (ec) return unexpected("command server: cannot listen on 127.0.0.1: " + ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  impl->own_origin = "http://127.0.0.1:" + std::to_string(impl->port);
  impl->host_header = "127.0.0.1:" + std::to_string(impl->port);
  impl->gate->ioc = &impl->ioc;
  impl->do_accept();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    pthread_setname_np(pthread_self(), "vd-ipc-server");
    for (;;) {
      try {
        raw->ioc.run();
        return;
      } catch (const std::exception& e) {
        log::error(kLogTarget, std::string("command server thread: ") + e.what());
      }
    }
  });
  log::info(kLogTarget, "command server listening on " + impl->own_origin);
  return std::unique_ptr<CommandServer>(new CommandServer(std::move(impl)));
}

CommandServer::~CommandServer() { stop(); }

std::uint16_t CommandServer::port() const { return impl_->port; }
const std::string& CommandServer::token() const { return impl_->options.token; }
std::string CommandServer::origin() const { return impl_->own_origin; }
std::string CommandServer::ipc_endpoint() const { return "ws://" + impl_->host_header + "/ipc"; }

void CommandServer::emit_to_all(std::string_view event, std::string_view payload_json) {
  std::string frame = "{\"event\":" + dump(Json(std::string(event))) + ",\"payload\":";
  frame += payload_json.empty() ? std::string_view("null") : payload_json;
  frame += '}';
  impl_->gate->post([impl = impl_.get(), event = std::string(event),
                     text = std::make_shared<const std::string>(std::move(frame))] {
    impl->deliver(nullptr, event, text, nullptr);
  });
}

void CommandServer::emit_to_label(std::string_view label, std::string_view event, std::string_view payload_json,
                                  std::function<void(bool)> done) {
  std::string frame = "{\"event\":" + dump(Json(std::string(event))) + ",\"payload\":";
  frame += payload_json.empty() ? std::string_view("null") : payload_json;
  frame += '}';
  impl_->gate->post([impl = impl_.get(), label = std::string(label), event = std::string(event),
                     text = std::make_shared<const std::string>(std::move(frame)), done = std::move(done)] {
    bool found = false;
    impl->deliver(&label, event, text, &found);
    if (done) done(found);
  });
}

void CommandServer::stop() {
  if (impl_->stopped.exchange(true)) return;
  impl_->gate->post([impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    for (auto& weak : impl->sessions) {
      if (auto s = weak.lock()) s->close();
    }
    impl->sessions.clear();
    impl->ioc.stop();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
  {
    std::lock_guard lock(impl_->gate->mu);
    impl_->gate->ioc = nullptr;
  }
}

}  // namespace vd::shell

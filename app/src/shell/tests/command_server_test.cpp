#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/streamed_text.hpp"
#include "common/testing/wait.hpp"
#include "shell/command_server.hpp"
#include "test_assets.hpp"
#include "ws_test_client.hpp"

namespace vd::shell {
namespace {

using testing::ConnectOptions;
using testing::WsTestClient;
using Json = nlohmann::json;

// Stands in for the dispatcher: a few commands with each kind of answer.
class FakeDispatcher : public CommandHandler {
 public:
  bool handle(std::string_view label, std::string_view name, std::string_view args, Reply& reply) override {
    {
      std::lock_guard lock(mu);
      calls.push_back(std::string(label) + " " + std::string(name) + " " + std::string(args));
    }
    if (name == "app_version") {
      reply.send(CommandOutcome::json("\"0.2.159\""));
    } else if (name == "jvr_echo") {
      reply.send(CommandOutcome::json(std::string(args)));
    } else if (name == "jvr_fail") {
      reply.send(CommandOutcome::error_text("项目不存在"));
    } else if (name == "jvr_fail_record") {
      reply.send(CommandOutcome::error_json(R"({"code":"BAD","message":"bad input"})"));
    } else if (name == "jvr_bytes") {
      reply.send(CommandOutcome::bytes(std::string("\x1f\x8b\0\xff", 4)));
    } else if (name == "jvr_later") {
      // Answered from another thread after the handler returned.
      std::thread([r = std::move(reply)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r.send(CommandOutcome::json("42"));
      }).detach();
    } else if (name == "jvr_big") {
      // A JSON string of the asked number of bytes, quotes included.
      const auto size = Json::parse(args).at("bytes").get<std::size_t>();
      reply.send(CommandOutcome::json("\"" + std::string(size - 2, 'x') + "\""));
    } else if (name == "jvr_pieces") {
      // The same JSON string as jvr_big, sent in three pieces.
      const auto size = Json::parse(args).at("bytes").get<std::size_t>();
      const std::string text = "\"" + std::string(size - 2, 'y') + "\"";
      CommandOutcome outcome = CommandOutcome::json(text.substr(0, size / 3));
      outcome.more = {text.substr(size / 3, size / 3), text.substr(2 * (size / 3))};
      reply.send(std::move(outcome));
    } else if (name == "jvr_stream") {
      // A reply whose text the test writes into `stream` while it is sent.
      auto text = std::make_shared<StreamedText>(Json::parse(args).at("expected").get<std::size_t>());
      CommandOutcome outcome = CommandOutcome::json({});
      outcome.stream = text;
      {
        std::lock_guard lock(mu);
        stream = text;
      }
      reply.send(std::move(outcome));
    } else if (name == "jvr_stream_whole") {
      // A streamed JSON string of the asked number of bytes, all written
      // before the server takes it.
      const auto size = Json::parse(args).at("bytes").get<std::size_t>();
      const std::string text = "\"" + std::string(size - 2, 'w') + "\"";
      auto whole = std::make_shared<StreamedText>(size);
      whole->put(1, text.substr(size / 2));
      whole->put(0, text.substr(0, size / 2));
      whole->finish(2);
      CommandOutcome outcome = CommandOutcome::json({});
      outcome.stream = std::move(whole);
      reply.send(std::move(outcome));
    } else if (name == "jvr_forget") {
      // Takes the call and drops it without an answer.
    } else {
      return false;
    }
    return true;
  }
  std::mutex mu;
  std::vector<std::string> calls;
  std::shared_ptr<StreamedText> stream;  // the last jvr_stream's
  std::shared_ptr<StreamedText> last_stream() {
    std::lock_guard lock(mu);
    return stream;
  }
};

class CommandServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(CommandServerOptions options) {
    server_.reset();
    options.assets = &assets_.table();
    options.commands = &dispatcher_;
    auto s = CommandServer::start(std::move(options));
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
  }
  std::unique_ptr<WsTestClient> connect(std::string label = "main") {
    auto c = WsTestClient::connect({.port = server_->port(), .label = std::move(label), .token = server_->token()});
    EXPECT_TRUE(c) << c.error();
    return c ? std::move(*c) : nullptr;
  }

  testing::OwnedAssets assets_ = testing::page_fixture();
  FakeDispatcher dispatcher_;
  std::unique_ptr<CommandServer> server_;
};

TEST_F(CommandServerTest, CommandRepliesOfEveryKind) {
  auto c = connect();
  struct Case {
    std::string cmd, args;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {"app_version", "{}", true, "\"0.2.159\""},
      {"jvr_echo", R"({"projectId":7,"path":"/data/a.tickbin"})", true, R"({"path":"/data/a.tickbin","projectId":7})"},
      {"jvr_fail", "{}", false, "\"项目不存在\""},
      {"jvr_fail_record", "{}", false, R"({"code":"BAD","message":"bad input"})"},
      {"jvr_later", "{}", true, "42"},
      {"jvr_pieces", R"({"bytes":11})", true, "\"yyyyyyyyy\""},
      {"jvr_stream_whole", R"({"bytes":11})", true, "\"wwwwwwwww\""},
      {"jvr_forget", "{}", false, "\"command ended without a reply\""},
      {"jvr_no_such", "{}", false, "\"Command jvr_no_such not found\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cmd);
    auto a = c->invoke(k.cmd, k.args);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->ok, k.ok);
    EXPECT_EQ(Json::parse(a->json), Json::parse(k.json));
  }
  auto bytes = c->invoke("jvr_bytes");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->binary);
  EXPECT_EQ(bytes->bytes, std::string("\x1f\x8b\0\xff", 4));

  std::lock_guard lock(dispatcher_.mu);
  EXPECT_EQ(dispatcher_.calls.front(), "main app_version {}");
}

TEST_F(CommandServerTest, WithoutDispatcherEveryCommandIsNotFound) {
  server_.reset();
  auto s = CommandServer::start({.assets = &assets_.table()});
  ASSERT_TRUE(s);
  auto c = WsTestClient::connect({.port = (*s)->port(), .token = (*s)->token()});
  ASSERT_TRUE(c);
  auto a = (*c)->invoke("app_version");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, "\"Command app_version not found\"");
}

TEST_F(CommandServerTest, ConnectionsWithoutProofAreRefused) {
  const std::uint16_t port = server_->port();
  const std::string token = server_->token();
  std::string wrong = token;
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  struct Case {
    const char* what;
    ConnectOptions options;
    bool admitted;
  };
  const Case cases[] = {
      {"the launch token", {.port = port, .token = token}, true},
      {"the page scheme's origin is not admitted unless configured",
       {.port = port, .token = token, .origin = "vomardesk://app"}, false},
      {"no token", {.port = port}, false},
      {"a wrong token", {.port = port, .token = wrong}, false},
      {"a token prefix", {.port = port, .token = token.substr(0, 32)}, false},
      {"a foreign origin", {.port = port, .token = token, .origin = "http://evil.example"}, false},
      {"a look-alike origin", {.port = port, .token = token, .origin = "http://127.0.0.1:" + std::to_string(port) + ".evil"},
       false},
      {"no origin", {.port = port, .token = token, .origin = ""}, false},
      {"a foreign host", {.port = port, .token = token, .host = "evil.example:" + std::to_string(port)}, false},
      {"localhost as host", {.port = port, .token = token, .host = "localhost:" + std::to_string(port)}, false},
      {"a label that is no label", {.port = port, .label = "a%20b", .token = token}, false},
  };
  for (const Case& k : cases) {
    auto c = WsTestClient::connect(k.options);
    EXPECT_EQ(static_cast<bool>(c), k.admitted) << k.what;
    if (!k.admitted && !c) {
      EXPECT_TRUE(c.error() == "refused 403" || c.error() == "refused 404") << k.what << c.error();
    }
  }
  // A page from a foreign host name (DNS rebinding) does not even get the document.
  auto page = testing::http_get(port, "/", "evil.example:" + std::to_string(port));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  EXPECT_TRUE(page->csp.empty());
}

TEST_F(CommandServerTest, ExtraOriginAdmitsTheDesktopPage) {
  start({.extra_origins = {"vomardesk://app"}});
  auto c = WsTestClient::connect({.port = server_->port(), .token = server_->token(), .origin = "vomardesk://app"});
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE((*c)->invoke("app_version")->ok);
}

TEST_F(CommandServerTest, ListensOnLoopbackOnly) {
  // /proc/net/tcp lists the listening socket with its local address in hex.
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", server_->port());
  std::ifstream in("/proc/net/tcp");
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() >= 5 && local.substr(local.size() - 4) == std::string(want).substr(9)) {
      EXPECT_EQ(local, want);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(CommandServerTest, OversizedRequestIsAnsweredWithItsSizeAndTheConnectionKeepsServing) {
  start({.max_message_bytes = 1024});
  auto c = connect();
  EXPECT_TRUE(c->invoke("jvr_echo", R"({"s":")" + std::string(500, 'x') + "\"}")->ok);
  const auto echo = [](std::size_t n) { return R"("cmd":"jvr_echo","args":{"s":")" + std::string(n, 'x') + "\"}"; };
  struct Case {
    const char* name;
    std::string message;
    std::string id;  // of the error reply, as JSON
  };
  const Case cases[] = {
      // The page's own form: the id last.
      {"just above the cap", R"({"kind":"invoke",)" + echo(1024) + R"(,"id":41})", "41"},
      {"id first", R"({ "id" : 42 ,"kind":"invoke",)" + echo(5000) + "}", "42"},
      // Read through in many pieces, none of it kept.
      {"many times the cap", R"({"kind":"invoke",)" + echo(3u << 20) + R"(, "id": 43 } )", "43"},
      {"id in the middle", R"({"kind":"invoke","id":44,)" + echo(5000) + "}", "null"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c->send_text(k.message);
    auto frame = c->next_reply(60000);
    ASSERT_TRUE(frame) << "no reply; the connection was dropped";
    EXPECT_EQ(Json::parse(*frame),
              Json::parse(R"({"id":)" + k.id + R"(,"err":)" + Json(request_too_large_text(k.message.size(), 1024)).dump() + "}"));
    // The connection keeps serving: the next request is answered.
    auto after = c->invoke("app_version");
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->json, "\"0.2.159\"");
  }
  EXPECT_EQ(request_too_large_text(1025, 1024), "the request is 1025 bytes, above the 1024 bytes the application takes in one message");
  // None of the refused requests reached the dispatcher.
  std::lock_guard lock(dispatcher_.mu);
  EXPECT_EQ(std::count_if(dispatcher_.calls.begin(), dispatcher_.calls.end(),
                          [](const std::string& call) { return call.starts_with("main jvr_echo"); }),
            1);
}

TEST_F(CommandServerTest, AMessageAboveTheFloodCapIsRefusedFromItsHeader) {
  start({.max_message_bytes = 1024, .max_flood_message_bytes = 64u << 10});
  auto c = connect();
  EXPECT_TRUE(c->invoke("jvr_echo", R"({"s":")" + std::string(500, 'x') + "\"}")->ok);

  // A masked text frame that announces 1 MiB but carries only 16 bytes: the
  // server must close without waiting for the rest.
  std::string frame = "\x81\xff";
  std::uint64_t length = 1u << 20;
  for (int i = 7; i >= 0; --i) frame += static_cast<char>((length >> (8 * i)) & 0xff);
  frame += std::string("\x01\x02\x03\x04", 4);
  frame += std::string(16, 'x');
  c->write_raw(frame);
  auto answer = c->read_raw(5000);
  ASSERT_TRUE(answer.has_value()) << "the server waited for the whole message";
  if (!answer->empty()) {
    ASSERT_GE(answer->size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>((*answer)[0]), 0x88);  // close frame
    int code = (static_cast<unsigned char>((*answer)[2]) << 8) | static_cast<unsigned char>((*answer)[3]);
    EXPECT_EQ(code, 1009);  // message too big
  }
  std::lock_guard lock(dispatcher_.mu);
  EXPECT_EQ(dispatcher_.calls.size(), 1u);
}

TEST_F(CommandServerTest, RepliesLargerThanTheQueueCapAreAnsweredAndTheConnectionKeepsServing) {
  // The cap guards against a window that stops reading, not against one
  // large reply: a reply many times the cap goes out whole.
  start({.max_queued_bytes = 1u << 20});
  auto c = connect();
  for (std::size_t bytes : {std::size_t{1} << 20, std::size_t{9} << 20}) {
    SCOPED_TRACE(bytes);
    auto big = c->invoke("jvr_big", R"({"bytes":)" + std::to_string(bytes) + "}");
    ASSERT_TRUE(big) << big.error();
    EXPECT_TRUE(big->ok);
    EXPECT_EQ(big->json.size(), bytes);
    auto after = c->invoke("app_version");
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->json, "\"0.2.159\"");
  }
  // Two large replies in flight at once: the second, itself above the cap,
  // waits behind the first, and both arrive with the small one after them.
  const auto first = c->send(R"({"kind":"invoke","cmd":"jvr_big","args":{"bytes":4194304}})");
  const auto second = c->send(R"({"kind":"invoke","cmd":"jvr_big","args":{"bytes":3145728}})");
  const auto third = c->send(R"({"kind":"invoke","cmd":"app_version"})");
  for (auto id : {first, second, third}) {
    auto frame = c->next_reply(60000);
    ASSERT_TRUE(frame) << "reply " << id << " missing";
    EXPECT_EQ(Json::parse(*frame).at("id"), id);
  }
}

TEST_F(CommandServerTest, AWindowThatStopsReadingIsCutOff) {
  start({.max_queued_bytes = 1u << 20});
  auto c = connect();
  // 64 replies of 512 KiB: far beyond what the sockets buffer, so they pile up
  // behind the stalled one until the cap is passed.
  for (int i = 0; i < 64; ++i) c->send(R"({"kind":"invoke","cmd":"jvr_big","args":{"bytes":524288}})");
  int answered = 0;
  while (c->next_reply(5000)) ++answered;
  EXPECT_LT(answered, 64);
  auto after = c->invoke("app_version");
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().starts_with("read:") || after.error().starts_with("write:")) << after.error();
  // Other windows are served on.
  auto other = connect("other");
  EXPECT_TRUE(other->invoke("app_version")->ok);
}

TEST_F(CommandServerTest, AReplyAboveWhatAPageCanHoldIsAnsweredWithItsSize) {
  start({.max_reply_bytes = 1000});
  auto c = connect();
  auto big = c->invoke("jvr_big", R"({"bytes":1001})");
  ASSERT_TRUE(big) << big.error();
  EXPECT_FALSE(big->ok);
  EXPECT_EQ(Json::parse(big->json), reply_too_large_text(1001, 1000));
  EXPECT_NE(reply_too_large_text(1001, 1000).find("1001 bytes"), std::string::npos);
  EXPECT_TRUE(c->invoke("jvr_big", R"({"bytes":1000})")->ok);
  // A reply in pieces counts all of them.
  auto pieces = c->invoke("jvr_pieces", R"({"bytes":1001})");
  ASSERT_TRUE(pieces) << pieces.error();
  EXPECT_FALSE(pieces->ok);
  EXPECT_EQ(Json::parse(pieces->json), reply_too_large_text(1001, 1000));
  EXPECT_TRUE(c->invoke("jvr_pieces", R"({"bytes":1000})")->ok);
}

// The frames of the server's messages read straight from the socket, so that
// a message's first frame is seen before its last one is written. Only for a
// client that has not read anything yet (its own reader would take the bytes).
class RawFrames {
 public:
  explicit RawFrames(WsTestClient& client) : client_(client) {}
  struct Frame {
    bool fin = false;
    unsigned opcode = 0;
    std::string payload;
  };
  // The next whole frame, or none when the connection ends first.
  std::optional<Frame> next() {
    for (;;) {
      if (auto f = parse()) return f;
      auto more = client_.read_raw(10000);
      if (!more || more->empty()) return std::nullopt;
      bytes_ += *more;
    }
  }
  // Whether the connection ends before anything more comes.
  bool ends() {
    if (!bytes_.empty()) return false;
    auto more = client_.read_raw(10000);
    return more && more->empty();
  }

 private:
  std::optional<Frame> parse() {
    if (bytes_.size() < 2) return std::nullopt;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes_[i]); };
    std::size_t at = 2;
    std::uint64_t len = b(1) & 0x7f;  // a server's frames are not masked
    if (len >= 126) {
      const std::size_t k = len == 126 ? 2 : 8;
      if (bytes_.size() < 2 + k) return std::nullopt;
      len = 0;
      for (std::size_t i = 0; i < k; ++i) len = (len << 8) | b(2 + i);
      at += k;
    }
    if (bytes_.size() < at + len) return std::nullopt;
    Frame f{(b(0) & 0x80) != 0, b(0) & 0x0fu, bytes_.substr(at, len)};
    bytes_.erase(0, at + len);
    return f;
  }
  WsTestClient& client_;
  std::string bytes_;
};

class StreamedReplyTest : public CommandServerTest {
 protected:
  // Asks for a streamed reply expected at `expected` bytes; returns its id
  // once the server holds the stream.
  std::uint64_t ask(WsTestClient& c, std::size_t expected) {
    const auto before = dispatcher_.last_stream();
    const std::uint64_t id = c.send(R"({"kind":"invoke","cmd":"jvr_stream","args":{"expected":)" +
                                    std::to_string(expected) + "}}");
    EXPECT_TRUE(vd::testing::wait_until([&] { return dispatcher_.last_stream() != before; }));
    stream_ = dispatcher_.last_stream();
    return id;
  }
  static std::string ok_head(std::uint64_t id) { return R"({"id":)" + std::to_string(id) + R"(,"ok":)"; }
  std::shared_ptr<StreamedText> stream_;
};

// The first pieces of a reply go out while the rest are still being written,
// as frames of one message; the page receives exactly the text of the pieces
// in their order, and the connection serves on.
TEST_F(StreamedReplyTest, SentAsItIsWrittenAndReceivedAsOneMessage) {
  auto c = connect();
  const std::uint64_t id = ask(*c, 100);
  RawFrames frames(*c);
  stream_->put(0, R"(["first")");
  // The first frame arrives, unfinished, before the rest is written.
  auto first = frames.next();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->fin);
  EXPECT_EQ(first->opcode, 1u);  // text
  std::string message = first->payload;
  EXPECT_EQ(message, ok_head(id) + R"(["first")");
  stream_->put(2, R"(,"third"])");
  stream_->put(1, R"(,"second")");
  stream_->finish(3);
  while (true) {
    auto f = frames.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode, 0u);  // continuation
    message += f->payload;
    if (f->fin) break;
  }
  EXPECT_EQ(message, ok_head(id) + R"(["first","second","third"]})");
  EXPECT_EQ(c->invoke("app_version")->json, "\"0.2.159\"");
}

// A stream that fails before any of it went out is answered with its failure;
// one that fails after part of it went out cannot be answered on that
// connection any more, which closes (the page fails its waiting calls).
TEST_F(StreamedReplyTest, AFailureIsItsAnswerUntilPartOfItWentOut) {
  auto c = connect();
  const std::uint64_t id = ask(*c, 100);
  stream_->fail("part 3 failed");
  auto answer = c->next_reply();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"id":)" + std::to_string(id) + R"(,"err":"part 3 failed"})");
  EXPECT_EQ(c->invoke("app_version")->json, "\"0.2.159\"");

  auto raw = connect("raw");  // a connection whose client never read: RawFrames reads it
  ask(*raw, 100);
  RawFrames frames(*raw);
  stream_->put(0, "[1");
  auto first = frames.next();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->fin);
  stream_->put(1, ",2");
  stream_->fail("part 3 failed");
  // What was written before the failure may still come; then the connection ends.
  while (auto f = frames.next()) EXPECT_FALSE(f->fin);
  EXPECT_FALSE(raw->invoke("app_version"));
  auto other = connect("other");
  EXPECT_TRUE(other->invoke("app_version")->ok);
}

// The size cap holds for streamed replies: one whole before it goes out is
// checked as any reply; one expected near the cap is held until whole and
// checked; one that grows past the cap after part of it went out closes the
// connection.
TEST_F(StreamedReplyTest, TheSizeCapHoldsForStreamedReplies) {
  start({.max_reply_bytes = 1000});
  auto c = connect();
  for (const std::size_t size : {1000u, 1001u}) {
    SCOPED_TRACE(size);
    // Whole before the server takes it.
    auto whole = c->invoke("jvr_stream_whole", R"({"bytes":)" + std::to_string(size) + "}");
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->ok, size <= 1000);
    EXPECT_EQ(Json::parse(whole->json),
              size <= 1000 ? Json(std::string(size - 2, 'w')) : Json(reply_too_large_text(size, 1000)));
    // Expected above a quarter of the cap: held until whole, so that one
    // above the cap is still answered with its size.
    const std::uint64_t id = ask(*c, 300);
    stream_->put(0, "\"" + std::string(597, 'h'));
    stream_->put(1, std::string(size - 599, 'h') + "\"");
    stream_->finish(2);
    auto held = c->next_reply();
    ASSERT_TRUE(held);
    const Json reply = Json::parse(*held);
    EXPECT_EQ(reply.at("id"), id);
    if (size <= 1000) {
      EXPECT_EQ(reply.at("ok"), std::string(size - 2, 'h'));
    } else {
      EXPECT_EQ(reply.at("err"), reply_too_large_text(size, 1000));
    }
  }
  // Sent as it comes, and then past the cap.
  auto raw = connect("raw");
  ask(*raw, 10);
  RawFrames frames(*raw);
  stream_->put(0, "\"" + std::string(599, 'g'));
  auto first = frames.next();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->fin);
  stream_->put(1, std::string(400, 'g') + "\"");
  stream_->finish(2);
  EXPECT_TRUE(frames.ends());
  auto other = connect("other");
  EXPECT_TRUE(other->invoke("app_version")->ok);
}

std::string nested_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(CommandServerTest, MalformedEnvelopesGetAnErrorAndTheConnectionKeepsServing) {
  auto c = connect();
  ASSERT_TRUE(c->request(R"({"kind":"listen","event":"x"})")->ok);
  const std::string deep = nested_array(50000);  // about 100 KB
  const std::string too_deep = "\"message nests deeper than 256 levels\"";
  struct Case {
    std::string message;
    std::string id;     // the id of the error reply, as JSON
    std::string error;  // the error value, as JSON
  };
  const Case cases[] = {
      {R"({"id":11,"kind":"invoke","cmd":"jvr_echo","args":)" + deep + "}", "11", too_deep},
      {R"({"id":12,"kind":"emit","event":"x","payload":)" + deep + "}", "12", too_deep},
      {R"({"id":13,"kind":"shell","op":"window.show","args":)" + deep + "}", "13", too_deep},
      {R"({"id":14,"kind":"invoke","cmd":"jvr_echo","args":{"a":)" + nested_array(256) + "}}", "14", too_deep},
      {R"({"id":15,"kind":"invoke","cmd":"jvr_echo","extra":)" + deep + "}", "15", too_deep},
      {R"({"id":101,"kind":5})", "101", R"("invalid message member `kind`: invalid type: integer `5`, expected a string")"},
      {R"({"id":102,"kind":null})", "102", R"("invalid message member `kind`: invalid type: null, expected a string")"},
      {R"({"id":103,"kind":{}})", "103", R"("invalid message member `kind`: invalid type: map, expected a string")"},
      {R"({"id":104})", "104", R"("invalid message: missing field `kind`")"},
      {R"({"id":105,"kind":"invoke","cmd":7})", "105", R"("invalid message member `cmd`: invalid type: integer `7`, expected a string")"},
      {R"({"id":106,"kind":"invoke","cmd":null})", "106", R"("invalid message member `cmd`: invalid type: null, expected a string")"},
      {R"({"id":107,"kind":"invoke","cmd":{"a":1}})", "107", R"("invalid message member `cmd`: invalid type: map, expected a string")"},
      {R"({"id":108,"kind":"invoke"})", "108", R"("invalid message: missing field `cmd`")"},
      {R"({"id":109,"kind":"shell","op":[]})", "109", R"("invalid message member `op`: invalid type: sequence, expected a string")"},
      {R"({"id":110,"kind":"listen","event":1})", "110", R"("invalid message member `event`: invalid type: integer `1`, expected a string")"},
      {R"({"id":111,"kind":"unlisten","event":null})", "111", R"("invalid message member `event`: invalid type: null, expected a string")"},
      {R"({"id":112,"kind":"emit","event":{}})", "112", R"("invalid message member `event`: invalid type: map, expected a string")"},
      {R"({"id":113,"kind":"emit","event":"x","target":3})", "113", R"("invalid message member `target`: invalid type: integer `3`, expected a string")"},
      {R"({"id":114,"kind":"invoke","cmd":"jvr_echo","args":{"a":tru}})", "114", R"("invalid message member `args`: not valid JSON")"},
      // A scalar run on past its end is one bad value, not a bad object.
      {R"({"id":116,"kind":"invoke","cmd":"jvr_echo","args":truex})", "116", R"("invalid message member `args`: not valid JSON")"},
      {R"({"id":117,"kind":"invoke","cmd":"jvr_echo","args":12x})", "117", R"("invalid message member `args`: not valid JSON")"},
      {R"({"id":115,"id":116,"kind":"invoke","cmd":"app_version"})", "115", R"("invalid message: duplicate field `id`")"},
      {R"({"id":"7","kind":"invoke","cmd":"app_version"})", "\"7\"", R"("invalid message member `id`: invalid type: string \"7\", expected u64")"},
      {R"({"id":-1,"kind":"invoke","cmd":"app_version"})", "-1", R"("invalid message member `id`: invalid type: integer `-1`, expected u64")"},
      {R"({"id":1.5,"kind":"invoke","cmd":"app_version"})", "1.5", R"("invalid message member `id`: invalid type: floating point `1.5`, expected u64")"},
      {R"({"id":[1],"kind":"invoke","cmd":"app_version"})", "null", R"("invalid message member `id`: invalid type: sequence, expected u64")"},
      {R"({"kind":"invoke","cmd":"app_version"})", "null", R"("invalid message: missing field `id`")"},
      {R"([1,2])", "null", R"("invalid message: not a JSON object")"},
      {R"({"id":120,"kind":"invoke",)", "null", R"("invalid message: not a JSON object")"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message.substr(0, 80));
    // A call still running when the bad message arrives gets its answer.
    const std::uint64_t before = c->send(R"({"kind":"invoke","cmd":"jvr_later","args":{}})");
    c->send_text(k.message);
    bool got_error = false;
    bool got_before = false;
    while (!got_error || !got_before) {
      auto frame = c->next_reply();
      ASSERT_TRUE(frame) << "no reply; the connection was dropped or a reply was lost";
      Json reply = Json::parse(*frame);
      if (reply["id"] == Json(before)) {
        EXPECT_EQ(reply["ok"], 42);
        got_before = true;
      } else {
        EXPECT_EQ(reply, Json::parse(R"({"id":)" + k.id + R"(,"err":)" + k.error + "}"));
        got_error = true;
      }
    }
    EXPECT_EQ(c->invoke("app_version")->json, "\"0.2.159\"");
  }
  // Nothing of a refused message reached the dispatcher or another window.
  EXPECT_FALSE(c->next_event(100));
  std::lock_guard lock(dispatcher_.mu);
  for (const std::string& call : dispatcher_.calls) EXPECT_EQ(call.find("[[[["), std::string::npos);
}

TEST_F(CommandServerTest, ArgumentsPassAsSentWithinTheDepthBound) {
  auto c = connect();
  // 255 levels below the envelope are admitted, and the text reaches the
  // command as the page wrote it.
  const std::string args = R"({"a" : [1, 2.50, "\u0041"], "deep":)" + nested_array(254) + "}";
  c->send_text(R"({"id":5,"kind":"invoke","cmd":"jvr_echo","args":)" + args + "}");
  auto frame = c->next_reply();
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, R"({"id":5,"ok":)" + args + "}");
}

TEST_F(CommandServerTest, RestartsOnTheSamePortWhileOldConnectionsLinger) {
  const std::uint16_t port = server_->port();
  auto c = connect();
  ASSERT_TRUE(c->invoke("app_version")->ok);
  server_->stop();  // the server closes first, so its side of the connection waits in TIME_WAIT
  c.reset();
  start({.port = port});
  EXPECT_EQ(server_->port(), port);
  EXPECT_TRUE(connect()->invoke("app_version")->ok);
}

TEST_F(CommandServerTest, APreferredPortIsTakenWhenFreeAndAFreeOneWhenNot) {
  const std::uint16_t held = server_->port();
  // Another listener holds the preferred port: a free one is taken instead.
  auto other = CommandServer::start({.assets = &assets_.table(), .preferred_port = held});
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE((*other)->port(), held);
  EXPECT_NE((*other)->port(), 0);
  // Once it is free again, the preferred port is the one listened on.
  const std::uint16_t freed = (*other)->port();
  other->reset();
  start({.preferred_port = freed});
  EXPECT_EQ(server_->port(), freed);
  EXPECT_TRUE(connect()->invoke("app_version")->ok);
  // An explicit port wins over the preferred one.
  server_.reset();
  start({.port = freed, .preferred_port = held});
  EXPECT_EQ(server_->port(), freed);
}

TEST_F(CommandServerTest, EmitToWindowReachesOnlyThatLabel) {
  auto main = connect("main");
  auto analysis = connect("analysis");
  auto indicators = connect("indicators");
  for (auto* c : {main.get(), analysis.get(), indicators.get()}) {
    ASSERT_TRUE(c->request(R"({"kind":"listen","event":"replay-analysis://snapshot"})")->ok);
  }
  auto sent = main->request(
      R"({"kind":"emit","event":"replay-analysis://snapshot","payload":{"version":1},"target":"analysis"})");
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->ok);
  auto got = analysis->next_event();
  ASSERT_TRUE(got);
  EXPECT_EQ(Json::parse(*got),
            Json::parse(R"({"event":"replay-analysis://snapshot","payload":{"version":1},"source":"main"})"));
  EXPECT_FALSE(indicators->next_event(200));
  EXPECT_FALSE(main->next_event(200));

  auto missing = main->request(R"({"kind":"emit","event":"replay-wave://snapshot-v1","target":"wave-inspector"})");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->json, "\"no window labelled wave-inspector\"");

  // After unlisten the window no longer receives the event.
  ASSERT_TRUE(analysis->request(R"({"kind":"unlisten","event":"replay-analysis://snapshot"})")->ok);
  EXPECT_TRUE(main->request(R"({"kind":"emit","event":"replay-analysis://snapshot","target":"analysis"})")->ok);
  EXPECT_FALSE(analysis->next_event(200));
}

TEST_F(CommandServerTest, UnlistedLabelMayCallCommandsButNoShellOperation) {
  auto other = connect("scratch");
  EXPECT_TRUE(other->invoke("app_version")->ok);
  for (std::string msg : {R"({"kind":"listen","event":"jvr://tick"})", R"({"kind":"emit","event":"x"})",
                          R"({"kind":"shell","op":"window.create","args":{"label":"analysis"}})",
                          R"({"kind":"shell","op":"dialog.open","args":{}})"}) {
    auto a = other->request(msg);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok) << msg;
    EXPECT_NE(a->json.find("is not allowed for window scratch"), std::string::npos) << a->json;
  }
  // A listed window without a window host learns that there is none.
  auto a = connect("main")->request(R"({"kind":"shell","op":"dialog.open","args":{}})");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, "\"shell operation dialog.open is not available without a window\"");
}

TEST_F(CommandServerTest, BackendEventsFanOutToListenersFromAnyThread) {
  std::vector<std::unique_ptr<WsTestClient>> windows;
  for (const char* label : {"main", "analysis", "indicators", "wave-inspector"}) windows.push_back(connect(label));
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(windows[i]->request(R"({"kind":"listen","event":"jvr://tick_batch"})")->ok);
  }
  constexpr int kThreads = 4, kPerThread = 25;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        server_->emit_to_all("jvr://tick_batch", R"({"n":)" + std::to_string(t * 100 + i) + "}");
      }
    });
  }
  for (auto& e : emitters) e.join();
  for (std::size_t i = 0; i < 3; ++i) {
    int count = 0;
    while (auto e = windows[i]->next_event(30'000)) {
      EXPECT_EQ(Json::parse(*e)["event"], "jvr://tick_batch");
      if (++count == kThreads * kPerThread) break;
    }
    EXPECT_EQ(count, kThreads * kPerThread) << i;
  }
  EXPECT_FALSE(windows[3]->next_event(200));

  std::atomic<int> answered{0};
  server_->emit_to_label("analysis", "x", "1", [&](bool found) { answered += found ? 1 : 100; });
  server_->emit_to_label("nobody", "x", "1", [&](bool found) { answered += found ? 100 : 10; });
  vd::testing::wait_until([&] { return answered.load() >= 11; });
  EXPECT_EQ(answered.load(), 11);
}

// A large message is handed to its command where it was read, and stays as
// it was while the command keeps it: the next message is read elsewhere.
// Smaller ones are passed as before.
TEST(CommandServerHeldMessages, ALargeMessageStaysWhereItWasReadWhileItsCommandKeepsIt) {
  struct Keeper : CommandHandler {
    bool handle(std::string_view, std::string_view, std::string_view args, Reply& reply) override {
      reply.send(CommandOutcome::json(std::to_string(args.size())));
      return true;
    }
    bool handle_held(std::string_view, std::string_view, std::string_view args, std::shared_ptr<const void> owner,
                     Reply& reply, ArgumentsCheck check) override {
      EXPECT_FALSE(check);  // a string value is checked by the server
      std::lock_guard lock(mu);
      held.push_back({args, std::move(owner)});
      reply.send(CommandOutcome::json("\"held\""));
      return true;
    }
    std::mutex mu;
    std::vector<std::pair<std::string_view, std::shared_ptr<const void>>> held;
  } keeper;
  auto assets = testing::page_fixture();
  auto s = CommandServer::start({.assets = &assets.table(), .commands = &keeper});
  ASSERT_TRUE(s);
  auto c = WsTestClient::connect({.port = (*s)->port(), .token = (*s)->token()});
  ASSERT_TRUE(c);
  // Above the client's write buffer: it arrives in several frames.
  const std::string first = "\"" + std::string(1'500'000, 'a') + "\"";
  const std::string second = "\"" + std::string(1'200'000, 'b') + "\"";
  EXPECT_EQ((*c)->invoke("jvr_small", R"({"x":1})")->json, "7");
  EXPECT_EQ((*c)->invoke("jvr_large", first)->json, "\"held\"");
  EXPECT_EQ((*c)->invoke("jvr_large", second)->json, "\"held\"");
  EXPECT_EQ((*c)->invoke("jvr_small", R"({"x":22})")->json, "8");
  std::lock_guard lock(keeper.mu);
  ASSERT_EQ(keeper.held.size(), 2u);
  EXPECT_TRUE(keeper.held[0].first == first);
  EXPECT_TRUE(keeper.held[1].first == second);
  EXPECT_TRUE(keeper.held[0].second && keeper.held[1].second);
}

TEST(CommandServerStop, RepliesAfterStopAreDropped) {
  // A dispatcher that keeps the call's reply to answer after the server is gone.
  struct Keeper : CommandHandler {
    bool handle(std::string_view, std::string_view, std::string_view, Reply& reply) override {
      std::lock_guard lock(mu);
      kept = std::move(reply);
      return true;
    }
    std::mutex mu;
    Reply kept;
  } keeper;
  auto assets = testing::page_fixture();
  auto s = CommandServer::start({.assets = &assets.table(), .commands = &keeper});
  ASSERT_TRUE(s);
  auto c = WsTestClient::connect({.port = (*s)->port(), .token = (*s)->token()});
  ASSERT_TRUE(c);
  (*c)->send(R"({"kind":"invoke","cmd":"jvr_slow"})");
  vd::testing::wait_until([&] {
    std::lock_guard lock(keeper.mu);
    return keeper.kept.pending();
  });
  s->reset();
  std::lock_guard lock(keeper.mu);
  ASSERT_TRUE(keeper.kept.pending());
  keeper.kept.send(CommandOutcome::json("1"));  // must not touch the stopped server
  EXPECT_FALSE(keeper.kept.pending());
}

// A command that reads its argument text itself gets large arguments without
// the server's walk over them, and the page gets the same answer either way:
// each message goes to a server whose handler checks nothing itself (the
// server checks every argument) and to one whose handler reads argument text
// and asks the server's check only when its reader does not take the text.
TEST(CommandServerArguments, LeftUncheckedForAReaderTheyGetTheAnswersOfAFullCheck) {
  std::string bars;
  for (int i = 0; bars.size() < 100 * 1024; ++i) bars += (i ? "," : "") + std::string(R"({"t":1,"p":1.5})");
  const std::string args = R"({"bars":[)" + bars + "]}";
  const std::string inner = args.substr(0, args.size() - 1);
  // Answers with the size of the arguments it acts on; "reads" when its reader took them.
  struct Handler : CommandHandler {
    explicit Handler(bool reads, std::string plain) : reader(reads), good(std::move(plain)) {}
    bool handle(std::string_view, std::string_view name, std::string_view a, Reply& reply) override {
      if (name != "jvr_text") return false;
      reply.send(CommandOutcome::json(std::to_string(a.size())));
      return true;
    }
    bool reads_argument_text(std::string_view name) const override { return reader && name == "jvr_text"; }
    bool handle_unchecked(std::string_view, std::string_view name, std::string_view a, Reply& reply,
                          ArgumentsCheck check) override {
      if (name != "jvr_text") return false;
      unchecked = true;
      if (a == good) {
        reply.send(CommandOutcome::json(std::to_string(a.size())));
        return true;
      }
      ArgumentsVerdict verdict = check(a);
      if (verdict.refusal) {
        reply.send(CommandOutcome::message(std::move(*verdict.refusal)));
      } else {
        reply.send(CommandOutcome::json(std::to_string(verdict.args ? verdict.args->size() : a.size())));
      }
      return true;
    }
    bool reader;
    std::string good;
    std::atomic<bool> unchecked{false};
  };
  Handler checking(false, args), reading(true, args);
  testing::OwnedAssets assets = testing::page_fixture();
  auto one = CommandServer::start({.assets = &assets.table(), .commands = &checking});
  auto other = CommandServer::start({.assets = &assets.table(), .commands = &reading});
  ASSERT_TRUE(one && other);
  auto a = WsTestClient::connect({.port = (*one)->port(), .token = (*one)->token()});
  auto b = WsTestClient::connect({.port = (*other)->port(), .token = (*other)->token()});
  ASSERT_TRUE(a && b);
  const auto message = [](std::string_view cmd, const std::string& value) {
    return R"({"kind":"invoke","cmd":")" + std::string(cmd) + R"(","args":)" + value + R"(,"id":7})";
  };
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"plain arguments", message("jvr_text", args), false},
      {"arguments the reader does not take", message("jvr_text", inner + R"(,"x":"\u00e9"})"), false},
      {"arguments unclosed", message("jvr_text", inner), true},
      {"arguments too deep", message("jvr_text", std::string(300, '[') + args + std::string(300, ']')), true},
      {"members going on inside the arguments", message("jvr_text", args + R"(,"extra":true)"), false},
      {"an id inside the arguments", message("jvr_text", args + R"(,"id":8)"), true},
      {"null arguments before other members", message("jvr_text", "null," + args.substr(1, args.size() - 2)), false},
      {"an unknown command with broken arguments", message("jvr_nope", inner), true},
      {"an unknown command", message("jvr_nope", args), true},
  };
  for (const Case& c : cases) {
    (*a)->send_text(c.text);
    (*b)->send_text(c.text);
    const auto checked = (*a)->next_frame();
    const auto read = (*b)->next_frame();
    ASSERT_TRUE(checked && read) << c.name;
    EXPECT_EQ(*read, *checked) << c.name;
    EXPECT_EQ(read->find(R"("err":)") != std::string::npos, c.refused) << c.name << ": " << read->substr(0, 200);
  }
  EXPECT_FALSE(checking.unchecked);
  EXPECT_TRUE(reading.unchecked);
  // Both connections keep serving.
  EXPECT_TRUE((*b)->invoke("jvr_text", "{}"));
}

}  // namespace
}  // namespace vd::shell

/*
 * Checks the path of a page call to the dispatcher and back, and of a backend event to the page.
 * The first test calls DispatcherCommands directly, with handlers run inline, so the outcome can
 * be read as soon as handle() returns. The fixture tests put a real backend behind a real
 * CommandServer and talk to it through WebSocket clients. There the shared ServerEvents object
 * links the two sides: the backend is built with it, and it is connected to the server once that
 * runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "backend/backend.hpp"
#include "common/testing/temp_dir.hpp"
#include "host/page_bridge.hpp"
#include "shell/command_server.hpp"
#include "test_assets.hpp"
#include "ws_test_client.hpp"

namespace vd::host {
namespace {

using dispatch::Reply;
using Json = nlohmann::json;

// Each dispatcher reply kind, answered inline (before dispatch() returns),
// arrives as the server's outcome of that kind.
TEST(DispatcherCommands, EveryReplyKindReachesThePageInItsForm) {
  dispatch::StateRegistry states;
  dispatch::InlineExecutor inline_executor;
  dispatch::Dispatcher d(states, inline_executor, inline_executor);
  ASSERT_TRUE(d.attach("jvr_get_ai_settings", [](const dispatch::Args&, const dispatch::States&) {
    return Reply::json(R"({"a":1})");
  }));
  ASSERT_TRUE(d.attach("jvr_get_storage_info", [](const dispatch::Args&, const dispatch::States&) {
    return Reply::error("磁盘不可用");
  }));
  ASSERT_TRUE(d.attach("jvr_open_diagnostics_dir", [](const dispatch::Args&, const dispatch::States&) {
    return Reply::error_record(R"({"code":"BUSY"})");
  }));
  ASSERT_TRUE(d.attach("jvr_get_app_settings", [](const dispatch::Args&, const dispatch::States&) {
    // The explicit length keeps all four bytes; without it the string would end at the zero byte,
    // after two.
    return Reply::bytes(std::string("\x1f\x8b\0\xff", 4));
  }));
  DispatcherCommands commands(d);

  struct Case {
    const char* command;
    shell::CommandOutcome::Kind kind;
    std::string body;
  };
  // A plain failure text arrives as a JSON string, quotes included, while a failure record is
  // already JSON and arrives unchanged.
  const Case cases[] = {
      {"jvr_get_ai_settings", shell::CommandOutcome::Kind::Json, R"({"a":1})"},
      {"jvr_get_storage_info", shell::CommandOutcome::Kind::Error, "\"磁盘不可用\""},
      {"jvr_open_diagnostics_dir", shell::CommandOutcome::Kind::Error, R"({"code":"BUSY"})"},
      {"jvr_get_app_settings", shell::CommandOutcome::Kind::Bytes, std::string("\x1f\x8b\0\xff", 4)},
  };
  for (const Case& c : cases) {
    // Stays empty until the reply's callback runs, which tells a missing answer from an empty one.
    std::optional<shell::CommandOutcome> got;
    shell::Reply reply([&got](shell::CommandOutcome o) { got = std::move(o); });
    EXPECT_TRUE(commands.handle("main", c.command, "{}", reply)) << c.command;
    EXPECT_FALSE(reply.pending()) << c.command;
    ASSERT_TRUE(got) << c.command;
    EXPECT_EQ(got->kind, c.kind) << c.command;
    EXPECT_EQ(got->body, c.body) << c.command;
  }

  // A name outside the table, and a table name without a body, are left to
  // the server with the reply untouched.
  for (const char* name : {"jvr_no_such_command", "jvr_get_meta"}) {
    // A false return must leave the reply pending, since the server still has to answer through
    // it.
    shell::Reply reply([](shell::CommandOutcome) {});
    EXPECT_FALSE(commands.handle("main", name, "{}", reply)) << name;
    EXPECT_TRUE(reply.pending()) << name;
  }
}

// The application's own backend behind a real command server: commands
// answer over the window's WebSocket and backend events reach listening
// windows only while the server is connected.
class BackendBehindServer : public ::testing::Test {
 protected:
  // The data folder is redirected before the backend starts, so the tests work on a fresh
  // temporary folder. The order then follows the dependencies: the backend supplies the
  // dispatcher, the commands refer to it, the server takes the commands, and events are connected
  // last.
  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old) saved_ = old;
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    auto b = backend::start_backend(backend::process_deps(events_));
    ASSERT_TRUE(b) << b.error();
    backend_ = std::move(*b);
    commands_ = std::make_unique<DispatcherCommands>(backend_->dispatcher());
    auto s = shell::CommandServer::start({.assets = &assets_.table(), .commands = commands_.get()});
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
    events_->connect(server_.get());
  }
  void TearDown() override {
    // ServerEvents keeps a plain pointer to the server, so it is disconnected before the server is
    // destroyed.
    events_->connect(nullptr);
    server_.reset();
    // An absent variable is removed again rather than set to empty text.
    if (saved_) {
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  std::unique_ptr<shell::testing::WsTestClient> connect() {
    auto c = shell::testing::WsTestClient::connect({.port = server_->port(), .token = server_->token()});
    EXPECT_TRUE(c) << c.error();
    return c ? std::move(*c) : nullptr;
  }

  vd::testing::TempDir data_;
  std::optional<std::string> saved_;
  shell::testing::OwnedAssets assets_ = shell::testing::page_fixture();
  std::shared_ptr<ServerEvents> events_ = std::make_shared<ServerEvents>();
  // Members are destroyed in reverse order, so commands_, which holds a reference to the backend's
  // dispatcher, goes before backend_.
  std::unique_ptr<backend::Backend> backend_;
  std::unique_ptr<DispatcherCommands> commands_;
  std::unique_ptr<shell::CommandServer> server_;
};

TEST_F(BackendBehindServer, CommandsAnswerThroughTheWindowConnection) {
  auto c = connect();
  ASSERT_TRUE(c);

  auto version = c->invoke("app_version");
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->ok);
  EXPECT_EQ(version->json, "\"0.2.159\"");

  // No settings file in the fresh data folder: the defaults, nothing created.
  auto settings = c->invoke("jvr_get_app_settings");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(settings->ok) << settings->json;
  const Json value = Json::parse(settings->json);
  EXPECT_EQ(value.at("lang"), "zh");
  EXPECT_EQ(value.at("defaultPositionMode"), "hedging");
  EXPECT_TRUE(std::filesystem::is_empty(data_.path()));

  // A number where the settings belong must give a failure whose body is a JSON string, not a
  // record.
  auto bad = c->invoke("jvr_save_app_settings", R"({"settings":7})");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  EXPECT_TRUE(Json::parse(bad->json).is_string()) << bad->json;

  auto unknown = c->invoke("jvr_no_such_command");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->ok);
  EXPECT_EQ(unknown->json, "\"Command jvr_no_such_command not found\"");
}

TEST_F(BackendBehindServer, EventsReachListeningWindowsWhileConnected) {
  auto listening = connect();
  auto other = connect();
  ASSERT_TRUE(listening && other);
  // Waiting for the answer to the listen request makes sure the window is registered before the
  // event is sent.
  ASSERT_TRUE(listening->request(R"({"kind":"listen","event":"jvr://tick"})")->ok);

  events_->emit("jvr://tick", R"({"cursor":5})");
  auto got = listening->next_event();
  ASSERT_TRUE(got);
  EXPECT_EQ(Json::parse(*got).at("event"), "jvr://tick");
  EXPECT_EQ(Json::parse(*got).at("payload"), Json::parse(R"({"cursor":5})"));
  // This window is connected but never asked for the event, so a connection alone must not deliver
  // it.
  EXPECT_FALSE(other->next_event(200));

  // The window is still connected and listening here; only the link from events to server is cut,
  // so the second event is dropped.
  events_->connect(nullptr);
  events_->emit("jvr://tick", R"({"cursor":6})");
  EXPECT_FALSE(listening->next_event(200));
}

}  // namespace
}  // namespace vd::host

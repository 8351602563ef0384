#include "dispatch/dispatcher.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "common/streamed_text.hpp"
#include "diagnostics/capture.hpp"
#include "dispatch/shell_commands.hpp"
#include "test_support.hpp"

namespace vd::dispatch {
namespace {

using namespace std::chrono_literals;

// Collects replies from any thread.
class Replies {
 public:
  ReplyFn fn(int id) {
    return [this, id](Reply r) {
      std::lock_guard lock(m_);
      got_.push_back({id, std::move(r)});
      cv_.notify_all();
    };
  }
  // Waits until `count` replies have arrived (or 10 s passed).
  std::vector<std::pair<int, Reply>> wait(std::size_t count) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, 10s, [&] { return got_.size() >= count; });
    return got_;
  }
  std::size_t size() {
    std::lock_guard lock(m_);
    return got_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<int, Reply>> got_;
};

std::string thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

// An asynchronous command that is still working does not hold up a
// synchronous one sent after it; each gets one reply, on its own thread.
TEST(Dispatcher, AsyncCommandDoesNotBlockALaterSyncCommand) {
  StateRegistry states;
  CommandRuntime runtime(2);
  Dispatcher d(states, runtime.serial(), runtime.pool());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::string async_thread;
  ASSERT_TRUE(d.attach("jvr_list_local_data_files", [&](const Args&, const States&) {
    async_thread = thread_name();
    released.wait();
    return Reply::json("[]");
  }));
  ASSERT_TRUE(d.attach("greet", [](const Args& a, const States&) { return Reply::json_string(a.str("name") + "@" + thread_name()); }));

  Replies replies;
  ASSERT_TRUE(d.dispatch("jvr_list_local_data_files", "{}", replies.fn(1)));
  ASSERT_TRUE(d.dispatch("greet", R"({"name":"Ann"})", replies.fn(2)));
  auto got = replies.wait(1);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].first, 2);
  EXPECT_EQ(got[0].second.data, "\"Ann@tarvik-commands\"");

  release.set_value();
  got = replies.wait(2);
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[1].first, 1);
  EXPECT_EQ(got[1].second.data, "[]");
  EXPECT_EQ(async_thread.rfind("tarvik-async-", 0), 0U);
}

// Requests that come while the dispatcher holds them are taken at once and
// start only when released, in the order they came, each on its own kind of
// thread; one that a released request sends meanwhile queues behind them.
TEST(Dispatcher, HeldRequestsStartInTheirOrderOnceReleased) {
  struct Queue final : Executor {
    std::vector<Task> tasks;
    void post(Task task) override { tasks.push_back(std::move(task)); }
  } serial, pool;
  StateRegistry states;
  Dispatcher d(states, serial, pool);
  std::vector<std::string> ran;
  ASSERT_TRUE(d.attach("jvr_list_local_data_files", [&](const Args&, const States&) {
    ran.push_back("list");
    return Reply::json("[]");
  }));
  ASSERT_TRUE(d.attach("greet", [&](const Args& a, const States&) {
    ran.push_back(a.str("name"));
    return Reply::json("null");
  }));
  Replies replies;
  d.hold_requests();
  ASSERT_TRUE(d.dispatch("greet", R"({"name":"Ann"})", replies.fn(1)));
  ASSERT_TRUE(d.dispatch("jvr_list_local_data_files", "{}", replies.fn(2)));
  ASSERT_TRUE(d.dispatch("greet", R"({"name":"Bob"})", replies.fn(3)));
  EXPECT_TRUE(serial.tasks.empty());
  EXPECT_TRUE(pool.tasks.empty());
  EXPECT_EQ(replies.size(), 0u);
  d.release_requests();
  ASSERT_EQ(serial.tasks.size(), 2u);
  ASSERT_EQ(pool.tasks.size(), 1u);
  for (Task& t : serial.tasks) t();
  pool.tasks.front()();
  EXPECT_EQ(ran, (std::vector<std::string>{"Ann", "Bob", "list"}));
  EXPECT_EQ(replies.size(), 3u);
  // Released once, requests go straight to their threads.
  ASSERT_TRUE(d.dispatch("greet", R"({"name":"Cy"})", replies.fn(4)));
  ASSERT_EQ(serial.tasks.size(), 3u);
  serial.tasks.back()();
  EXPECT_EQ(replies.size(), 4u);

  // With executors that run a request on the spot, a held request that
  // sends another one does not lock up the release, and the one it sent
  // runs after those held before it.
  InlineExecutor inline_serial, inline_pool;
  Dispatcher at_once(states, inline_serial, inline_pool);
  std::vector<std::string> order;
  ASSERT_TRUE(at_once.attach("greet", [&](const Args& a, const States&) {
    order.push_back(a.str("name"));
    if (a.str("name") == "first") at_once.dispatch("greet", R"({"name":"sent by first"})", [](Reply) {});
    return Reply::json("null");
  }));
  at_once.hold_requests();
  at_once.dispatch("greet", R"({"name":"first"})", [](Reply) {});
  at_once.dispatch("greet", R"({"name":"second"})", [](Reply) {});
  EXPECT_TRUE(order.empty());
  at_once.release_requests();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "sent by first"}));
}

// Failures of an asynchronous command arrive from its task too: dispatch
// reports it handled at once, and exactly one reply follows.
TEST(Dispatcher, EveryRequestGetsExactlyOneReplyFailuresIncluded) {
  StateRegistry states;
  Replies replies;
  {
    CommandRuntime runtime(4);
    Dispatcher d(states, runtime.serial(), runtime.pool());
    ASSERT_TRUE(d.attach("jvr_import_trade_history", [](const Args& a, const States&) {
      if (a.path("path") == "throw") throw std::runtime_error("reader exploded");
      return Reply::json("{}");
    }));
    ASSERT_TRUE(d.attach_deferred("jvr_sync_data_center", [](Args a, States, Responder& r) {
      const auto endpoint = a.opt_str("endpoint");
      if (!endpoint) return;  // dropped without a reply
      std::thread([r = std::move(r), e = *endpoint]() mutable {
        r.send(Reply::json_string(e));
        r.send(Reply::json_string("second reply is ignored"));
      }).detach();
    }));
    ASSERT_TRUE(d.attach("jvr_get_play_state", [](const Args&, const States& s) {
      return Reply::json(std::to_string(s.get<int>(kEngineState)));
    }));

    constexpr int kRounds = 50;
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(d.dispatch("jvr_import_trade_history", "{}", replies.fn(0)));                   // missing path
      ASSERT_TRUE(d.dispatch("jvr_import_trade_history", R"({"path":"throw"})", replies.fn(1)));  // body throws
      ASSERT_TRUE(d.dispatch("jvr_import_trade_history", R"({"path":"ok"})", replies.fn(2)));
      ASSERT_TRUE(d.dispatch("jvr_sync_data_center", "{}", replies.fn(3)));                       // dropped
      ASSERT_TRUE(d.dispatch("jvr_sync_data_center", R"({"endpoint":"e"})", replies.fn(4)));      // later, another thread
      ASSERT_TRUE(d.dispatch("jvr_get_play_state", R"({"projectId":1})", replies.fn(5)));         // no state managed
    }
    const auto got = replies.wait(6 * kRounds);
    ASSERT_EQ(got.size(), 6U * kRounds);
    const std::string expected[] = {
        "\"invalid args `path` for command `jvr_import_trade_history`: command jvr_import_trade_history missing "
        "required key path\"",
        "\"reader exploded\"",
        "{}",
        "\"command jvr_sync_data_center ended without a reply\"",
        "\"e\"",
        "\"state `engine` of command `jvr_get_play_state` is not managed\"",
    };
    std::vector<int> per_id(6);
    for (const auto& [id, reply] : got) {
      ++per_id[id];
      EXPECT_EQ(reply.data, expected[id]) << id;
      EXPECT_EQ(reply.ok(), id == 2 || id == 4) << id;
    }
    for (int id = 0; id < 6; ++id) EXPECT_EQ(per_id[id], kRounds) << id;
  }
  std::this_thread::sleep_for(20ms);  // a stray second reply would land here
  EXPECT_EQ(replies.size(), 6U * 50);
}

TEST(Dispatcher, ManagedStatesAreLookedUpByKey) {
  testing::InlineDispatch d;
  ASSERT_TRUE(d.states.add(std::string(kEngineState), std::make_shared<int>(41)));
  EXPECT_FALSE(d.states.add(std::string(kEngineState), std::make_shared<int>(0)));
  ASSERT_TRUE(d.dispatcher.attach("jvr_get_play_state", [](const Args& a, const States& s) {
    return Reply::json(std::to_string(s.get<int>(kEngineState) + static_cast<int>(a.uint("projectId"))));
  }));
  ASSERT_TRUE(d.dispatcher.attach("jvr_get_meta", [](const Args&, const States& s) {
    return Reply::json(std::to_string(s.get<double>(kEngineState)));  // wrong type: a programming mistake
  }));
  EXPECT_EQ(d.call("jvr_get_play_state", R"({"projectId":1})")->data, "42");
  EXPECT_EQ(d.call("jvr_get_meta", R"({"projectId":1})")->data, "\"state `engine` has another type\"");
}

TEST(Dispatcher, SetUpRules) {
  testing::InlineDispatch d;
  EXPECT_EQ(d.dispatcher.attach("jvr_nope", [](const Args&, const States&) { return Reply::null(); }).error(),
            "command jvr_nope is not in the command table");
  EXPECT_EQ(d.dispatcher.attach("jvr_compute_smc_structures", [](const Args&, const States&) { return Reply::null(); })
                .error(),
            "command jvr_compute_smc_structures needs a reader for type [BarDto]");
  ASSERT_TRUE(attach_shell_commands(d.dispatcher));
  EXPECT_FALSE(attach_shell_commands(d.dispatcher));  // a second body for the same name
  ASSERT_TRUE(d.call("app_version", ""));
  EXPECT_EQ(d.dispatcher.attach("jvr_get_meta", [](const Args&, const States&) { return Reply::null(); }).error(),
            "commands are attached before the first dispatch");
}

// A body that throws is a failure its reply alone would hide: it is recorded
// once as an error event naming the command. Error replies are not events.
TEST(Dispatcher, ThrowingBodiesAreRecordedOnceAsErrorEvents) {
  testing::InlineDispatch d;
  ASSERT_TRUE(d.states.add(std::string(kEngineState), std::make_shared<int>(0)));
  ASSERT_TRUE(d.dispatcher.attach("jvr_get_meta", [](const Args& a, const States&) -> Reply {
    switch (a.uint("projectId")) {
      case 1: throw std::runtime_error("meta exploded");
      case 2: throw 7;
      default: return Reply::error("project 3 not found");
    }
  }));
  struct Case {
    const char* payload;
    const char* reply;
    const char* event;  // nullptr: nothing recorded
  };
  const Case cases[] = {
      {R"({"projectId":1})", "\"meta exploded\"", "command jvr_get_meta threw: meta exploded"},
      {R"({"projectId":2})", "\"command jvr_get_meta failed\"",
       "command jvr_get_meta threw: command jvr_get_meta failed"},
      {R"({"projectId":3})", "\"project 3 not found\"", nullptr},
  };
  for (const Case& c : cases) {
    const auto before = diagnostics::recent_diagnostic_errors();
    EXPECT_EQ(d.call("jvr_get_meta", c.payload)->data, c.reply);
    const auto after = diagnostics::recent_diagnostic_errors();
    if (c.event == nullptr) {
      EXPECT_EQ(after.size(), before.size()) << c.payload;
      continue;
    }
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(after.size() == before.size() + 1 || after.size() == diagnostics::kMaxRecentErrors) << c.payload;
    EXPECT_EQ(after.back().context, kCommandExceptionContext);
    EXPECT_EQ(after.back().message, c.event);
  }
}

// A deferred body that throws while it holds the responder is answered with
// the exception's text and recorded, as a plain body is; one that moved the
// responder away before it threw leaves the answer to the holder.
TEST(Dispatcher, DeferredBodiesThatThrowAreAnsweredAsPlainBodiesAre) {
  testing::InlineDispatch d;
  ASSERT_TRUE(d.states.add(std::string(kEngineState), std::make_shared<int>(0)));
  std::optional<Responder> holder;
  ASSERT_TRUE(d.dispatcher.attach_deferred("jvr_get_meta", [&](Args a, States, Responder& r) {
    if (a.uint("projectId") == 2) holder.emplace(std::move(r));
    throw std::runtime_error("meta exploded");
  }));
  const auto before = diagnostics::recent_diagnostic_errors();
  EXPECT_EQ(d.call("jvr_get_meta", R"({"projectId":1})")->data, "\"meta exploded\"");
  const auto after = diagnostics::recent_diagnostic_errors();
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(after.size() == before.size() + 1 || after.size() == diagnostics::kMaxRecentErrors);
  EXPECT_EQ(after.back().message, "command jvr_get_meta threw: meta exploded");

  std::vector<std::string> replies;
  ASSERT_TRUE(d.dispatcher.dispatch("jvr_get_meta", R"({"projectId":2})", [&](Reply r) { replies.push_back(r.data); }));
  EXPECT_TRUE(replies.empty());
  ASSERT_TRUE(holder);
  holder->send(Reply::json("{}"));
  EXPECT_EQ(replies, std::vector<std::string>{"{}"});
}

TEST(Dispatcher, ArgumentAccessorsRejectUndeclaredKeys) {
  testing::InlineDispatch d;
  ASSERT_TRUE(d.states.add(std::string(kEngineState), std::make_shared<int>(0)));
  ASSERT_TRUE(d.dispatcher.attach("jvr_get_meta", [](const Args& a, const States&) {
    return Reply::json(a.str("projectId"));  // declared as an unsigned integer
  }));
  EXPECT_EQ(d.call("jvr_get_meta", R"({"projectId":1})")->data,
            "\"command jvr_get_meta declares no argument `projectId` of that kind\"");
}

}  // namespace
}  // namespace vd::dispatch

namespace vd::dispatch {
namespace {

// A payload whose text the server has not checked: the message's check is
// asked only when the text reader does not take the payload, before anything
// else reads it; a refusal answered by the check ends the call without a
// reply of the dispatcher's own and without running the body, and arguments
// the check narrows are the ones read.
TEST(Dispatcher, UncheckedPayloadsAreCheckedBeforeAnythingButTheTextReaderReadsThem) {
  struct Case {
    const char* name;
    std::string payload;
    PayloadVerdict verdict;
    bool asked;                          // the check is asked
    std::optional<std::string> answer;  // the body's answer; none: no reply at all
  };
  const std::vector<Case> cases = {
      {"the text reader takes it", R"({"request":"quick"})", {}, false, "\"quick:text\""},
      {"refused", R"({"request":"usual"})", {true, std::nullopt}, true, std::nullopt},
      {"sound: read the usual way", R"({"request":"usual"})", {}, true, "\"usual:tree\""},
      {"narrowed to what the text reader takes", R"({"request":"quick"},"x":1)",
       {false, R"({"request":"quick"})"}, true, "\"quick:text\""},
      {"narrowed to what the usual reader takes", R"({"request":"usual"},"x":1)",
       {false, R"({"request":"usual"})"}, true, "\"usual:tree\""},
  };
  for (const Case& c : cases) {
    testing::InlineDispatch d;
    ASSERT_TRUE(d.dispatcher.define_type("ChanAnalyzeRequestDto", [](const nlohmann::json& v) {
      return Result<std::any, std::string>(std::any(v.get<std::string>() + ":tree"));
    }));
    ASSERT_TRUE(d.dispatcher.define_text_reader(
        "ChanAnalyzeRequestDto", [](std::string_view payload, std::string_view) -> std::optional<std::any> {
          if (payload != R"({"request":"quick"})") return std::nullopt;
          return std::any(std::string("quick:text"));
        }));
    bool ran = false;
    ASSERT_TRUE(d.dispatcher.attach("jvr_compute_chan_v1", [&ran](const Args& a, const States&) {
      ran = true;
      return Reply::json_string(a.get<std::string>("request"));
    }));
    EXPECT_TRUE(d.dispatcher.reads_text("jvr_compute_chan_v1"));
    EXPECT_FALSE(d.dispatcher.reads_text("jvr_compute_chan_v1_mtf"));
    bool asked = false;
    std::vector<Reply> replies;
    ASSERT_TRUE(d.dispatcher.dispatch_unchecked(
        "jvr_compute_chan_v1", c.payload, [&](Reply r) { replies.push_back(std::move(r)); },
        [&](std::string_view payload) {
          EXPECT_EQ(payload, c.payload) << c.name;
          asked = true;
          return c.verdict;
        }));
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(ran, c.answer.has_value()) << c.name;
    ASSERT_EQ(replies.size(), c.answer ? 1u : 0u) << c.name;
    if (c.answer) {
      EXPECT_EQ(replies[0].data, *c.answer) << c.name;
    }
  }
}

}  // namespace
}  // namespace vd::dispatch

namespace vd::dispatch {
namespace {

// A reply written in pieces reaches a caller that sends pieces as they are
// in its pieces, and every other caller as one text.
TEST(Dispatcher, RepliesInPiecesAreJoinedForCallersThatTakeWholeTexts) {
  testing::InlineDispatch d;
  ASSERT_TRUE(d.dispatcher.attach("app_version", [](const Args&, const States&) {
    return Reply::json_pieces({"[1", ",2", ",3]"});
  }));
  for (const ReplyText form : {ReplyText::Whole, ReplyText::Pieces}) {
    std::vector<Reply> replies;
    ASSERT_TRUE(d.dispatcher.dispatch("app_version", "", [&](Reply r) { replies.push_back(std::move(r)); },
                                      PayloadKind::Json, form));
    ASSERT_EQ(replies.size(), 1u);
    const Reply& r = replies[0];
    if (form == ReplyText::Whole) {
      EXPECT_EQ(r.data, "[1,2,3]");
      EXPECT_TRUE(r.more.empty());
    } else {
      EXPECT_EQ(r.data, "[1");
      EXPECT_EQ(r.more, (std::vector<std::string>{",2", ",3]"}));
    }
  }
  EXPECT_EQ(d.call("app_version", "")->data, "[1,2,3]");
}

// A payload handed over where it was received is read there when the call
// runs, however much later, and is kept alive exactly until then.
TEST(Dispatcher, HeldPayloadsAreReadWhereTheyStayUntilTheCallRan) {
  struct Queue final : Executor {
    std::vector<Task> tasks;
    void post(Task task) override { tasks.push_back(std::move(task)); }
  } queue;
  StateRegistry states;
  Dispatcher d(states, queue, queue);
  ASSERT_TRUE(d.attach("jvr_import_trade_history", [](const Args& a, const States&) {
    return Reply::json_string(a.path("path"));
  }));
  std::vector<std::string> answers;
  const auto answer = [&](Reply r) { answers.push_back(r.data); };
  auto text = std::make_shared<std::string>(R"({"path":"/data/./trades.csv"})");
  const std::weak_ptr<std::string> kept = text;
  const std::string_view view = *text;
  ASSERT_TRUE(d.dispatch_held("jvr_import_trade_history", view, std::move(text), answer, nullptr));
  // The check, when given, is asked before a reader without a text reader reads.
  auto checked = std::make_shared<std::string>(R"({"path":"/ignored"})");
  ASSERT_TRUE(d.dispatch_held("jvr_import_trade_history", *checked, checked, answer, [](std::string_view) {
    return PayloadVerdict{false, std::string(R"({"path":"/data/b.csv"})")};
  }));
  checked.reset();
  EXPECT_FALSE(kept.expired());
  ASSERT_EQ(queue.tasks.size(), 2u);
  for (Task& task : queue.tasks) task();
  queue.tasks.clear();
  EXPECT_TRUE(kept.expired());
  EXPECT_EQ(answers, (std::vector<std::string>{R"("/data/trades.csv")", R"("/data/b.csv")"}));
  // Without an owner the text is copied at once.
  std::string passing = R"({"path":"/c.csv"})";
  ASSERT_TRUE(d.dispatch_held("jvr_import_trade_history", passing, nullptr, answer, nullptr));
  passing.assign(passing.size(), ' ');
  queue.tasks.front()();
  EXPECT_EQ(answers.back(), R"("/c.csv")");
}

// A reply written in parts comes as one text, as its pieces, or as a stream
// of them handed over before they are written, each form the same text; a
// part that throws fails the stream with its text.
TEST(Dispatcher, RepliesWrittenInPartsComeInTheFormTheCallerTakes) {
  testing::InlineDispatch d;
  std::vector<TextPart> parts;
  std::string expected = "[0";
  for (int i = 1; i < 40; ++i) {
    const std::string item = "," + std::to_string(i);
    expected += item;
    parts.push_back({item.size(), [item](std::string& text) { text += item; }});
  }
  parts.push_back({1, [](std::string& text) { text += ']'; }});
  expected += ']';
  bool fail = false;
  ASSERT_TRUE(d.dispatcher.attach_deferred("app_version", [&](Args, States, Responder& responder) {
    if (fail) parts[20].write = [](std::string&) { throw std::runtime_error("part 20 failed"); };
    responder.send_parts("[0", parts, 3);
  }));
  const auto text_of = [](const Reply& r) -> std::optional<std::string> {
    if (!r.stream) return joined([&] {
      std::vector<std::string> all{r.data};
      all.insert(all.end(), r.more.begin(), r.more.end());
      return all;
    }());
    std::string text;
    for (;;) {
      auto taken = r.stream->take_or_wait(nullptr);
      if (!taken || taken->failure) return taken ? taken->failure : std::nullopt;
      for (const std::string& p : taken->pieces) text += p;
      if (taken->done) return text;
    }
  };
  for (const ReplyText form : {ReplyText::Whole, ReplyText::Pieces, ReplyText::Streamed}) {
    std::vector<Reply> replies;
    ASSERT_TRUE(d.dispatcher.dispatch("app_version", "", [&](Reply r) { replies.push_back(std::move(r)); },
                                      PayloadKind::Json, form));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].stream != nullptr, form == ReplyText::Streamed);
    EXPECT_EQ(replies[0].more.empty(), form != ReplyText::Pieces);
    EXPECT_EQ(text_of(replies[0]), expected);
  }
  fail = true;
  std::vector<Reply> replies;
  ASSERT_TRUE(d.dispatcher.dispatch("app_version", "", [&](Reply r) { replies.push_back(std::move(r)); },
                                    PayloadKind::Json, ReplyText::Streamed));
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(replies[0].stream);
  EXPECT_EQ(text_of(replies[0]), "part 20 failed");
}

}  // namespace
}  // namespace vd::dispatch

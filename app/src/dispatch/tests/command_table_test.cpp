#include "dispatch/command_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "test_support.hpp"

namespace vd::dispatch {
namespace {

TEST(CommandTable, CountsOfTheTable) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 109U);
  std::size_t async = 0, engine = 0, sessions = 0, handoff = 0, no_args = 0, bytes = 0, chan = 0, wave = 0;
  std::set<std::string_view> names;
  for (const CommandSpec& c : table) {
    names.insert(c.name);
    async += c.mode == Mode::Async;
    no_args += c.args.empty();
    bytes += c.reply == ReplyForm::Bytes;
    chan += c.error == ErrorForm::ChanRecord;
    wave += c.error == ErrorForm::WaveRecord;
    for (std::string_view s : c.states) {
      engine += s == kEngineState;
      sessions += s == kSessionsState;
      handoff += s == kHandoffState;
      EXPECT_TRUE(s == kEngineState || s == kSessionsState || s == kHandoffState) << c.name;
    }
    EXPECT_GE(c.name.size(), kMinCommandNameLength);
    EXPECT_LE(c.name.size(), kMaxCommandNameLength);
    for (const ArgSpec& a : c.args) EXPECT_EQ(a.kind == ArgKind::Named, !a.type.empty()) << c.name << " " << a.key;
  }
  EXPECT_EQ(names.size(), 109U);
  EXPECT_EQ(async, 25U);
  EXPECT_EQ(engine, 55U);  // clean-up also reads the engine: it never removes an open output
  EXPECT_EQ(sessions, 6U);
  EXPECT_EQ(handoff, 3U);
  EXPECT_EQ(no_args, 18U);
  EXPECT_EQ(bytes, 2U);
  EXPECT_EQ(chan, 6U);
  EXPECT_EQ(wave, 5U);
}

TEST(CommandTable, EveryNameIsFoundAndNearMissesAreNot) {
  const auto table = command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string name(table[i].name);
    EXPECT_EQ(find_command(name), i) << name;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& miss : {upper, " " + name, name + " ", name.substr(0, name.size() - 1), name + "\n"}) {
      // "jvr_compute_indicators" without its last letter is another command.
      if (miss == "jvr_compute_indicator") continue;
      EXPECT_FALSE(find_command(miss)) << "'" << miss << "'";
    }
  }
  EXPECT_FALSE(find_command(""));
  EXPECT_FALSE(find_command("greet" + std::string(40, 'x')));
  EXPECT_FALSE(find_command("tick"));
}

// A name of the table without a body, and a name outside it, both come back
// unhandled; with a body attached to every name, every name is handled and
// the near misses still are not.
TEST(CommandTable, UnservedNamesAnswerAsUnknown) {
  testing::InlineDispatch d;
  for (const CommandSpec& c : command_table()) EXPECT_FALSE(d.call(c.name, "{}")) << c.name;

  for (const CommandSpec& c : command_table()) {
    for (const ArgSpec& a : c.args) {
      // A type shared by several commands is defined once; the later calls are refused.
      if (a.kind == ArgKind::Named) {
        (void)d.dispatcher.define_type(a.type, [](const nlohmann::json&) { return Result<std::any, std::string>(0); });
      }
    }
    ASSERT_TRUE(d.dispatcher.attach(c.name, [](const Args&, const States&) { return Reply::null(); })) << c.name;
  }
  for (const CommandSpec& c : command_table()) {
    EXPECT_TRUE(d.dispatcher.attached(c.name));
    EXPECT_TRUE(d.dispatcher.dispatch(c.name, "{}", [](Reply) {})) << c.name;
  }
  std::optional<Reply> unknown;
  d.dispatcher.call("JVR_GET_META", "{}", [&](Reply r) { unknown = std::move(r); });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->kind, Reply::Kind::Error);
  EXPECT_EQ(unknown->data, "\"Command JVR_GET_META not found\"");
}

}  // namespace
}  // namespace vd::dispatch

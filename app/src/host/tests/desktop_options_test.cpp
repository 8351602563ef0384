/*
 * Feeds argument lists to parse_desktop_options and checks either the options it yields or the
 * error it gives. The first two tests split by outcome: one table of lists that must parse, with
 * each expected field, and one of lists that must be refused. The other two cover help, unknown
 * options and the usage text. No test starts a window or a server.
 */
#include <gtest/gtest.h>

#include "host/desktop_shell.hpp"

namespace vd::host {
namespace {

TEST(DesktopOptions, FlagsAreReadAndOtherArgumentsPassedOver) {
  struct Case {
    std::vector<std::string> args;
    bool browser_mode;
    std::string token_file;
    std::uint16_t port;
  };
  const Case cases[] = {
      {{"vomardesk"}, false, "", 0},
      {{"vomardesk", "--browser-mode", "--token-file", "/tmp/t", "--port", "8123"}, true, "/tmp/t", 8123},
      // The updater's relaunch flags belong to others.
      {{"vomardesk", "--update-recovery", "--browser-mode"}, true, "", 0},
      {{"vomardesk", "--update-relaunch-fallback"}, false, "", 0},
      // A second start's plain words are forwarded to the running instance.
      {{"vomardesk", "some-file.csv"}, false, "", 0},
      {{"vomardesk", "--port", "0"}, false, "", 0},
      {{"vomardesk", "--port", "65535"}, false, "", 65535},
  };
  for (const Case& c : cases) {
    // The program name stays in front as in argv, and the last argument labels a failed case.
    auto got = parse_desktop_options(c.args);
    ASSERT_TRUE(got) << c.args.back() << ": " << got.error();
    EXPECT_EQ(got->browser_mode, c.browser_mode) << c.args.back();
    EXPECT_EQ(got->token_file, c.token_file) << c.args.back();
    EXPECT_EQ(got->port, c.port) << c.args.back();
  }
}

TEST(DesktopOptions, MalformedValuesAreRefused) {
  // The port must fill its whole argument and fit 16 bits: 65535 parses in the test above, while
  // 65536, -1, 80x and empty text do not. An option that ends the list has no value to take.
  const std::vector<std::vector<std::string>> cases = {
      {"vomardesk", "--port"},          {"vomardesk", "--port", "65536"}, {"vomardesk", "--port", "-1"},
      {"vomardesk", "--port", "80x"},   {"vomardesk", "--port", ""},      {"vomardesk", "--token-file"},
      {"vomardesk", "--token-file", ""},
  };
  for (const auto& args : cases) {
    auto got = parse_desktop_options(args);
    EXPECT_FALSE(got) << args.back();
  }
}

TEST(DesktopOptions, HelpIsAskedAndUnknownOptionsAreRefused) {
  for (const char* flag : {"--help", "-h"}) {
    // Help placed after another option still counts, and comes back as a parsed result, not as an
    // error.
    auto got = parse_desktop_options({"vomardesk", "--browser-mode", flag});
    ASSERT_TRUE(got) << flag;
    EXPECT_TRUE(got->help) << flag;
  }
  // "--browser" is the start of a real option, so this also pins that shortened names are not
  // accepted.
  for (const char* flag : {"--hlep", "-x", "--browser", "--vomar-update-helper", "--csv-import-worker"}) {
    // The mode switches count only as the first argument (the entry chose them there).
    auto got = parse_desktop_options({"vomardesk", "--browser-mode", flag});
    ASSERT_FALSE(got) << flag;
    EXPECT_EQ(got.error(), std::string("unknown option ") + flag);
  }
}

TEST(DesktopOptions, UsageNamesEveryModeOptionAndFolder) {
  const std::string usage = usage_text();
  for (const char* word : {"--browser-mode", "--token-file", "--port", "--help", "--csv-import-worker",
                           "--vomar-update-helper", "$XDG_DATA_HOME/com.qelvani.vomar.replay", "VomarReplayData",
                           "$XDG_RUNTIME_DIR"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace vd::host

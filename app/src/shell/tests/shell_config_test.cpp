/*
 * Checks the shell's access rules by calling its free functions directly, with no server or window
 * running. Exact outputs are compared for the policy, and names and addresses on both sides of
 * each limit are tried for the rest. The tests share no variables, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "shell/command_server.hpp"
#include "shell/shell_config.hpp"

namespace vd::shell {
namespace {

TEST(ShellConfig, PolicyDirectivesInOrder) {
  EXPECT_EQ(content_security_policy("http://127.0.0.1:4321"),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https://www.vomardesk.com; "
            "connect-src 'self' http://127.0.0.1:4321 ws://127.0.0.1:4321 https://www.vomardesk.com; "
            "font-src 'self' data:");
}

TEST(ShellConfig, AccessTableAdmitsTheFourWindowsOnly) {
  for (std::string_view label : {"main", "analysis", "indicators", "wave-inspector"}) {
    EXPECT_TRUE(shell_operation_allowed(label, "window.create")) << label;
    EXPECT_TRUE(shell_operation_allowed(label, "dialog.open")) << label;
    EXPECT_TRUE(shell_operation_allowed(label, "event.listen")) << label;
    EXPECT_FALSE(shell_operation_allowed(label, "process.exit")) << label;
  }
  // "Main" differs only in case and "wave" is just the start of an admitted label, so a case-blind
  // or prefix match would fail here.
  for (std::string_view label : {"", "other", "Main", "wave"}) {
    EXPECT_FALSE(shell_operation_allowed(label, "window.create")) << label;
    EXPECT_FALSE(shell_operation_allowed(label, "event.emit")) << label;
  }
}

TEST(ShellConfig, OpenUrlScope) {
  struct Case {
    std::string_view url;
    bool admitted;
  };
  // Scheme and host match in any case and the path may be missing, but a port, a user part, a
  // longer host name or an admitted address inside the query must each lead to refusal.
  const Case cases[] = {
      {"https://www.vomardesk.com/", true},
      {"https://www.vomardesk.com/learning/video?id=3#t", true},
      {"https://www.vomardesk.com", true},
      {"HTTPS://WWW.VOMARDESK.COM/a", true},
      {"https://download.vomardesk.com/vodar-replay/free-data/recent/x.tickbin", true},
      {"http://www.vomardesk.com/", false},
      {"https://www.vomardesk.com:8443/", false},
      {"https://www.vomardesk.com.evil.example/", false},
      {"https://user@www.vomardesk.com/", false},
      {"https://evil.example/?https://www.vomardesk.com/", false},
      {"https://www.vomardesk.com\\@evil.example/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://www.vomardesk.com/ a", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(url_in_open_scope(c.url), c.admitted) << c.url;
}

TEST(ShellConfig, TokensAreFreshAndComparedWhole) {
  std::string a = make_launch_token();
  std::string b = make_launch_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(constant_time_equal(a, a));
  EXPECT_FALSE(constant_time_equal(a, b));
  // One character short, then one too many: a comparison that stopped at the shorter length would
  // accept both.
  EXPECT_FALSE(constant_time_equal(a, a.substr(0, 63)));
  EXPECT_FALSE(constant_time_equal(a, a + "0"));
  EXPECT_EQ(default_window_icon_rgba().size(), 4096u);
}

}  // namespace
}  // namespace vd::shell

/*
 * Checks text redaction with tables of input and expected output, then its helpers and the JSON
 * walk that builds on it. The tables call redact_diagnostic_text_with_home with an explicit home,
 * so their results do not depend on the environment of the machine. Each table entry is redacted a
 * second time to show that the result is stable, which matters because a text may pass through
 * redaction more than once.
 */
#include "diagnostics/redact.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "diagnostics/redact_json.hpp"

namespace vd::diagnostics {
namespace {

// Without a home the home phase is skipped; what labels a failing case.
struct RedactCase {
  const char* what;
  std::string input;
  std::optional<std::string> home;
  std::string expected;
};

std::string run(char c, std::size_t n) { return std::string(n, c); }
// Repeats six token characters and starts with none of the known secret prefixes, so length alone
// decides whether the result is a token: 39 bytes stay, 40 go.
std::string alnum(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back("aB3xY9"[i % 6]);
  return s;
}

TEST(RedactDiagnosticText, CaseTable) {
  const std::optional<std::string> none;
  // The limits in numbers: "ghp_" plus 12 characters makes 16 bytes and goes, "sk-" plus 12 makes
  // 15 and stays. In "password is wrong: check it" the colon comes 9 bytes after the name, more
  // than the 3 allowed, so no value is looked for. The text with two plus signs has 43 token
  // characters in 45 bytes, 95%, so it goes as a whole although its longest run is just 20. A path
  // under the home starts with "[USER_HOME]" once the home phase is done, so the path rule no
  // longer applies and its folders stay visible.
  const RedactCase cases[] = {
      {"key=value", "login failed password=hunter22", none, "login failed password=[REDACTED]"},
      {"JSON member keeps its quotes", R"({"user":"bob","Password": "abcdefgh"})", none,
       R"({"user":"bob","Password": "[REDACTED]"})"},
      {"value of three bytes stays", "pwd=abc ok", none, "pwd=abc ok"},
      {"empty value stays", "api_key= , next", none, "api_key= , next"},
      {"separator too far from the name", "password is wrong: check it", none, "password is wrong: check it"},
      {"value ends at a comma", "secret_key: abcdef, user=x", none, "secret_key: [REDACTED], user=x"},
      {"unicode blank before the value", "access_token=\u00a0abcdefgh", none, "access_token=\u00a0[REDACTED]"},
      {"bearer: only the word goes in the key phase", "authorization: Bearer abc123", none,
       "authorization: [REDACTED] abc123"},
      {"bearer with a long token", "authorization: Bearer " + alnum(40), none, "authorization: [REDACTED] [REDACTED]"},
      {"40-character run inside a sentence", "got " + alnum(40) + " back", none, "got [REDACTED] back"},
      {"39-character run stays", "got " + alnum(39) + " back", none, "got " + alnum(39) + " back"},
      {"16 bytes with a known prefix", "used ghp_" + alnum(12) + " today", none, "used [REDACTED] today"},
      {"fine-grained prefix", "github_pat_" + alnum(5), none, "[REDACTED]"},
      {"15 bytes with a prefix stay", "used sk-" + alnum(12) + " today", none, "used sk-" + alnum(12) + " today"},
      {"prefix is case-sensitive", "used GHP_" + alnum(12) + " today", none, "used GHP_" + alnum(12) + " today"},
      {"whole text mostly token characters", run('A', 20) + "+" + run('B', 20) + "+ccc", none, "[REDACTED]"},
      {"windows home, other spelling", "failed to read c:/users/bob/data/x.json now", std::string("C:\\Users\\Bob"),
       "failed to read [USER_HOME]/data/x.json now"},
      {"windows whole path", "D:\\data\\quotes.csv", none, "[LOCAL_PATH]/quotes.csv"},
      {"a last name that is not UTF-8 is not shown", "D:\\data\\q\xFF.csv", none, "[LOCAL_PATH]/path"},
      {"an overlong form is not UTF-8 either", "D:\\data\\q\xC0\xAF.csv", none, "[LOCAL_PATH]/path"},
      {"windows path then an error", "D:\\data\\quotes.csv: file not found", none,
       "[LOCAL_PATH]/quotes.csv: file not found"},
      {"path under home is no longer absolute", "C:\\Users\\Bob\\AppData\\x.json", std::string("C:\\Users\\Bob"),
       "[USER_HOME]\\AppData\\x.json"},
      {"network path", "\\\\server\\share\\file.txt", none, "[LOCAL_PATH]/file.txt"},
      {"bare drive root", "C:\\", none, "[LOCAL_PATH]/path"},
      {"path ending in ..", "C:\\data\\..", none, "[LOCAL_PATH]/path"},
      {"a URL is never a local path", "/data/feed://host/x", none, "/data/feed://host/x"},
      {"linux home inside a message", "open /home/bob/data/x.csv failed", std::string("/home/bob"),
       "open [USER_HOME]/data/x.csv failed"},
      {"linux home with a trailing slash", "/home/bob/data/x.csv", std::string("/home/bob/"), "[USER_HOME]/data/x.csv"},
      {"linux home compared without case", "at /HOME/Bob/y", std::string("/home/bob"), "at [USER_HOME]/y"},
      {"linux whole path", "/var/lib/vomar/quotes.csv", none, "[LOCAL_PATH]/quotes.csv"},
      {"too short a home is skipped", "a/b", std::string("/"), "a/b"},
      {"empty text", "", none, ""},
  };
  for (const auto& c : cases) {
    const auto home = c.home ? std::optional<std::string_view>(*c.home) : std::nullopt;
    EXPECT_EQ(redact_diagnostic_text_with_home(c.input, home), c.expected) << c.what;
    // Redacting a redacted text changes nothing.
    EXPECT_EQ(redact_diagnostic_text_with_home(c.expected, home), c.expected) << c.what << " (second pass)";
  }
}

TEST(RedactDiagnosticText, OwnFoldersAndRecordNamesAreNotTokens) {
  const std::string home = "/home/u";
  // The folder name itself holds a run long enough to count as a token; it survives only because
  // the folder is registered as the application's own.
  const std::string data = "/home/u/.local/share/vd-" + alnum(40);
  // The trailing slash on the second folder is deliberate input: it is stripped before comparing,
  // so "/home/u/repo" itself counts as inside.
  const std::vector<std::string> own = {data, "/home/u/repo/"};
  // Made of token characters throughout and well over 40 bytes, so only the record marker inside
  // it keeps it from being redacted.
  const std::string record = "eurusd_m1_0123456789abcdef.tarvik-project.json.corrupt-1765900000000";
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
  };
  // The sibling case shows why a match must end at a separator: "/home/u/repository" starts with
  // "/home/u/repo" but is not inside it. Its text becomes "[USER_HOME]/repository/" plus 40
  // characters, 59 token characters in 63 bytes or 93%, and so is redacted whole.
  const Case cases[] = {
      {"path inside an own folder keeps its parts", data + "/diagnostics",
       "[USER_HOME]/.local/share/vd-" + alnum(40) + "/diagnostics"},
      {"own folder itself", "/home/u/repo", "[USER_HOME]/repo"},
      {"a sibling folder is not own", "/home/u/repository/" + alnum(40), "[REDACTED]"},
      {"outside home the path rule still keeps only the name", "/srv/" + alnum(40) + "/x.json", "[LOCAL_PATH]/x.json"},
      {"record name alone", record, record},
      {"record name in a sentence", "隔离文件: " + record + " (2 bytes)", "隔离文件: " + record + " (2 bytes)"},
      {"secrets in own paths still go by key", "/home/u/repo/x?password=hunter22", "[USER_HOME]/repo/x?password=[REDACTED]"},
      {"other long runs still go", "got " + alnum(40), "got [REDACTED]"},
  };
  for (const auto& c : cases) {
    const std::string once = redact_diagnostic_text_with_home(c.input, home, own);
    EXPECT_EQ(once, c.expected) << c.what;
    // The input now begins with "[USER_HOME]" and no longer matches the registered folder as
    // given. It is still recognised because the folder's own home-redacted spelling is compared as
    // well.
    EXPECT_EQ(redact_diagnostic_text_with_home(once, home, own), once) << c.what << " (second pass)";
  }
}

TEST(RedactDiagnosticText, TokenTest) {
  EXPECT_TRUE(looks_like_secret_token("  " + alnum(40) + "\n"));
  // 41 bytes in all, but a blank inside rules out a token whatever the length.
  EXPECT_FALSE(looks_like_secret_token(alnum(20) + " " + alnum(20)));
  EXPECT_FALSE(looks_like_secret_token("   "));
  // 4 + 12 = 16 bytes, the shortest length accepted with a known prefix.
  EXPECT_TRUE(looks_like_secret_token("AKID" + alnum(12)));
  // 90% token characters is enough, 89% is not.
  EXPECT_TRUE(looks_like_secret_token(alnum(36) + "!!!!"));
  // 36 of 40 gives exactly 90; 35 of 40 gives 87 after integer division.
  EXPECT_FALSE(looks_like_secret_token(alnum(35) + "!!!!!"));
}

TEST(RedactDiagnosticText, ReplaceIgnoringCase) {
  EXPECT_EQ(replace_ignore_ascii_case("aXbxc", "x", "--"), "a--b--c");
  // Matches do not overlap: the search resumes after each hit, so "aaaa" holds two hits, at 0 and
  // 2, and not a third at 1.
  EXPECT_EQ(replace_ignore_ascii_case("aaaa", "AA", "b"), "bb");
  // An empty needle returns the text unchanged; in the search loop it would match without ever
  // moving forward.
  EXPECT_EQ(replace_ignore_ascii_case("abc", "", "z"), "abc");
}

TEST(RedactDiagnosticValue, SecretMembersAndNearMisses) {
  // Values of several types sit under secret names to show that number, boolean, list, null and
  // object all turn into the same string. "keys" and "monkey" are the near misses: they contain
  // "key" without being equal to it.
  nlohmann::json v = nlohmann::json::parse(R"({
    "apiKey": "x", "refreshToken": 5, "hasApiKey": true, "Key": [1, 2], "userJwt": null,
    "keys": "k", "monkey": "m", "nested": {"Password": {"a": 1}, "note": "password=abcdefgh"},
    "list": ["C:\\a\\b.txt", 3, false]
  })");
  redact_diagnostic_value(std::nullopt, v);
  const nlohmann::json expected = nlohmann::json::parse(R"({
    "apiKey": "[REDACTED]", "refreshToken": "[REDACTED]", "hasApiKey": "[REDACTED]", "Key": "[REDACTED]",
    "userJwt": "[REDACTED]", "keys": "k", "monkey": "m",
    "nested": {"Password": "[REDACTED]", "note": "password=[REDACTED]"},
    "list": ["[LOCAL_PATH]/b.txt", 3, false]
  })");
  EXPECT_EQ(v, expected);

  // Covers the ordered_json overload and a name given for the top value itself; "credentials"
  // matches through the fragment "credential".
  nlohmann::ordered_json named = 42;
  redact_diagnostic_value("credentials", named);
  EXPECT_EQ(named, "[REDACTED]");
}

}  // namespace
}  // namespace vd::diagnostics

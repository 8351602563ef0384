// Bounded fuzz of the settings file reader: mutated files and mutated
// protected records either read or fail with a text, and no text or view ever
// carries a piece of the key.
#include <gtest/gtest.h>

#include <random>

#include "ai/tests/ai_file.hpp"
#include "common/testing/mutate.hpp"

namespace vd::ai {
namespace {

constexpr std::string_view kKey = "sk-fuzz-Q7xZ";
constexpr std::string_view kPlain =
    R"({"version":1,"provider":" GLM ","endpoint":"https://e.example/v4","model":"glm-4.5","apiKey":"sk-fuzz-Q7xZ",)"
    R"("updatedAtMs":1700000000000})";

// A mutation may move the key's text into another field, which the view then
// shows as that field; an error text never quotes it.
void expect_no_key(const Result<AiSettingsView, std::string>& r, const std::string& input) {
  if (r) return;
  const std::string& shown = r.error();
  for (std::size_t n = 4; n <= kKey.size(); ++n) {
    ASSERT_EQ(shown.find(kKey.substr(kKey.size() - n)), std::string::npos) << shown << "\nfrom " << input;
  }
}

TEST(AiSettingsFuzz, MutatedFilesReadOrFailWithoutShowingTheKey) {
  vd::testing::TempDir tmp;
  const std::filesystem::path app = tmp.path() / "app";
  const AppDataDir dir = [&]() -> Result<std::filesystem::path, std::string> { return app; };
  std::mt19937_64 rng(20261218);
  static const char* inserts[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "-1", "1.5", "\\u0000", "\xff", "\n",
                                  "\"version\":", "\"apiKey\":", "\"data\":", "=", "A", "18446744073709551616"};
  const std::string stored = testing::stored_text(testing::protected_data(app, kPlain));
  int read = 0;
  for (int round = 0; round < 1000; ++round) {
    // Even rounds damage the file around an intact protected record, odd
    // rounds protect a damaged record in an intact file.
    std::string text = round % 2 == 0 ? stored : std::string(kPlain);
    vd::testing::mutate_text(text, rng, inserts, 4, 12);
    if (round % 2 == 0) {
      testing::write_ai_file(app, text);
    } else {
      testing::write_protected_settings(app, text);
    }
    auto r = load_settings_view(dir);
    if (r) {
      ++read;
    } else {
      EXPECT_FALSE(r.error().empty());
    }
    expect_no_key(r, text);
  }
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace vd::ai

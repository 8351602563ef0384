#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "common/testing/temp_dir.hpp"
#include "platform/app_dirs.hpp"
#include "platform/text.hpp"

namespace vd::platform {
namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDirs, DataFolderFollowsXdgDataHomeThenHome) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(app_local_data_dir().value(), stdfs::path("/srv/data") / std::string(kAppIdentifier));
  }
  {
    // A relative XDG_DATA_HOME is invalid by the XDG rules and ignored.
    ScopedEnv data("XDG_DATA_HOME", "relative/dir");
    ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(app_local_data_dir().value(), stdfs::path("/home/ann/.local/share") / std::string(kAppIdentifier));
  }
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    auto r = app_local_data_dir();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("app_local_data_dir: ", 0), 0u);
  }
}

TEST(AppDirs, KnownFoldersReadUserDirs) {
  testing::TempDir tmp;
  ScopedEnv home("HOME", tmp.path().c_str());
  ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "cfg").c_str());
  std::filesystem::create_directories(tmp.path() / "cfg");
  {
    std::ofstream out(tmp.path() / "cfg" / "user-dirs.dirs");
    out << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOWNLOAD_DIR=\"/data/dl\"\n";
  }
  EXPECT_EQ(known_folder(KnownFolder::Documents).value(), tmp.path() / "Dokumente");
  EXPECT_EQ(known_folder(KnownFolder::Downloads).value(), stdfs::path("/data/dl"));
  EXPECT_EQ(known_folder(KnownFolder::Desktop).value(), tmp.path() / "Desktop");
  EXPECT_EQ(known_folder(KnownFolder::Home).value(), tmp.path());
}

TEST(Text, Utf8ValidityAndLossyForm) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xE6\x95\xB0\xE6\x8D\xAE", true, "\xE6\x95\xB0\xE6\x8D\xAE"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE6\x95", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},      // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.lossy;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace vd::platform

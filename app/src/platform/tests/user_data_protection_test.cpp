#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.hpp"
#include "platform/user_data_protection.hpp"

namespace vd::platform {
namespace {

namespace stdfs = std::filesystem;

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(UserDataProtection, SealedBytesOpenAgainOnlyWithTheSameUsersKey) {
  vd::testing::TempDir dir;
  const UserDataProtection mine(user_protection_key_file(dir.path() / "app"));
  auto sealed = mine.protect(bytes_of(R"({"apiKey":"sk-secret"})"));
  ASSERT_TRUE(sealed) << sealed.error();
  const std::string raw(sealed->begin(), sealed->end());
  EXPECT_EQ(raw.find("sk-secret"), std::string::npos);

  auto opened = mine.unprotect(*sealed);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->text(), R"({"apiKey":"sk-secret"})");

  // The key is private to the user; sealing twice gives different blobs.
  const stdfs::path key = user_protection_key_file(dir.path() / "app");
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(key.parent_path()), 0700u);
  EXPECT_EQ(stdfs::file_size(key), 32u);
  auto again = mine.protect(bytes_of(R"({"apiKey":"sk-secret"})"));
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed);

  // Another account's key (another folder) does not open it.
  const UserDataProtection other(user_protection_key_file(dir.path() / "other"));
  ASSERT_TRUE(other.protect(bytes_of("x")));
  auto foreign = other.unprotect(*sealed);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "Bad message (os error 74)");
}

TEST(UserDataProtection, DamagedOrForeignBlobsAreRefused) {
  vd::testing::TempDir dir;
  const UserDataProtection p(user_protection_key_file(dir.path()));
  auto sealed = p.protect(bytes_of("settings"));
  ASSERT_TRUE(sealed);
  std::vector<std::vector<unsigned char>> bad = {{}, {'V', 'D', 'P', '1'}};
  for (std::size_t i = 0; i < sealed->size(); i += 7) {  // header, nonce, body and tag
    auto flipped = *sealed;
    flipped[i] ^= 0x01;
    bad.push_back(std::move(flipped));
  }
  bad.emplace_back(sealed->begin(), sealed->end() - 1);  // cut tag
  auto longer = *sealed;
  longer.push_back(0);
  bad.push_back(std::move(longer));
  for (const auto& blob : bad) {
    auto r = p.unprotect(blob);
    ASSERT_FALSE(r) << blob.size();
    EXPECT_EQ(r.error(), "Bad message (os error 74)");
  }
}

TEST(UserDataProtection, OpeningNeedsAPrivateKeyFileAndNeverMakesOne) {
  vd::testing::TempDir dir;
  const stdfs::path key = user_protection_key_file(dir.path());
  const UserDataProtection p(key);
  auto missing = p.unprotect(bytes_of("anything"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "protection key " + key.string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(stdfs::exists(key));

  auto sealed = p.protect(bytes_of("settings"));
  ASSERT_TRUE(sealed);
  ::chmod(key.c_str(), 0644);
  auto shared = p.unprotect(*sealed);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error(),
            "protection key " + key.string() + ": open to other users: Operation not permitted (os error 1)");
  // Sealing does not silently replace a refused key either.
  EXPECT_FALSE(p.protect(bytes_of("settings")));

  ::chmod(key.c_str(), 0600);
  std::ofstream(key, std::ios::binary | std::ios::app) << "x";
  auto grown = p.unprotect(*sealed);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), "protection key " + key.string() + ": holds 33 bytes, not 32");
}

TEST(UserDataProtection, FirstUsesAtOnceAgreeOnOneKey) {
  vd::testing::TempDir dir;
  const UserDataProtection p(user_protection_key_file(dir.path()));
  constexpr int kThreads = 8;
  std::vector<std::vector<unsigned char>> blobs(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto r = p.protect(bytes_of("value " + std::to_string(i)));
      if (r) blobs[static_cast<std::size_t>(i)] = std::move(*r);
      if (!r) errors[static_cast<std::size_t>(i)] = r.error();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(errors[static_cast<std::size_t>(i)], "") << i;
    auto opened = p.unprotect(blobs[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(opened) << i << ": " << opened.error();
    EXPECT_EQ(opened->text(), "value " + std::to_string(i));
  }
  // No temporary key files stay behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(user_protection_key_file(dir.path()).parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace vd::platform

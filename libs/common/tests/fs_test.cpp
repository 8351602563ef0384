#include "common/fs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/testing/temp_dir.hpp"

namespace vd::fs {
namespace {

std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

TEST(MappedFile, EmptyFileMapsToEmptySpan) {
  testing::TempDir dir;
  auto f = File::create_truncate(dir / "empty");
  ASSERT_TRUE(f);
  f->close();
  auto m = MappedFile::open(dir / "empty");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->empty());
  EXPECT_EQ(m->bytes().size(), 0u);
}

TEST(MappedFile, MapsContentAndReportsMissingFiles) {
  testing::TempDir dir;
  {
    auto f = File::create_truncate(dir / "data");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(bytes_of("hello")));
  }
  auto m = MappedFile::open(dir / "data");
  ASSERT_TRUE(m);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->data()), m->size()), "hello");
  auto missing = MappedFile::open(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_NE(missing.error().text.find("(os error 2)"), std::string::npos);
}

TEST(BufferedWriter, LargeAndSmallWritesArriveInOrder) {
  testing::TempDir dir;
  std::string expected;
  {
    auto f = File::create_truncate(dir / "out");
    ASSERT_TRUE(f);
    BufferedWriter w(std::move(*f), 16);
    for (const char* piece : {"abc", "0123456789abcdefXYZ", "de", "fghijklmnopqrstu"}) {
      ASSERT_TRUE(w.write(bytes_of(piece)));
      expected += piece;
    }
    ASSERT_TRUE(w.flush());
  }
  auto back = read_file(dir / "out", 1024);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, expected);
  auto capped = read_file(dir / "out", 4);
  EXPECT_FALSE(capped);
}

TEST(FaultHook, InjectsErrorsPerOperation) {
  testing::TempDir dir;
  ScopedFaultHook hook([](FileOp op, const stdfs::path&) { return op == FileOp::Sync ? EIO : 0; });
  auto f = File::create_truncate(dir / "x");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_all(bytes_of("x")));
  auto s = f->sync();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, EIO);
}

}  // namespace
}  // namespace vd::fs

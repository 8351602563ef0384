// The reply bytes of the analysis commands: one gzip member with a fixed
// header that inflates back to the text, and the mode check in front of it.
#include "wave/commands/transport.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace vd::wave_commands {
namespace {

std::string gunzip(const std::string& bytes) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out;
  char buf[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);  // one member, nothing after it
  inflateEnd(&z);
  return out;
}

TEST(WaveTransport, OneGzipMemberWithTheFixedHeader) {
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) big += R"({"id":"candidate:)" + std::to_string(i * 7919) + R"(","score":87.34},)";
  for (const std::string& text : {std::string(R"({"schemaVersion":1,"primary":null})"), std::string(), big}) {
    SCOPED_TRACE(text.size());
    auto bytes = encode_transport(text);
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), 10u);
    EXPECT_EQ(bytes->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
    EXPECT_EQ(gunzip(*bytes), text);
    EXPECT_EQ(*encode_transport(text), *bytes);  // the same text, the same bytes
  }
}

// One pass of zlib over the text at level 1 with the same header: what a
// reply of a large document is measured against.
std::string one_pass(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Large documents are compressed in pieces: every length around the piece
// boundaries still inflates to the text as one member with the fixed header
// and a right trailer, the same text gives the same bytes, and the bytes are
// hardly more than one pass gives.
TEST(WaveTransport, LargeDocumentsInflateWholeAndCompressLikeOnePass) {
  constexpr std::size_t kPiece = 256 * 1024;
  std::string source;
  for (int i = 0; source.size() < 5 * kPiece; ++i) {
    source += R"({"pivotId":"pivot:lower:)" + std::to_string(1'700'000'000'000LL + i * 60'000LL) +
              R"(:H","price":)" + std::to_string(1.1 + (i % 977) * 0.0001) + R"(,"provisional":false},)";
  }
  for (const std::size_t size : {2 * kPiece - 1, 2 * kPiece, 2 * kPiece + 1, 3 * kPiece, 5 * kPiece - 7}) {
    SCOPED_TRACE(size);
    const std::string text = source.substr(0, size);
    auto bytes = encode_transport(text);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
    EXPECT_EQ(gunzip(*bytes), text);
    EXPECT_EQ(*encode_transport(text), *bytes);
    EXPECT_LE(bytes->size(), one_pass(text).size() * 101 / 100);
  }
}

TEST(WaveTransport, PayloadOfTheOtherModeIsAnInternalError) {
  const auto mismatch = analysis_reply_bytes(PayloadMode::Analysis, PayloadMode::Constrained, "{}");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), wave_session::WaveCommandError::make(wave_session::WaveErrorCode::InternalError,
                                                                   wave_session::WaveErrorHandling::Report,
                                                                   "wave cache payload mode mismatch"));
  EXPECT_FALSE(analysis_reply_bytes(PayloadMode::Constrained, PayloadMode::Analysis, "{}"));
  const auto same = analysis_reply_bytes(PayloadMode::Constrained, PayloadMode::Constrained, "{}");
  ASSERT_TRUE(same);
  EXPECT_EQ(gunzip(*same), "{}");
}

}  // namespace
}  // namespace vd::wave_commands

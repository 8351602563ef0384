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

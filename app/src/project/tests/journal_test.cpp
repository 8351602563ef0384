/*
 * Pins the limits on journal screenshots and the strict base64 decoder by comparing exact outcome
 * texts. Journals are built as JSON values, wrapped in a minimal project state by check, and
 * reduced by error_of to "ok" or the error message. The data URLs come from a local encoder, so
 * valid input does not depend on the decoder being tested. Several cases break more than one rule
 * at once, which also fixes the order in which the rules are applied.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "project/journal.hpp"
#include "project/record.hpp"

namespace vd::project {
namespace {

using Json = nlohmann::json;

// Standard padded encoder: three bytes become one 24-bit number that is cut into four 6-bit
// indexes. "ABC" gives 0x414243, whose top six bits are 16, or 'Q', and the whole result is
// "QUJD". One leftover byte ends in "==", two end in "=".
std::string base64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char matter for bytes such as 0x89: where char is signed, they would
    // sign-extend and push the index past the end of the alphabet.
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], a[n & 63]};
  }
  if (bytes.size() - i == 1) {
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {a[n >> 18], a[(n >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], '='};
  }
  return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// Yields a URL whose payload decodes to exactly decoded_bytes bytes. resize cuts as well as pads,
// so a size below 8 would lose part of the PNG signature.
std::string png_url(std::size_t decoded_bytes) {
  std::string bytes = kPng;
  bytes.resize(decoded_bytes, 'x');
  return "data:image/png;base64," + base64(bytes);
}

Status check(Json journal) {
  ProjectDiskState s{.tickbin_path = "x"};
  s.ui.journal = OpaqueJson(std::move(journal));
  return validate_journal_screenshots(s);
}

std::string error_of(Json journal) {
  auto r = check(std::move(journal));
  return r ? "ok" : r.error();
}

TEST(JournalLimits, EntryCountAndKind) {
  EXPECT_EQ(error_of(Json::array()), "ok");
  EXPECT_EQ(error_of(Json(std::vector<Json>(2000, Json(1)))), "ok");
  // One entry above the limit. The entries are plain numbers, so this shows that entries count
  // whatever their kind.
  EXPECT_EQ(error_of(Json(std::vector<Json>(2001, Json(1)))),
            "PROJECT.JOURNAL_TOO_LARGE: 2001 entries; maximum is 2000");
  for (Json bad : {Json(nullptr), Json::object()}) {
    EXPECT_EQ(error_of(bad), "PROJECT.JOURNAL_INVALID: project journal must be an array");
  }
  // Entries that are not objects, lack the key or hold null in it are accepted. The key is matched
  // by case, so "Screenshot" with a number is ignored, while the same number under "screenshot" is
  // refused below.
  EXPECT_EQ(error_of(Json::array({1, "s", Json::object(), {{"screenshot", nullptr}}, {{"Screenshot", 5}}})), "ok");
  EXPECT_EQ(error_of(Json::array({{{"screenshot", 5}}})),
            "PROJECT.SCREENSHOT_INVALID: screenshot must be a data URL string");
}

TEST(JournalLimits, ScreenshotCountSizeAndTotal) {
  Json j = Json::array();
  for (int i = 0; i < 200; ++i) j.push_back({{"screenshot", png_url(8)}});
  EXPECT_EQ(error_of(j), "ok");
  j.push_back({{"screenshot", "not even a data url"}});  // counted before its content is looked at
  EXPECT_EQ(error_of(j), "PROJECT.SCREENSHOT_COUNT: more than 200 screenshots");

  // The PNG header leaves no valid base64 payload of exactly 2,000,000 bytes of
  // URL: the largest valid one is 1,999,998 bytes; at 2,000,000 the size rule
  // passes and the payload's length fails; one byte more fails the size rule.
  const std::string header = "data:image/png;base64,";
  // The header takes 22 bytes, leaving 1,999,978; whole groups of four give 499,994 * 3 =
  // 1,499,982 bytes to encode. That is a multiple of three, so the URL carries no '=' and
  // characters can be appended to it directly.
  const std::string largest = png_url((2'000'000 - header.size()) / 4 * 3);
  ASSERT_EQ(largest.size(), 1'999'998u);
  EXPECT_EQ(error_of(Json::array({{{"screenshot", largest}}})), "ok");
  EXPECT_EQ(error_of(Json::array({{{"screenshot", largest + "AA"}}})),
            "PROJECT.SCREENSHOT_BASE64: Invalid padding");
  EXPECT_EQ(error_of(Json::array({{{"screenshot", largest + "AAA"}}})),
            "PROJECT.SCREENSHOT_TOO_LARGE: screenshot data URL exceeds 2000000 bytes");

  // Twelve screenshots of 1,400,000 decoded bytes: the twelfth crosses 16 MiB.
  Json big = Json::array();
  // Eleven make 15,400,000 bytes and twelve 16,800,000, against a limit of 16,777,216. Each URL is
  // 1,866,690 bytes long, so the limit on a single URL does not interfere.
  for (int i = 0; i < 11; ++i) big.push_back({{"screenshot", png_url(1'400'000)}});
  EXPECT_EQ(error_of(big), "ok");
  big.push_back({{"screenshot", png_url(1'400'000)}});
  EXPECT_EQ(error_of(big), "PROJECT.SCREENSHOT_TOTAL_SIZE: decoded screenshots exceed 16777216 bytes");
  // Exactly 16 MiB in total passes.
  Json exact = Json::array();
  for (int i = 0; i < 16; ++i) exact.push_back({{"screenshot", png_url(1'048'576)}});
  EXPECT_EQ(error_of(exact), "ok");
}

TEST(JournalLimits, HeaderPayloadAndImageBytes) {
  const std::string jpeg = "\xFF\xD8\xFFjpeg";
  const std::string webp = std::string("RIFF") + "\x01\x02\x03\x04" + "WEBPVP8 ";
  // A URL without a comma is refused as no base64 data URL, while one with a comma but a different
  // header is a type error, and that header is matched by case. The GIF case carries PNG bytes and
  // still fails on type. An empty payload is valid base64 and fails only on its image bytes. For
  // WebP, the text at offset 8 is needed in full besides "RIFF", so eleven bytes or "WEBQ" do not
  // pass.
  const std::pair<std::string, std::string> cases[] = {
      {"data:image/jpg;base64," + base64(jpeg), "ok"},
      {"data:image/jpeg;base64," + base64(jpeg), "ok"},
      {"data:image/webp;base64," + base64(webp), "ok"},
      {"data:image/png;base64," + base64(kPng.substr(0, 8)), "ok"},
      {"data:image/png;base64", "PROJECT.SCREENSHOT_INVALID: screenshot must be a base64 data URL"},
      {"data:image/PNG;base64," + base64(kPng), "PROJECT.SCREENSHOT_TYPE: only PNG, JPEG, and WebP screenshots are allowed"},
      {"data:image/gif;base64," + base64(kPng), "PROJECT.SCREENSHOT_TYPE: only PNG, JPEG, and WebP screenshots are allowed"},
      {"data:image/png," + base64(kPng), "PROJECT.SCREENSHOT_TYPE: only PNG, JPEG, and WebP screenshots are allowed"},
      {"data:image/png;base64,", "PROJECT.SCREENSHOT_MAGIC: screenshot bytes do not match its MIME type"},
      {"data:image/png;base64," + base64(kPng.substr(0, 7)), "PROJECT.SCREENSHOT_MAGIC: screenshot bytes do not match its MIME type"},
      {"data:image/png;base64," + base64(jpeg), "PROJECT.SCREENSHOT_MAGIC: screenshot bytes do not match its MIME type"},
      {"data:image/webp;base64," + base64(webp.substr(0, 11)), "PROJECT.SCREENSHOT_MAGIC: screenshot bytes do not match its MIME type"},
      {"data:image/webp;base64," + base64("RIFF1234WEBQ"), "PROJECT.SCREENSHOT_MAGIC: screenshot bytes do not match its MIME type"},
      {"data:image/png;base64,iVBO\nRw0KGgo=", "PROJECT.SCREENSHOT_BASE64: Invalid symbol 10, offset 4."},
      {"data:image/png;base64,QQ", "PROJECT.SCREENSHOT_BASE64: Invalid padding"},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(error_of(Json::array({{{"screenshot", url}}})), expected) << url;
  }
}

TEST(Base64Strict, DecoderTexts) {
  // "QUJD\n" and "QUJD=" have five characters like "QUJDR", yet report the bad symbol instead of
  // the length. '=' is refused where fewer than two symbols of its group precede it. Unused bits
  // must be zero: 'R' is 17, binary 010001, and in "QR==" its low four bits are left over and not
  // zero. In "QUI=", 'I' is 8 and its two spare bits are zero, so it passes, while 'J', 9, does
  // not.
  const std::pair<std::string, std::string> errors[] = {
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QU JD", "Invalid symbol 32, offset 2."},
      {"QUJDR", "Invalid input length: 5"},
      {"QUJD=", "Invalid symbol 61, offset 4."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUI=", "ok"},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"QUJD====", "Invalid symbol 61, offset 4."},
      {"", "ok"},
  };
  for (const auto& [in, expected] : errors) {
    auto r = decode_base64_strict(in);
    EXPECT_EQ(r ? std::string("ok") : r.error(), expected) << in;
  }
  auto abc = decode_base64_strict("QUJD");
  // Stops the test here on failure, since the next line dereferences the result. The table above
  // checks only outcome texts; this case checks the decoded bytes.
  ASSERT_TRUE(abc);
  EXPECT_EQ(std::string(abc->begin(), abc->end()), "ABC");
}

}  // namespace
}  // namespace vd::project

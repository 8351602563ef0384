#include "project/journal.hpp"

#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "project/record.hpp"

namespace vd::project {
namespace {

constexpr unsigned char kInvalid = 0xFF;

constexpr std::array<unsigned char, 256> make_table() {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = kInvalid;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

enum class ImageType { Png, Jpeg, Webp };

}  // namespace

Result<std::vector<unsigned char>, std::string> decode_base64_strict(std::string_view in) {
  const std::size_t rem = in.size() % 4;
  // A lone trailing byte that is not base64 (a line feed, say) is named first.
  if (rem == 1) {
    const auto last = static_cast<unsigned char>(in.back());
    if (last != '=' && kTable[last] == kInvalid) return unexpected(invalid_symbol(in.size() - 1, last));
  }
  // Every complete quad but the last (which may carry padding).
  const std::size_t body = rem == 0 ? (in.size() >= 4 ? in.size() - 4 : 0) : in.size() - rem;
  std::vector<unsigned char> out;
  out.reserve(in.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      const unsigned char v = kTable[b];
      if (v == kInvalid) return unexpected(invalid_symbol(i + k, b));
      quad = (quad << 6) | v;
    }
    out.push_back(static_cast<unsigned char>(quad >> 16));
    out.push_back(static_cast<unsigned char>(quad >> 8));
    out.push_back(static_cast<unsigned char>(quad));
  }
  // The final 1 to 4 bytes.
  std::size_t morsels = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  unsigned char last_symbol = 0;
  std::array<unsigned char, 4> m{};
  for (std::size_t k = 0; body + k < in.size(); ++k) {
    const auto b = static_cast<unsigned char>(in[body + k]);
    if (b == '=') {
      if (k < 2) return unexpected(invalid_symbol(body + k, b));
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    if (padding > 0) return unexpected(invalid_symbol(body + first_pad, '='));
    last_symbol = b;
    const unsigned char v = kTable[b];
    if (v == kInvalid) return unexpected(invalid_symbol(body + k, b));
    m[morsels++] = v;
  }
  if (!in.empty() && morsels < 2) return unexpected("Invalid input length: " + std::to_string(body + morsels));
  if ((padding + morsels) % 4 != 0) return unexpected(std::string("Invalid padding"));
  const std::size_t bytes = morsels * 6 / 8;
  const std::uint32_t bits = (std::uint32_t{m[0]} << 26) | (std::uint32_t{m[1]} << 20) | (std::uint32_t{m[2]} << 14) |
                             (std::uint32_t{m[3]} << 8);
  const std::uint32_t mask = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
  if (morsels > 0 && (bits & mask) != 0) {
    return unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                      std::to_string(body + morsels - 1) + ".");
  }
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<unsigned char>(bits >> (24 - 8 * k)));
  return out;
}

Status validate_journal_screenshots(const ProjectDiskState& record) {
  const nlohmann::json& journal = record.ui.journal.value();
  if (!journal.is_array()) {
    return unexpected(std::string("PROJECT.JOURNAL_INVALID: project journal must be an array"));
  }
  if (journal.size() > kMaxJournalEntries) {
    return unexpected("PROJECT.JOURNAL_TOO_LARGE: " + std::to_string(journal.size()) + " entries; maximum is " +
                      std::to_string(kMaxJournalEntries));
  }
  std::size_t count = 0;
  std::size_t total = 0;
  for (const auto& entry : journal) {
    if (!entry.is_object()) continue;
    auto it = entry.find("screenshot");
    if (it == entry.end() || it->is_null()) continue;
    if (!it->is_string()) {
      return unexpected(std::string("PROJECT.SCREENSHOT_INVALID: screenshot must be a data URL string"));
    }
    if (++count > kMaxScreenshots) {
      return unexpected("PROJECT.SCREENSHOT_COUNT: more than " + std::to_string(kMaxScreenshots) + " screenshots");
    }
    const std::string& url = it->get_ref<const std::string&>();
    if (url.size() > kMaxScreenshotUrlBytes) {
      return unexpected("PROJECT.SCREENSHOT_TOO_LARGE: screenshot data URL exceeds " +
                        std::to_string(kMaxScreenshotUrlBytes) + " bytes");
    }
    const auto comma = url.find(',');
    if (comma == std::string::npos) {
      return unexpected(std::string("PROJECT.SCREENSHOT_INVALID: screenshot must be a base64 data URL"));
    }
    const std::string_view header(url.data(), comma);
    ImageType type{};
    if (header == "data:image/png;base64") {
      type = ImageType::Png;
    } else if (header == "data:image/jpg;base64" || header == "data:image/jpeg;base64") {
      type = ImageType::Jpeg;
    } else if (header == "data:image/webp;base64") {
      type = ImageType::Webp;
    } else {
      return unexpected(std::string("PROJECT.SCREENSHOT_TYPE: only PNG, JPEG, and WebP screenshots are allowed"));
    }
    auto bytes = decode_base64_strict(std::string_view(url).substr(comma + 1));
    if (!bytes) return unexpected("PROJECT.SCREENSHOT_BASE64: " + bytes.error());
    const auto& b = *bytes;
    bool magic = false;
    switch (type) {
      case ImageType::Png:
        magic = b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
        break;
      case ImageType::Jpeg:
        magic = b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
        break;
      case ImageType::Webp:
        magic = b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0;
        break;
    }
    if (!magic) return unexpected(std::string("PROJECT.SCREENSHOT_MAGIC: screenshot bytes do not match its MIME type"));
    total += b.size();
    if (total > kMaxScreenshotTotalBytes) {
      return unexpected("PROJECT.SCREENSHOT_TOTAL_SIZE: decoded screenshots exceed " +
                        std::to_string(kMaxScreenshotTotalBytes) + " bytes");
    }
  }
  return {};
}

}  // namespace vd::project

#include "project/journal.hpp"

#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "project/record.hpp"

namespace vd::project {
namespace {

enum class ImageType { Png, Jpeg, Webp };

}  // namespace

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

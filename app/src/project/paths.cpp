#include "project/paths.hpp"

#include <cstdio>

#include "project_json/json_writer.hpp"

namespace vd::project {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Decodes one UTF-8 scalar at `i` (advancing it); an invalid byte counts as
// one character that is neither kept nor white space.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  const int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (n == 0 || i + static_cast<std::size_t>(n) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(n) + 1;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::filesystem::path projects_folder(const std::filesystem::path& app_data_dir) { return app_data_dir / "projects"; }

std::uint64_t path_hash(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::optional<std::string_view> last_component(std::string_view path) {
  std::size_t end = path.size();
  while (true) {
    while (end > 0 && is_separator(path[end - 1])) --end;
    if (end == 0) return std::nullopt;
    std::size_t start = end;
    while (start > 0 && !is_separator(path[start - 1])) --start;
    const std::string_view part = path.substr(start, end - start);
    if (part == ".") {
      end = start;
      continue;
    }
    if (part == "..") return std::nullopt;
    return part;
  }
}

std::string_view file_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string sanitize_file_name(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_scalar(text, i);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == '.' || is_unicode_space(c)) {
      out.push_back('_');
    }
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "data";
  const auto last = out.find_last_not_of('_');
  out = out.substr(first, last - first + 1);
  if (out.size() > 48) out.resize(48);  // every kept character is one byte
  return out;
}

std::filesystem::path project_file_path_for(const std::filesystem::path& app_data_dir, std::string_view data_path) {
  std::string stem = "project";
  if (auto name = last_component(data_path)) {
    const std::string_view s = file_stem(*name);
    if (is_valid_utf8(s)) stem.assign(s);
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(path_hash(data_path)));
  return projects_folder(app_data_dir) / (sanitize_file_name(stem) + "_" + hex + std::string(kProjectFileSuffix));
}

Result<std::filesystem::path, std::string> resolve_project_file_path(const std::filesystem::path& app_data_dir,
                                                                     std::string_view supplied) {
  auto name = last_component(supplied);
  // A NUL would end the name early in the operating system's calls.
  if (!name || !is_valid_utf8(*name) || name->find('\0') != std::string_view::npos) {
    return unexpected(std::string("invalid project file path"));
  }
  if (!name->ends_with(kProjectFileSuffix)) return unexpected(std::string("invalid project file extension"));
  return projects_folder(app_data_dir) / std::string(*name);
}

}  // namespace vd::project

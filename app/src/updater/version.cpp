#include "updater/version.hpp"

#include "platform/text.hpp"

namespace vd::updater {

Result<update_helper::SemVer, std::string> parse_update_version(std::string_view text) {
  std::string_view v = platform::trim_unicode_whitespace(text);
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  auto parsed = update_helper::parse_semver(v);
  if (!parsed) return unexpected("UPDATE.VERSION_INVALID: " + std::string(text) + ": " + parsed.error());
  return parsed;
}

Result<std::strong_ordering, std::string> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_update_version(a);
  if (!va) return unexpected(std::move(va).error());
  auto vb = parse_update_version(b);
  if (!vb) return unexpected(std::move(vb).error());
  return update_helper::semver_precedence(*va, *vb);
}

Status require_newer_version(std::string_view target, std::string_view current) {
  auto order = compare_versions(target, current);
  if (order && *order > 0) return {};
  return unexpected("UPDATE.VERSION_NOT_NEWER: target version " + std::string(target) +
                    " must be newer than current version " + std::string(current));
}

}  // namespace vd::updater

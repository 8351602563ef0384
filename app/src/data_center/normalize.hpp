// Cleaning rules for data-center records. Every operation is pure and never
// fails: a bad value becomes absent, a bad entry is dropped, and the caller
// decides whether that is an error. After cleaning a product has a canonical
// symbol, trimmed and bounded texts, upper-case digests, bundle paths that
// stay relative and name a ".qxpack", and chunk id lists without duplicates.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_center/records.hpp"

namespace vd::data_center {

inline constexpr std::string_view kDefaultGroup = "默认";

// Unicode White_Space removed at both ends (UTF-8).
std::string_view trim(std::string_view text);
// The first `n` characters (Unicode scalar values) of `text`.
std::string_view cut_chars(std::string_view text, std::size_t n);
// Trimmed and cut; absent when empty.
std::optional<std::string> bounded_text(const std::optional<std::string>& text, std::size_t n);

// Trimmed, only ASCII letters, digits and "#-./_" kept, upper-cased; 1 to 32 bytes.
std::optional<std::string> normalize_symbol(std::string_view text);
// 64 upper-case hexadecimal digits, blanks and "-" removed.
std::optional<std::string> normalize_sha256(std::string_view text);
// A relative "/"-separated path ending in ".qxpack", without "..", ":", "?", "#".
std::optional<std::string> normalize_qxpack_rel_path(std::string_view text);

std::optional<DataCenterProduct> normalize_product(DataCenterProduct product);
std::optional<DataCenterFullPackage> normalize_full_package(DataCenterFullPackage package);
std::optional<DataCenterYearPackage> normalize_year_package(DataCenterYearPackage package);
// One package per year (the last one listed wins), in ascending year order.
std::vector<DataCenterYearPackage> normalize_year_packages(std::vector<DataCenterYearPackage> packages);
std::vector<std::string> normalize_chunk_ids(const std::vector<std::string>& ids);
std::optional<DataCoverageMeta> normalize_coverage(DataCoverageMeta coverage);

// Any text as one safe file-name component: never empty, never "." or "..".
std::string sanitize_file_component(std::string_view text);

// ASCII lower-case / upper-case copies.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Whether `s` ends with `suffix` (given in lower case), ignoring ASCII case.
bool ends_with_ci(std::string_view s, std::string_view suffix);

}  // namespace vd::data_center

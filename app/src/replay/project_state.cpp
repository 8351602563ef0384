#include "replay/project_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/atomic_file.hpp"
#include "common/fs.hpp"
#include "common/time.hpp"
#include "project/journal.hpp"
#include "project/paths.hpp"

namespace vd::replay {
namespace {

constexpr std::string_view kConstraintsText = "wave project constraints exceed supported limits";
constexpr std::string_view kTeachingText = "wave project teaching/checkpoints exceed supported limits";
constexpr std::uint64_t kTwoPow53 = 9'007'199'254'740'992ULL;

bool is_unicode_space_edge(std::string_view s) {
  // ASCII white space and the common Unicode spaces that a trim removes.
  auto ascii = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  if (s.empty()) return false;
  if (ascii(static_cast<unsigned char>(s.front())) || ascii(static_cast<unsigned char>(s.back()))) return true;
  static constexpr std::string_view kSpaces[] = {"\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                                 "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009",
                                                 "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
                                                 "\u0085"};
  for (std::string_view sp : kSpaces) {
    if (s.starts_with(sp) || s.ends_with(sp)) return true;
  }
  return false;
}

bool valid_id(std::string_view s, std::size_t max) { return !s.empty() && s.size() <= max && !is_unicode_space_edge(s); }

bool valid_id_list(const std::vector<std::string>& ids, std::size_t max_count) {
  if (ids.size() > max_count) return false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!valid_id(ids[i], 128)) return false;
    for (std::size_t k = 0; k < i; ++k) {
      if (ids[k] == ids[i]) return false;
    }
  }
  return true;
}

bool teaching_ok(const project::WaveTeaching& t) {
  if (t.version != 1 || t.revision >= kTwoPow53 || t.attempts.size() > 64) return false;
  for (std::size_t i = 0; i < t.attempts.size(); ++i) {
    const project::TeachingAttempt& a = t.attempts[i];
    if (!valid_id(a.id, 128)) return false;
    if (a.started_at_ms >= kTwoPow53 || a.completed_at_ms >= kTwoPow53 || a.completed_at_ms < a.started_at_ms ||
        a.cursor_index >= kTwoPow53) {
      return false;
    }
    const auto& s = a.scores;
    for (std::uint8_t v : {s.rule_validity, s.structure, s.fibonacci, s.timing, s.degree, s.risk, s.alternatives}) {
      if (v > 100) return false;
    }
    if (!valid_id_list(a.matched_candidate_ids, 5) || !valid_id_list(a.feedback_rule_ids, 16)) return false;
    if (a.checkpoint_id && !valid_id(*a.checkpoint_id, 128)) return false;
    if (a.evaluation_fingerprint && !valid_id(*a.evaluation_fingerprint, 256)) return false;
    for (std::size_t k = 0; k < i; ++k) {
      if (t.attempts[k].id == a.id) return false;
    }
  }
  return true;
}

std::string two_digits(unsigned v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); }

std::string utc_stamp(std::uint64_t ms) {
  const auto secs = static_cast<std::int64_t>(ms / 1000);
  const std::int64_t days = secs / 86400;
  const std::int64_t rest = secs % 86400;
  const CivilDate d = civil_from_days(days);
  return std::to_string(d.year) + two_digits(d.month) + two_digits(d.day) + "-" +
         two_digits(static_cast<unsigned>(rest / 3600)) + two_digits(static_cast<unsigned>(rest / 60 % 60)) +
         two_digits(static_cast<unsigned>(rest % 60));
}

}  // namespace

Status check_wave_settings(const project::WaveProjectSettings& wave) {
  if (wave.preserved) {
    // A value kept verbatim is only measured.
    const std::string text = wave.preserved->value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > kMaxWaveSettingsBytes) return unexpected(std::string("wave project settings exceed 64 KiB"));
    return {};
  }
  static constexpr std::string_view kRulesets[] = {"classic-v1", "classic-v2", "classic-v3", "classic-v4",
                                                   "classic-v5"};
  const bool known_ruleset = std::find(std::begin(kRulesets), std::end(kRulesets), wave.ruleset) != std::end(kRulesets);
  if (wave.constraints.version != 1 || wave.constraints.items.size() > 32 || !known_ruleset) {
    return unexpected(std::string(kConstraintsText));
  }
  if (!teaching_ok(wave.teaching)) return unexpected(std::string(kTeachingText));
  project::JsonWriter w(project::JsonLayout::Compact);
  project::serialize_wave_settings(w, wave);
  auto text = std::move(w).finish();
  if (!text) return unexpected(std::string("wave project settings cannot be serialized"));
  if (text->size() > kMaxWaveSettingsBytes) return unexpected(std::string("wave project settings exceed 64 KiB"));
  return {};
}

Status save_project_state(const std::filesystem::path& app_data_dir, const project::ProjectDiskState& record,
                          const std::optional<std::filesystem::path>& record_path) {
  VD_TRY(project::validate_journal_screenshots(record));
  std::filesystem::path target;
  if (record_path) {
    auto resolved = project::resolve_project_file_path(app_data_dir, record_path->string());
    if (!resolved) return unexpected(std::move(resolved).error());
    target = std::move(resolved).value();
  } else {
    target = project::project_file_path_for(app_data_dir, record.tickbin_path);
  }
  auto text = record.serialize(project::JsonLayout::Pretty);
  if (!text) return unexpected("serialize: " + text.error());
  if (text->size() > kMaxProjectStateBytes) {
    return unexpected("PROJECT.STATE_TOO_LARGE: serialized project JSON is " + std::to_string(text->size()) +
                      " bytes; maximum is " + std::to_string(kMaxProjectStateBytes));
  }
  return atomic_write(target, std::move(text).value());
}

Result<std::optional<std::filesystem::path>, std::string> archive_project_record(const std::filesystem::path& record) {
  if (!fs::exists(record)) return std::optional<std::filesystem::path>{};
  std::string name = record.filename().string();
  const std::string_view suffix = project::kProjectFileSuffix;
  std::string stem = name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size()) : name;
  const std::string base = stem + "_archived-" + utc_stamp(now_ms());
  for (int n = 0; n < 1000; ++n) {
    const std::filesystem::path target =
        record.parent_path() / (base + (n == 0 ? std::string() : "-" + std::to_string(n)) + std::string(suffix));
    if (fs::exists(target)) continue;
    // A hard link never replaces an existing name, and the record keeps its
    // name until the save's own crash-safe replace: no moment without it.
    std::error_code ec;
    std::filesystem::create_hard_link(record, target, ec);
    if (ec == std::errc::file_exists) continue;
    if (ec) {
      // File systems without hard links: a durable copy instead.
      auto bytes = fs::read_file(record, kMaxProjectStateBytes * 2);
      if (!bytes) return unexpected("archive " + record.string() + ": " + bytes.error().text);
      VD_TRY(atomic_write(target, std::move(bytes).value()));
      return std::optional<std::filesystem::path>(target);
    }
    (void)fs::sync_directory(fs::parent_or_dot(record));
    return std::optional<std::filesystem::path>(target);
  }
  return unexpected("archive " + record.string() + ": no free archive name");
}

bool record_has_progress(const project::ProjectDiskState& record) {
  const auto& journal = record.ui.journal.value();
  return record.cursor > 0 || !record.trade_log.empty() || (journal.is_array() && !journal.empty());
}

}  // namespace vd::replay

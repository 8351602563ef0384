#include "project/load.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/time.hpp"
#include "project/journal.hpp"
#include "project/paths.hpp"

namespace vd::project {
namespace {

constexpr std::string_view kLogTarget = "tarvik_lib::commands";

// The size of a file, or its operating-system error.
fs::IoResult<std::uint64_t> record_file_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(fs::IoError::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// Keeps ASCII letters, digits, "-", "." and "_", turns every other character
// into "_", trims "_" at both ends, keeps 120 characters; "data" when empty.
// This is the rule of names derived from downloaded products.
std::string download_file_component(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    out.push_back(keep ? static_cast<char>(c) : '_');
    i += std::min(len, text.size() - i);
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "data";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  if (out.size() > 120) out.resize(120);
  return out;
}

}  // namespace

Result<ProjectDiskState, LoadError> load_project_file(const std::filesystem::path& path) {
  auto size = record_file_size(path);
  if (!size) return unexpected(LoadError{LoadFailure::Io, "project state metadata " + path.string() + ": " + size.error().text});
  if (*size > kMaxProjectRecordBytes) {
    return unexpected(LoadError{LoadFailure::Unreadable, "PROJECT.STATE_TOO_LARGE: project JSON is " +
                                                             std::to_string(*size) + " bytes; maximum is " +
                                                             std::to_string(kMaxProjectRecordBytes)});
  }
  auto bytes = fs::read_file(path, kMaxProjectRecordBytes);
  if (!bytes) {
    // A file that grew past the limit since its size was read is still too large.
    const bool grew = bytes.error().code == EFBIG;
    return unexpected(LoadError{grew ? LoadFailure::Unreadable : LoadFailure::Io,
                                grew ? "PROJECT.STATE_TOO_LARGE: project JSON is over " +
                                           std::to_string(kMaxProjectRecordBytes) + " bytes; maximum is " +
                                           std::to_string(kMaxProjectRecordBytes)
                                     : "read project state " + path.string() + ": " + bytes.error().text});
  }
  auto record = ProjectDiskState::deserialize(*bytes);
  if (!record) {
    return unexpected(
        LoadError{LoadFailure::Unreadable, "parse project state " + path.string() + ": " + record.error().display()});
  }
  if (auto valid = validate_journal_screenshots(*record); !valid) {
    return unexpected(LoadError{LoadFailure::Unreadable, std::move(valid).error()});
  }
  if (record->version > kProjectRecordVersion) {
    return unexpected(LoadError{LoadFailure::Newer, "PROJECT.VERSION_UNSUPPORTED: project state " + path.string() +
                                                        " has version " + std::to_string(record->version) +
                                                        "; this program reads version " +
                                                        std::to_string(kProjectRecordVersion)});
  }
  return std::move(*record);
}

Result<ProjectDiskState, std::string> load_project_state(const std::filesystem::path& path) {
  auto r = load_project_file(path);
  if (!r) return unexpected(std::move(r.error().text));
  return std::move(*r);
}

ProjectDiskState default_project_state(const FreshRecordSettings& settings, std::string_view data_path) {
  ProjectDiskState s;
  s.version = kProjectRecordVersion;
  s.tickbin_path.assign(data_path);
  s.account_settings.initial_balance = settings.default_initial_balance;
  s.account_settings.position_mode = settings.default_position_mode;
  s.account_settings.cost_model = CostModel{};
  s.ui.granularity = settings.default_granularity;
  s.ui.risk = OpaqueJson(nlohmann::json{{"soundEnabled", settings.sound_enabled}});
  return s;
}

Result<ProjectDiskState, std::string> load_or_create_project_state(const std::filesystem::path& app_data_dir,
                                                                   std::string_view data_path,
                                                                   const FreshRecordSettings& settings) {
  const std::filesystem::path record_path = project_file_path_for(app_data_dir, data_path);
  if (auto size = record_file_size(record_path); !size) {
    if (size.error().code == ENOENT || size.error().code == ENOTDIR) return default_project_state(settings, data_path);
    return unexpected("project state metadata " + record_path.string() + ": " + size.error().text);
  }
  auto loaded = load_project_file(record_path);
  if (loaded) return std::move(*loaded);
  if (loaded.error().kind != LoadFailure::Unreadable) return unexpected(std::move(loaded.error().text));

  const std::string& why = loaded.error().text;
  const std::filesystem::path quarantine = atomic_temp_path(record_path, "corrupt");
  if (auto moved = fs::rename_replace(record_path, quarantine); !moved) {
    return unexpected("project state " + record_path.string() + " is unreadable and could not be moved aside: " +
                      moved.error().text);
  }
  (void)fs::sync_directory(fs::parent_or_dot(record_path));
  const std::string message =
      "project state " + record_path.string() + " is unreadable: " + why + "; moved to " + quarantine.string();
  log::record_diagnostic_event("project_state.quarantine", message);
  log::warn(kLogTarget, message + " and opening a fresh state");
  return default_project_state(settings, data_path);
}

void mark_record_deleted(ProjectDiskState& record) {
  nlohmann::json session = record.ui.session.value().is_object() ? record.ui.session.value() : nlohmann::json::object();
  session["dataOnly"] = true;
  session["recordDeletedAtMs"] = now_ms();
  record.ui.session = OpaqueJson(std::move(session));
}

std::string format_delete_error(const std::filesystem::path& path, std::string_view os_error) {
  return "delete " + path.string() + ": " + std::string(os_error);
}

Result<std::filesystem::path, std::string> create_project_for_download(const std::filesystem::path& app_data_dir,
                                                                       const ProjectDiskState& state) {
  std::string stem = "project";
  if (auto name = last_component(state.tickbin_path)) stem.assign(file_stem(*name));
  const std::string file_name = download_file_component(stem) + "_" +
                                std::to_string(path_hash(state.tickbin_path)) + std::string(kProjectFileSuffix);
  auto text = state.serialize(JsonLayout::Pretty);
  if (!text) return unexpected("serialize: " + text.error());
  const std::filesystem::path target = projects_folder(app_data_dir) / file_name;
  VD_TRY(atomic_write(target, std::move(*text)));
  return target;
}

}  // namespace vd::project

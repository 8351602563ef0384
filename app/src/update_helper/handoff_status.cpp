#include "update_helper/handoff_status.hpp"

#include "common/fs.hpp"
#include "common/json_members.hpp"
#include "common/path_text.hpp"

namespace vd::update_helper {
namespace {

template <class T>
json::OrderedJson optional_value(const std::optional<T>& v) {
  return v ? json::OrderedJson(*v) : json::OrderedJson(nullptr);
}

// A status file is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t kMaxStatusFileBytes = 1 << 20;

Result<UpdateHandoffStatus, std::string> status_from_json(const json::Json& j) {
  if (!j.is_object()) return unexpected(json::invalid_type(j, "struct UpdateHandoffStatus"));
  UpdateHandoffStatus s;
  VD_TRY(json::read_member(j, "schemaVersion", s.schema_version, &json::read_u32));
  VD_TRY(json::read_member(j, "handoffId", s.handoff_id, &json::read_string));
  VD_TRY(json::read_member(j, "version", s.version, &json::read_string));
  VD_TRY(json::read_member(j, "state", s.state, &json::read_string));
  VD_TRY(json::read_member(j, "parentPid", s.parent_pid, &json::read_u32));
  VD_TRY(json::read_member(j, "helperPid", s.helper_pid, &json::read_u32));
  VD_TRY(json::read_member(j, "installerPid", s.installer_pid, &json::read_u32));
  VD_TRY(json::read_member(j, "relaunchPid", s.relaunch_pid, &json::read_u32));
  VD_TRY(json::read_member(j, "updatedAtMs", s.updated_at_ms, &json::read_u64));
  VD_TRY(json::read_member(j, "exitCode", s.exit_code, &json::read_i32));
  VD_TRY(json::read_member(j, "error", s.error, &json::read_string));
  return s;
}

}  // namespace

Result<UpdateHandoffStatus, std::string> read_handoff_status(const std::filesystem::path& path) {
  const std::string shown = path_text(path);
  auto text = fs::read_file(path, kMaxStatusFileBytes);
  if (!text) return unexpected("read update handoff status " + shown + ": " + text.error().text);
  auto parse_failed = [&](const std::string& why) { return unexpected("parse update handoff status " + shown + ": " + why); };
  auto parsed = json::parse_strict(*text);
  if (!parsed) return parse_failed(parsed.error().display());
  auto status = status_from_json(*parsed);
  if (!status) return parse_failed(status.error());
  return status;
}

Result<std::string, std::string> handoff_status_json(const UpdateHandoffStatus& s) {
  try {
    json::OrderedJson j;
    j["schemaVersion"] = s.schema_version;
    j["handoffId"] = s.handoff_id;
    j["version"] = s.version;
    j["state"] = s.state;
    j["parentPid"] = s.parent_pid;
    j["helperPid"] = s.helper_pid;
    j["installerPid"] = optional_value(s.installer_pid);
    j["relaunchPid"] = optional_value(s.relaunch_pid);
    j["updatedAtMs"] = s.updated_at_ms;
    j["exitCode"] = optional_value(s.exit_code);
    j["error"] = optional_value(s.error);
    return j.dump();
  } catch (const std::exception& e) {
    return unexpected("serialize update handoff status: " + std::string(e.what()));
  }
}

Status write_handoff_status(const std::filesystem::path& path, const UpdateHandoffStatus& status) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto r = fs::create_directories(parent); !r) {
      return unexpected("create status directory " + path_text(parent) + ": " + r.error().text);
    }
  }
  auto text = handoff_status_json(status);
  if (!text) return unexpected(std::move(text).error());

  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  auto write_failed = [&](const fs::IoError& e) {
    (void)fs::remove_file(tmp);
    return unexpected("write update handoff status " + path_text(tmp) + ": " + e.text);
  };
  {
    auto file = fs::File::create_truncate(tmp);
    if (!file) return write_failed(file.error());
    if (auto w = file->write_all(std::as_bytes(std::span(text->data(), text->size()))); !w) return write_failed(w.error());
    if (auto s = file->sync(); !s) return write_failed(s.error());
  }
  if (auto r = fs::rename_replace(tmp, path); !r) {
    (void)fs::remove_file(tmp);
    return unexpected("commit update handoff status " + path_text(path) + ": " + r.error().text);
  }
  (void)fs::sync_directory(fs::parent_or_dot(path));
  return {};
}

}  // namespace vd::update_helper

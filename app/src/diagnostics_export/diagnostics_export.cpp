/*
 * Builds the diagnostics bundle from the application folder and the callbacks of a
 * DiagnosticsFeed, writes it as one JSON file, and turns page error reports into recorded events.
 * An export goes through fixed stages: folder facts and project files first, then the feed's
 * errors and logs, then the requested session, and last a redaction of the whole document before
 * it is written. Missing or unreadable input mostly becomes null or a zero count, so a damaged
 * project does not stop the export; failing to create the folder, serialize or write does. The
 * order matters, because events recorded while project files are read can then appear among the
 * errors.
 */
#include "diagnostics_export/diagnostics_export.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/atomic_file.hpp"
#include "common/fs.hpp"
#include "common/json_strict.hpp"
#include "common/path_text.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "common/app_version.hpp"

namespace vd::diagnostics_export {
namespace {

using nlohmann::json;

// Project records and settings are small; a file beyond this is not read.
constexpr std::uint64_t kMaxJsonFileBytes = 64ull << 20;

// Compared with the end of the name, so "a.tarvik-project.json" counts as a project file and
// "a.tarvik-project.json.bak" does not; the latter is picked up by quarantined_files.
constexpr std::string_view kProjectSuffix = ".tarvik-project.json";

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

// One folder entry. Size and time stay 0 when the entry's metadata cannot be read, so 0 can also
// mean unknown.
struct ListedEntry {
  std::string name;
  stdfs::path path;
  std::uint64_t bytes = 0;
  std::uint64_t modified_at_ms = 0;
};

// The folder's entries with valid names, sorted by name so that the capped
// lists do not depend on the order the file system lists them in. A folder
// that cannot be listed gives no entries.
std::vector<ListedEntry> list_folder(const stdfs::path& folder) {
  std::vector<ListedEntry> out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    // Names that are not valid UTF-8 are dropped here, since they end up as JSON strings.
    if (name == "." || name == ".." || !platform::is_valid_utf8(name)) continue;
    // The name is copied into the entry because a later readdir may overwrite the buffer that
    // d_name points to.
    ListedEntry entry{std::string(name), folder / name, 0, 0};
    struct stat st {};
    // A symbolic link is described by its own size and time, not its target's. When the call fails
    // the entry is still listed, with zeros.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.bytes = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
      if (st.st_mtim.tv_sec >= 0) {
        // Seconds and nanoseconds become milliseconds: 1700000000 s and 250000000 ns give
        // 1700000000250. Times before 1970 skip this and stay 0, as the cast to unsigned would
        // turn them into huge values.
        entry.modified_at_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                               static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
      }
    }
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  return out;
}

// The pointer refers into `object`, so it must not outlive it or be used after the object is
// changed. A value that is not an object gives nullptr, which lets callers probe documents of
// unknown shape.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing member becomes an explicit null, so the bundle's entries keep the same keys whatever
// the source document holds.
json copied(const json& object, const char* key) {
  const json* v = member(object, key);
  return v ? *v : json(nullptr);
}

// A missing member and one that is not an array both count as 0.
std::uint64_t list_length(const json* v) { return v && v->is_array() ? v->size() : 0; }

// Takes scalars and list lengths from a project document, leaving the lists' contents out. A
// document that is null or not an object still yields an entry, with null fields and zero counts.
json readable_entry(const ListedEntry& e, const json& doc) {
  const json* ui = member(doc, "ui");
  // Stands in for a missing "ui", so the three lookups below need no null check of their own;
  // static because `u` is a reference to it.
  static const json kNull;
  const json& u = ui ? *ui : kNull;
  return json{{"path", path_text(e.path)},
              {"fileName", e.name},
              {"readable", true},
              {"tickbinPath", copied(doc, "tickbinPath")},
              {"cursor", copied(doc, "cursor")},
              {"updatedAtMs", copied(doc, "updatedAtMs")},
              {"tradeLogCount", list_length(member(doc, "tradeLog"))},
              {"journalCount", list_length(member(u, "journal"))},
              {"bookmarkCount", list_length(member(u, "bookmarks"))},
              {"externalTradeHistoryCount", list_length(member(u, "externalTradeHistory"))}};
}

// `element` is one item of a project's external trade history. Its issues are reduced to a number,
// while "summary" is copied whole, which is why the caller redacts the result.
json import_summary(const std::string& project_file, const json& element) {
  return json{{"projectFile", project_file},
              {"fileName", copied(element, "fileName")},
              {"platform", copied(element, "platform")},
              {"sourceFormat", copied(element, "sourceFormat")},
              {"importedAtMs", copied(element, "importedAtMs")},
              {"timezoneOffsetMinutes", copied(element, "timezoneOffsetMinutes")},
              {"summary", copied(element, "summary")},
              {"issueCount", list_length(member(element, "issues"))}};
}

json quarantined_files(const stdfs::path& projects) {
  std::vector<ListedEntry> found;
  for (auto& e : list_folder(projects)) {
    // ".corrupt" may stand anywhere in the name, as in "a.corrupt-1.json", but ".bak" must end it.
    if (e.name.find(".corrupt") != std::string::npos || e.name.ends_with(".bak")) found.push_back(std::move(e));
  }
  // Sorting oldest first and then reversing puts the newest first. Entries with equal times come
  // out in reverse name order: a and b with the same time are listed as b, a.
  std::stable_sort(found.begin(), found.end(),
                   [](const ListedEntry& a, const ListedEntry& b) { return a.modified_at_ms < b.modified_at_ms; });
  std::reverse(found.begin(), found.end());
  json out = json::array();
  for (const auto& e : found) {
    out.push_back(json{{"path", path_text(e.path)},
                       {"fileName", e.name},
                       {"bytes", e.bytes},
                       {"modifiedAtMs", e.modified_at_ms}});
  }
  return out;
}

// Expects the array made by quarantined_files, as it reads "fileName" and "bytes" with their exact
// types. With 5 files it gives four lines: the total, then the three newest files.
json quarantine_warnings(const json& files) {
  json out = json::array();
  if (files.empty()) return out;
  out.push_back("发现 " + std::to_string(files.size()) + " 个隔离项目文件，可能存在项目 JSON 损坏或上次恢复痕迹。");
  for (std::size_t i = 0; i < files.size() && i < 3; ++i) {
    out.push_back("隔离文件: " + files[i]["fileName"].get<std::string>() + " (" +
                  std::to_string(files[i]["bytes"].get<std::uint64_t>()) + " bytes)");
  }
  return out;
}

json system_info() {
  json cwd = nullptr;
  std::string buf(4096, '\0');
  // getcwd fails when the path does not fit the buffer, and the field then stays null. Reading
  // through c_str() stops at the terminator, so the unused rest of the 4096 bytes is left out.
  if (::getcwd(buf.data(), buf.size()) != nullptr) cwd = platform::utf8_lossy(buf.c_str());
  json exe = nullptr;
  if (auto p = platform::current_exe()) exe = path_text(*p);
  return json{{"pid", platform::current_pid()}, {"os", "linux"}, {"family", "unix"},
              {"arch", kArch},                 {"currentDir", cwd}, {"exePath", exe}};
}

}  // namespace

std::string ExportResult::to_json() const {
  // ordered_json keeps the insertion order; the plain json type used for the bundle sorts its
  // keys.
  nlohmann::ordered_json j;
  j["path"] = path;
  j["diagnosticsDir"] = diagnostics_dir;
  j["exportedAtMs"] = exported_at_ms;
  j["projectIncluded"] = project_included;
  j["recentErrorCount"] = recent_error_count;
  j["recentLogCount"] = recent_log_count;
  j["quarantinedFileCount"] = quarantined_file_count;
  j["importSummaryCount"] = import_summary_count;
  return j.dump();
}

Result<json, std::string> read_json_file_value(const stdfs::path& path) {
  struct stat st {};
  // Any stat failure is treated as an absent file and gives null, not an error. stat follows
  // links, unlike the listing in list_folder.
  if (::stat(path.c_str(), &st) != 0) return json(nullptr);
  auto bytes = fs::read_file(path, kMaxJsonFileBytes);
  if (!bytes) return unexpected("read " + path_text(path) + ": " + bytes.error().text);
  auto doc = vd::json::parse_strict(*bytes);
  if (!doc) return unexpected("parse " + path_text(path) + ": " + doc.error().display());
  return std::move(*doc);
}

Result<ExportResult, std::string> export_diagnostics(const stdfs::path& app_dir, std::optional<std::uint64_t> project_id,
                                                     const DiagnosticsFeed& feed, std::uint64_t exported_at_ms) {
  const stdfs::path projects = app_dir / "projects";
  const stdfs::path diagnostics = app_dir / "diagnostics";
  // Done before anything is gathered, so a folder that cannot be created ends the export at once.
  if (auto r = fs::create_directories(diagnostics); !r) return unexpected("create diagnostics dir: " + r.error().text);
  // This helper and `record` do nothing when their callback is unset, so the steps below can call
  // them without checking.
  auto redact = [&](json& v) {
    if (feed.redact) feed.redact(v);
  };
  auto record = [&](std::string_view context, std::string_view message) {
    if (feed.record_event) feed.record_event(context, message);
  };

  // A settings file that is missing, unreadable or malformed gives null here, and no event is
  // recorded for it.
  json settings = read_json_file_value(app_dir / "app-settings.json").value_or(json(nullptr));
  redact(settings);
  json ai = nullptr;
  if (feed.ai_settings) {
    if (auto view = feed.ai_settings()) ai = std::move(*view);
  }
  json quarantined = quarantined_files(projects);

  json project_files = json::array();
  for (const auto& e : list_folder(projects)) {
    // Entries are counted after the suffix test, so other files in the folder do not use up the
    // limit. Unreadable projects do count towards it.
    if (project_files.size() >= kMaxProjectFiles) break;
    if (!e.name.ends_with(kProjectSuffix)) continue;
    auto doc = read_json_file_value(e.path);
    if (!doc) {
      // The failure's text goes to the event log; the bundle's entry just says that the file is
      // not readable.
      record("diagnostics.project_file", doc.error());
      project_files.push_back(json{{"path", path_text(e.path)}, {"fileName", e.name}, {"readable", false}});
      continue;
    }
    project_files.push_back(readable_entry(e, *doc));
  }

  // Reads the files listed above a second time, because project_files holds counts and not the
  // histories. Projects beyond the first limit therefore add no summaries, and files that fail
  // again are skipped without a second event.
  json summaries = json::array();
  for (const auto& entry : project_files) {
    if (summaries.size() >= kMaxImportSummaries) break;
    const json* path = member(entry, "path");
    if (path == nullptr || !path->is_string()) continue;
    auto doc = read_json_file_value(path->get<std::string>());
    if (!doc) continue;
    const json ui = copied(*doc, "ui");
    const json* history = member(ui, "externalTradeHistory");
    if (history == nullptr || !history->is_array()) continue;
    for (const auto& element : *history) {
      // Leaves the current history when the limit is reached; the same test in the outer loop then
      // ends the walk over the files. If one project has 50 imports and the next 60, 30 of the
      // second are taken.
      if (summaries.size() >= kMaxImportSummaries) break;
      json s = import_summary(path->get<std::string>(), element);
      redact(s);
      summaries.push_back(std::move(s));
    }
  }

  // Fetched after the project files were read, so that failures recorded there can be part of the
  // list.
  json errors = json::array();
  if (feed.recent_errors) {
    for (const auto& e : feed.recent_errors()) {
      errors.push_back(json{{"atMs", e.at_ms}, {"context", e.context}, {"message", e.message}});
    }
  }
  json logs = json::array();
  if (feed.recent_logs) {
    for (const auto& l : feed.recent_logs()) {
      logs.push_back(json{{"atMs", l.at_ms}, {"level", l.level}, {"target", l.target}, {"message", l.message}});
    }
  }
  json warnings = quarantine_warnings(quarantined);

  json current = json{{"meta", nullptr}, {"summary", nullptr}, {"contentIncluded", false}};
  if (project_id) {
    // An unset callback is handled like a failed lookup, with an error such as "project 7 not
    // found", so both take the same path below.
    auto summary = feed.project_summary ? feed.project_summary(*project_id)
                                        : Result<json, std::string>(unexpected("project " + std::to_string(*project_id) + " not found"));
    if (summary) {
      current["summary"] = std::move(*summary);
    } else {
      record("diagnostics.project_state", summary.error());
    }
    if (feed.project_meta) {
      // A failed metadata lookup leaves "meta" null and records no event, unlike the summary.
      if (auto meta = feed.project_meta(*project_id)) current["meta"] = std::move(*meta);
    }
  }

  const std::string diagnostics_text = path_text(diagnostics);
  // The sizes are taken before the arrays are moved into the bundle; a moved-from json is null and
  // would report 0.
  const std::uint64_t log_count = logs.size();
  const std::uint64_t quarantine_count = quarantined.size();
  const std::uint64_t summary_count = summaries.size();
  json bundle = json{
      {"version", 1},
      {"app", json{{"name", kAppName}, {"version", kAppVersion}, {"os", "linux"}, {"arch", kArch}, {"exportedAtMs", exported_at_ms}}},
      {"systemInfo", system_info()},
      {"paths", json{{"appLocalDataDir", path_text(app_dir)},
                     {"projectsDir", path_text(projects)},
                     {"diagnosticsDir", diagnostics_text}}},
      {"settings", std::move(settings)},
      {"aiSettings", std::move(ai)},
      {"currentProject", std::move(current)},
      {"projectFiles", std::move(project_files)},
      {"importSummaries", std::move(summaries)},
      {"recentErrors", std::move(errors)},
      {"recentLogs", std::move(logs)},
      {"quarantinedProjectFiles", std::move(quarantined)},
      {"quarantineWarnings", std::move(warnings)},
      {"notes", json::array({"敏感字段已在导出前脱敏。", "默认诊断包不包含完整项目状态、复盘笔记或截图，只包含数量和运行摘要。",
                             "被隔离的项目 JSON 会列在 quarantinedProjectFiles 中，便于回收和定位损坏时间。"})},
  };
  // Runs over the finished document, so paths, logs, errors and project data gathered above all
  // pass through it. Anything added to the bundle must be added before this line.
  redact(bundle);

  std::string text;
  try {
    // The replace handler turns invalid UTF-8 into replacement characters instead of throwing, so
    // one bad log message does not lose the export. Non-ASCII text is written as it is, not
    // escaped.
    text = bundle.dump(2, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return unexpected("serialize diagnostics: " + std::string(e.what()));
  }
  // The time is part of the name: 1700000000000 gives "tarvik-diagnostics-1700000000000.json". Two
  // exports with the same time use the same name.
  const stdfs::path file = diagnostics / ("tarvik-diagnostics-" + std::to_string(exported_at_ms) + ".json");
  // The bundle's own path and the system's reason, once each: the temporary
  // the failed write used is gone again and means nothing to the user.
  if (auto w = atomic_write_with_cause(file, std::move(text)); !w) {
    return unexpected("write " + path_text(file) + ": " + w.error().cause);
  }

  ExportResult result;
  result.path = path_text(file);
  result.diagnostics_dir = diagnostics_text;
  result.exported_at_ms = exported_at_ms;
  // Asked from the feed after the file is written, so it need not equal the number of errors
  // listed in the bundle.
  result.recent_error_count = feed.recent_error_count ? feed.recent_error_count() : 0;
  result.recent_log_count = log_count;
  result.quarantined_file_count = quarantine_count;
  result.import_summary_count = summary_count;
  return result;
}

Result<ClientErrorReport, std::string> decode_client_error_report(const json& value) {
  if (!value.is_object()) return unexpected(vd::json::invalid_type(value, "struct DiagnosticClientErrorReport"));
  ClientErrorReport r;
  // "context" is checked first, so a report lacking both members is refused for "context".
  for (auto [key, out] : {std::pair<const char*, std::string*>{"context", &r.context}, {"message", &r.message}}) {
    const json* v = member(value, key);
    if (v == nullptr) return unexpected(vd::json::missing_field(key));
    auto s = vd::json::read_string(*v);
    if (!s) return unexpected(std::move(s).error());
    *out = std::move(*s);
  }
  for (auto [key, out] : {std::pair<const char*, std::optional<std::string>*>{"stack", &r.stack},
                          {"url", &r.url},
                          {"userAgent", &r.user_agent}}) {
    const json* v = member(value, key);
    // Absent and null both leave the optional empty; another value that read_string refuses
    // rejects the whole report.
    if (v == nullptr || v->is_null()) continue;
    auto s = vd::json::read_string(*v);
    if (!s) return unexpected(std::move(s).error());
    *out = std::move(*s);
  }
  return r;
}

// With message "boom", stack "at f" and a blank url the result is "boom", a line feed and "stack:
// at f".
std::string client_error_text(const ClientErrorReport& report) {
  std::string text = report.message;
  for (auto [label, value] : {std::pair<const char*, const std::optional<std::string>*>{"stack: ", &report.stack},
                              {"url: ", &report.url},
                              {"userAgent: ", &report.user_agent}}) {
    // Trimming is used for the blank test alone; the value is appended with its own whitespace.
    if (!*value || platform::trim_unicode_whitespace(**value).empty()) continue;
    text += "\n";
    text += label;
    text += **value;
  }
  return text;
}

void record_client_error(const ClientErrorReport& report, const DiagnosticsFeed& feed) {
  // The context is passed separately and is not part of the text. Without the callback the report
  // is dropped.
  if (feed.record_page_event) feed.record_page_event(report.context, client_error_text(report));
}

Result<std::string, std::string> open_diagnostics_dir(const stdfs::path& app_dir, const platform::FolderOpener& opener) {
  // Must name the same folder as export_diagnostics, so that the user is shown the place where
  // bundles are written.
  return platform::create_and_show_folder(app_dir / "diagnostics", "create diagnostics dir: ", "open diagnostics dir ", opener);
}

}  // namespace vd::diagnostics_export

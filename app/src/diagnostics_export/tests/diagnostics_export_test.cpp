/*
 * Runs the diagnostics export over small data folders in a temporary directory and compares the
 * JSON file it writes, and the counts it returns, with fixed expectations. The earlier tests feed
 * it from FakeFeed, whose lists and times are fixed, so a whole bundle can be compared as text.
 * The last two use the process's own feed and need HOME to point into the temporary directory.
 * make_fixture lays out the data folder that the golden test and those two share. Client error
 * reports and the opening of the diagnostics folder are tested in between, without an export.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "common/fs.hpp"
#include "common/json_strict.hpp"
#include "common/testing/temp_dir.hpp"
#include "diagnostics_export/diagnostics_export.hpp"

namespace vd::diagnostics_export {
namespace {

using nlohmann::json;

// The parent folders are made first, as an ofstream does not create them. The unnamed stream is
// flushed and closed at the end of its statement, so no late write can overwrite the time set
// afterwards. With mtime_s at 0 the file keeps its natural time.
void write_text(const stdfs::path& path, std::string_view text, std::int64_t mtime_s = 0) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (mtime_s > 0) {
    timespec times[2] = {{mtime_s, 0}, {mtime_s, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

// A feed over plain lists; its redaction replaces members whose names
// contain "key" or "password", which is all these fixtures need.
struct FakeFeed {
  std::vector<ErrorRecord> errors;
  std::vector<LogRecord> logs = {{1000, "INFO", "tarvik_lib", "booted"}};

  // The caller decides from the member's name whether `v` is secret, and a secret value is
  // replaced whole whatever its type: hasApiKey is the boolean true and becomes the string
  // "[REDACTED]". Otherwise objects and arrays are walked down to nested members, such as
  // summary.password in the fixture.
  static void redact(json& v, bool secret) {
    if (secret) {
      v = "[REDACTED]";
      return;
    }
    if (v.is_object()) {
      for (auto& [k, child] : v.items()) {
        // Compared in lower case, so "apiKey" becomes "apikey" and contains "key". The cast to
        // unsigned char is needed because tolower is undefined for negative char values.
        std::string lower = k;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        redact(child, lower.find("key") != std::string::npos || lower.find("password") != std::string::npos);
      }
    } else if (v.is_array()) {
      for (auto& child : v) redact(child, false);
    }
  }

  // The closures hold `this`, so the FakeFeed must outlive each feed made from it. The lists are
  // returned as copies, taken at the moment of the call.
  DiagnosticsFeed feed() {
    DiagnosticsFeed f;
    f.recent_logs = [this] { return logs; };
    f.recent_errors = [this] { return errors; };
    f.recent_error_count = [this] { return errors.size(); };
    // The fixed time 2000 keeps recorded events comparable with the golden text.
    f.record_event = [this](std::string_view c, std::string_view m) { errors.push_back({2000, std::string(c), std::string(m)}); };
    f.record_page_event = f.record_event;
    f.redact = [](json& v) { redact(v, false); };
    f.ai_settings = [] {
      return std::optional<json>(json{{"version", 1}, {"provider", "none"}, {"endpoint", ""}, {"model", ""},
                                      {"hasApiKey", true}, {"updatedAtMs", 0}});
    };
    return f;
  }
};

// An application data folder with a settings file that holds a secret, one
// readable project record with an imported report, one unreadable record and
// two quarantined files.
stdfs::path make_fixture(const stdfs::path& root) {
  const stdfs::path app = root / "app";
  write_text(app / "app-settings.json", R"({"lang":"en","apiKey":"sk-abcdefghijklmnop","dataRepositoryDir":"/srv/x"})");
  write_text(app / "projects" / "a.tarvik-project.json",
             R"({"tickbinPath":"/srv/x/EURUSD.tickbin","cursor":12,"updatedAtMs":99,"tradeLog":[{},{}],)"
             R"("ui":{"journal":[{"screenshot":"data"}],"bookmarks":[],"externalTradeHistory":[)"
             R"({"fileName":"r.html","platform":"MT5","sourceFormat":"html","importedAtMs":5,)"
             R"("timezoneOffsetMinutes":120,"summary":{"trades":3,"password":"hunter22"},"issues":[1,2]}]}})");
  write_text(app / "projects" / "b.tarvik-project.json", "{not json");
  // The two quarantined files differ in age so that their order can be told: d is newer and comes
  // first in the bundle, although c comes first by name.
  write_text(app / "projects" / "c.tarvik-project.json.corrupt-1", "xx", 1'600'000'000);
  write_text(app / "projects" / "d.tarvik-project.json.bak", "yyyy", 1'700'000'000);
  return app;
}

TEST(DiagnosticsExport, BundleGolden) {
  testing::TempDir tmp;
  const auto app = make_fixture(tmp.path());
  FakeFeed fake;
  auto result = export_diagnostics(app, std::nullopt, fake.feed(), 1234);
  ASSERT_TRUE(result) << result.error();
  std::string text = fs::read_file(app / "diagnostics" / "tarvik-diagnostics-1234.json", 1 << 20).value();
  // What varies between runs or machines is replaced before the comparison: the temporary
  // directory, the process's folders and its pid.
  text = std::regex_replace(text, std::regex(tmp.path().string()), "<TMP>");
  text = std::regex_replace(text, std::regex(R"re("(currentDir|exePath)": "[^"]*")re"), "\"$1\": \"<X>\"");
  text = std::regex_replace(text, std::regex(R"("pid": \d+)"), "\"pid\": 0");
  // Taken from the parser, so the golden text does not fix its wording. It is spliced in as it
  // stands and therefore must hold nothing that JSON would escape.
  const std::string parse_error = vd::json::parse_strict("{not json").error().display();
  // Members stand in alphabetical order because nlohmann::json sorts object keys by default. The
  // error about b.tarvik-project.json arises during this same export, so recentErrors must be
  // collected after the project files are read.
  const std::string golden = R"GOLDEN({
  "aiSettings": {
    "endpoint": "",
    "hasApiKey": "[REDACTED]",
    "model": "",
    "provider": "none",
    "updatedAtMs": 0,
    "version": 1
  },
  "app": {
    "arch": "x86_64",
    "exportedAtMs": 1234,
    "name": "Vomardesk",
    "os": "linux",
    "version": "0.2.159"
  },
  "currentProject": {
    "contentIncluded": false,
    "meta": null,
    "summary": null
  },
  "importSummaries": [
    {
      "fileName": "r.html",
      "importedAtMs": 5,
      "issueCount": 2,
      "platform": "MT5",
      "projectFile": "<TMP>/app/projects/a.tarvik-project.json",
      "sourceFormat": "html",
      "summary": {
        "password": "[REDACTED]",
        "trades": 3
      },
      "timezoneOffsetMinutes": 120
    }
  ],
  "notes": [
    "敏感字段已在导出前脱敏。",
    "默认诊断包不包含完整项目状态、复盘笔记或截图，只包含数量和运行摘要。",
    "被隔离的项目 JSON 会列在 quarantinedProjectFiles 中，便于回收和定位损坏时间。"
  ],
  "paths": {
    "appLocalDataDir": "<TMP>/app",
    "diagnosticsDir": "<TMP>/app/diagnostics",
    "projectsDir": "<TMP>/app/projects"
  },
  "projectFiles": [
    {
      "bookmarkCount": 0,
      "cursor": 12,
      "externalTradeHistoryCount": 1,
      "fileName": "a.tarvik-project.json",
      "journalCount": 1,
      "path": "<TMP>/app/projects/a.tarvik-project.json",
      "readable": true,
      "tickbinPath": "/srv/x/EURUSD.tickbin",
      "tradeLogCount": 2,
      "updatedAtMs": 99
    },
    {
      "fileName": "b.tarvik-project.json",
      "path": "<TMP>/app/projects/b.tarvik-project.json",
      "readable": false
    }
  ],
  "quarantineWarnings": [
    "发现 2 个隔离项目文件，可能存在项目 JSON 损坏或上次恢复痕迹。",
    "隔离文件: d.tarvik-project.json.bak (4 bytes)",
    "隔离文件: c.tarvik-project.json.corrupt-1 (2 bytes)"
  ],
  "quarantinedProjectFiles": [
    {
      "bytes": 4,
      "fileName": "d.tarvik-project.json.bak",
      "modifiedAtMs": 1700000000000,
      "path": "<TMP>/app/projects/d.tarvik-project.json.bak"
    },
    {
      "bytes": 2,
      "fileName": "c.tarvik-project.json.corrupt-1",
      "modifiedAtMs": 1600000000000,
      "path": "<TMP>/app/projects/c.tarvik-project.json.corrupt-1"
    }
  ],
  "recentErrors": [
    {
      "atMs": 2000,
      "context": "diagnostics.project_file",
      "message": "parse <TMP>/app/projects/b.tarvik-project.json: )GOLDEN" + parse_error + R"GOLDEN("
    }
  ],
  "recentLogs": [
    {
      "atMs": 1000,
      "level": "INFO",
      "message": "booted",
      "target": "tarvik_lib"
    }
  ],
  "settings": {
    "apiKey": "[REDACTED]",
    "dataRepositoryDir": "/srv/x",
    "lang": "en"
  },
  "systemInfo": {
    "arch": "x86_64",
    "currentDir": "<X>",
    "exePath": "<X>",
    "family": "unix",
    "os": "linux",
    "pid": 0
  },
  "version": 1
})GOLDEN";
  EXPECT_EQ(text, golden);
  EXPECT_EQ(result->to_json(), "{\"path\":\"" + (app / "diagnostics" / "tarvik-diagnostics-1234.json").string() +
                                   "\",\"diagnosticsDir\":\"" + (app / "diagnostics").string() +
                                   "\",\"exportedAtMs\":1234,\"projectIncluded\":false,\"recentErrorCount\":1,"
                                   "\"recentLogCount\":1,\"quarantinedFileCount\":2,\"importSummaryCount\":1}");
}

TEST(DiagnosticsExport, ListingsAreSortedThenCappedAndMissingProjectsRecorded) {
  testing::TempDir tmp;
  const auto app = tmp.path() / "app";
  // 100 records, each with two imported reports: 80 listed, 80 summaries.
  for (int i = 0; i < 100; ++i) {
    char name[40];  // room for any int
    // The padding to three digits makes the order by name equal the order by number, from p000 to
    // p099.
    std::snprintf(name, sizeof(name), "p%03d.tarvik-project.json", i);
    write_text(app / "projects" / name,
               R"({"ui":{"externalTradeHistory":[{"platform":"MT4"},{"platform":"MT5"}]}})");
  }
  FakeFeed fake;
  auto result = export_diagnostics(app, 7, fake.feed(), 55);
  ASSERT_TRUE(result) << result.error();
  const json bundle = json::parse(fs::read_file(result->path, 1 << 24).value());
  ASSERT_EQ(bundle["projectFiles"].size(), 80u);
  EXPECT_EQ(bundle["projectFiles"][0]["fileName"], "p000.tarvik-project.json");
  EXPECT_EQ(bundle["projectFiles"][79]["fileName"], "p079.tarvik-project.json");
  // The 80 listed records alone hold 160 reports, so this shows a limit on the summaries
  // themselves.
  EXPECT_EQ(bundle["importSummaries"].size(), 80u);
  EXPECT_EQ(result->import_summary_count, 80u);
  // The unknown project leaves one event that is not in the bundle yet.
  EXPECT_EQ(bundle["recentErrors"].size(), 0u);
  // The count in the reply includes the event for the missing project, as it is taken later than
  // the bundle's list.
  EXPECT_EQ(result->recent_error_count, 1u);
  EXPECT_EQ(fake.errors[0].context, "diagnostics.project_state");
  EXPECT_EQ(fake.errors[0].message, "project 7 not found");
  EXPECT_EQ(bundle["currentProject"], (json{{"contentIncluded", false}, {"meta", nullptr}, {"summary", nullptr}}));
}

TEST(DiagnosticsExport, NoProjectsFolderAndWriteFailure) {
  testing::TempDir tmp;
  FakeFeed fake;
  auto result = export_diagnostics(tmp.path() / "app", std::nullopt, fake.feed(), 9);
  ASSERT_TRUE(result) << result.error();
  const json bundle = json::parse(fs::read_file(result->path, 1 << 20).value());
  // A missing projects folder gives empty arrays, not null, while the missing settings file below
  // gives null.
  for (const char* key : {"projectFiles", "importSummaries", "quarantinedProjectFiles", "quarantineWarnings"}) {
    EXPECT_EQ(bundle[key], json::array()) << key;
  }
  EXPECT_EQ(bundle["settings"], nullptr);

  // The hook returns the errno to fail with, or 0 to let the operation go on, and stays active
  // until the test ends. It is installed after the first export, which has to succeed.
  fs::ScopedFaultHook hook([](fs::FileOp op, const stdfs::path&) { return op == fs::FileOp::Write ? ENOSPC : 0; });
  auto failed = export_diagnostics(tmp.path() / "app", std::nullopt, fake.feed(), 10);
  ASSERT_FALSE(failed);
  // rfind with start 0 can match only at the front, so this is a prefix test; the error text after
  // the colon is left open.
  EXPECT_EQ(failed.error().rfind("write " + (tmp.path() / "app" / "diagnostics" / "tarvik-diagnostics-10.json").string() + ": ", 0), 0u)
      << failed.error();
}

TEST(ClientErrorReports, LinesAndDecoding) {
  struct Case {
    json report;
    const char* text;  // nullptr: refused
  };
  // The second row shows that a blank stack and a null url add no line. The third shows the line
  // order stack, url, userAgent, the url kept with its blanks, and the unknown member x ignored.
  // The last three are refused for a missing context, a message that is not a string and a stack
  // that is not a string.
  const Case cases[] = {
      {{{"context", "page"}, {"message", "boom"}}, "boom"},
      {{{"context", "page"}, {"message", "boom"}, {"stack", "  \n "}, {"url", nullptr}}, "boom"},
      {{{"context", "page"}, {"message", "boom"}, {"userAgent", "UA"}, {"url", " /x "}, {"stack", "at f"}, {"x", 1}},
       "boom\nstack: at f\nurl:  /x \nuserAgent: UA"},
      {{{"message", "boom"}}, nullptr},
      {{{"context", "page"}, {"message", 5}}, nullptr},
      {{{"context", "page"}, {"message", "m"}, {"stack", 1}}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = decode_client_error_report(c.report);
    if (!c.text) {
      EXPECT_FALSE(r) << c.report.dump();
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(client_error_text(*r), c.text);
  }
  FakeFeed fake;
  record_client_error({"page.render", "boom", std::string("at f"), std::nullopt, std::nullopt}, fake.feed());
  ASSERT_EQ(fake.errors.size(), 1u);
  // The fake uses one closure for both record functions, so this proves the context and text but
  // not which of the two was called.
  EXPECT_EQ(fake.errors[0].context, "page.render");
  EXPECT_EQ(fake.errors[0].message, "boom\nstack: at f");
}

TEST(DiagnosticsFolder, CreatedThenShown) {
  testing::TempDir tmp;
  std::vector<stdfs::path> shown;
  auto r = open_diagnostics_dir(tmp.path(), [&](const stdfs::path& p) -> Status {
    shown.push_back(p);
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (tmp.path() / "diagnostics").string());
  EXPECT_TRUE(stdfs::is_directory(tmp.path() / "diagnostics"));
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace vd::diagnostics_export

#include "diagnostics/redact.hpp"
#include "diagnostics_export/process_feed.hpp"

namespace vd::diagnostics_export {
namespace {

// Exports with the process's own feed while HOME names `home`.
Result<ExportResult, std::string> export_with_home(const stdfs::path& home, const stdfs::path& app, std::uint64_t id) {
  const char* old_home = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  // The feed is made and used while HOME is changed. A failed export comes back as a Result, so
  // HOME is restored below in that case too.
  auto result = export_diagnostics(app, std::nullopt, process_diagnostics_feed(), id);
  if (old_home) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
  return result;
}

TEST(DiagnosticsExport, ProcessFeedRedactsSecretsAndTheHomeFolder) {
  testing::TempDir tmp;
  const auto app = make_fixture(tmp.path());
  auto result = export_with_home(tmp.path(), app, 77);
  ASSERT_TRUE(result) << result.error();
  // The reply keeps the real path; the file does not.
  EXPECT_EQ(result->path, (app / "diagnostics" / "tarvik-diagnostics-77.json").string());
  const json bundle = json::parse(fs::read_file(result->path, 1 << 20).value());
  EXPECT_EQ(bundle["settings"]["apiKey"], "[REDACTED]");
  EXPECT_EQ(bundle["paths"]["appLocalDataDir"], "[USER_HOME]/app");
  EXPECT_EQ(bundle["importSummaries"][0]["summary"]["password"], "[REDACTED]");
  EXPECT_EQ(bundle["projectFiles"][1]["readable"], false);
}

TEST(DiagnosticsExport, ProcessFeedKeepsTheApplicationsOwnPathsAndRecordNames) {
  testing::TempDir tmp;
  // A data folder whose name alone would pass for a token.
  const auto app = make_fixture(tmp.path() / "vomardesk-data-0123456789abcdef0123456789abcdef");
  const std::string quarantined = "eurusd_m1_history_0123456789abcdef.tarvik-project.json.corrupt-1765900000000";
  // Newer than the fixture's two quarantined files, the later of which has 1'700'000'000, so it is
  // element 0 below.
  write_text(app / "projects" / quarantined, "zz", 1'800'000'000);
  diagnostics::add_application_folder(app.string());  // as the backend does at start-up
  auto result = export_with_home(tmp.path(), app, 78);
  ASSERT_TRUE(result) << result.error();
  const json bundle = json::parse(fs::read_file(result->path, 1 << 20).value());
  // Only the home prefix is replaced; the long hexadecimal folder name stays.
  const std::string shown_app = "[USER_HOME]/vomardesk-data-0123456789abcdef0123456789abcdef/app";
  EXPECT_EQ(bundle["paths"]["diagnosticsDir"], shown_app + "/diagnostics");
  EXPECT_EQ(bundle["quarantinedProjectFiles"][0]["fileName"], quarantined) << bundle.dump(1);
  EXPECT_EQ(bundle["quarantinedProjectFiles"][0]["path"], shown_app + "/projects/" + quarantined);
  // dump() leaves non-ASCII text unescaped by default, so the label can be searched for as
  // written.
  EXPECT_NE(bundle.dump().find("隔离文件: " + quarantined), std::string::npos);
  EXPECT_EQ(bundle["settings"]["apiKey"], "[REDACTED]");
}

}  // namespace
}  // namespace vd::diagnostics_export

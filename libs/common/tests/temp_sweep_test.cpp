/*
 * Checks how temporary file names are built and read back, and which leftovers a sweep of a folder
 * may delete. A name carries the final file name, the writer's process id and a time stamp, and
 * the sweep relies on reading these. Deletion needs several things at once: a name the caller
 * claims as its own, enough age, and a writer that no longer runs. The tests use real processes
 * and real file times.
 */
#include "common/temp_sweep.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/testing/temp_dir.hpp"

namespace vd {
namespace {

namespace stdfs = std::filesystem;

// The id of a process that has ended.
std::uint32_t ended_pid() {
  const pid_t child = ::fork();
  // `_exit` skips the exit handlers and stream buffers copied from the test process, which would
  // otherwise run or be written twice.
  if (child == 0) ::_exit(0);
  // The wait also reaps the child; until then its id would still belong to an existing process.
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<std::uint32_t>(child);
}

TEST(TemporaryNames, ShapesOfTheProgramsWriters) {
  using Style = TemporaryStyle;
  struct Case {
    const char* name;
    Style style;
    std::optional<std::string> final_name;
    std::uint32_t pid;
  };
  // The same hidden name reads differently by style: Hidden strips the leading dot from the final
  // name, Replace keeps it. A process id of 0 or one beyond 32 bits is refused, but a stamp of 0
  // is accepted.
  const Case cases[] = {
      {"a_0123.tarvik-project.json.4242.1765900000000.tmp", Style::Replace, "a_0123.tarvik-project.json", 4242},
      {".EURUSD.tickbin.1m.qxbars.17.1765900000000000000.tmp", Style::Hidden, "EURUSD.tickbin.1m.qxbars", 17},
      {".EURUSD.tickbin.1m.qxbars.17.1765900000000000000.tmp", Style::Replace, ".EURUSD.tickbin.1m.qxbars", 17},
      {".catalog-rebuild-required.json.9.1.tmp", Style::Replace, ".catalog-rebuild-required.json", 9},
      {"app-settings.json.9.1.tmp", Style::Replace, "app-settings.json", 9},
      {"app-settings.json.9.1.tmp", Style::Hidden, std::nullopt, 0},
      {".out.tickbin.1.0.tmp", Style::Hidden, "out.tickbin", 1},  // a clock before 1970
      {"a.tarvik-project.json.4242.1765900000000.bak", Style::Replace, std::nullopt, 0},
      {"a.tarvik-project.json.corrupt-1765900000000", Style::Replace, std::nullopt, 0},
      {"a.tarvik-project.json", Style::Replace, std::nullopt, 0},
      {"x.123.tmp", Style::Replace, std::nullopt, 0},
      {".4242.1.tmp", Style::Hidden, std::nullopt, 0},
      {"x.0.1.tmp", Style::Replace, std::nullopt, 0},
      {"x.99999999999.1.tmp", Style::Replace, std::nullopt, 0},
      {"x.12a.1.tmp", Style::Replace, std::nullopt, 0},
      {".vomar-write-test-1765900000000.tmp", Style::Hidden, std::nullopt, 0},
      // No writer of ours makes leading zeros or signs.
      {"report.2024.0115.tmp", Style::Replace, std::nullopt, 0},
      {"report.02024.115.tmp", Style::Replace, std::nullopt, 0},
      {"report.+2024.115.tmp", Style::Replace, std::nullopt, 0},
      {"report.2024.115.TMP", Style::Replace, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto got = read_temporary_name(c.name, c.style);
    ASSERT_EQ(got.has_value(), c.final_name.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->final_name, *c.final_name) << c.name;
      EXPECT_EQ(got->writer_pid, c.pid) << c.name;
      // What is read back is what the writers' naming makes.
      const std::string stamp = std::string(c.name).substr(0, std::string(c.name).size() - 4);
      // The stamp is what follows the last dot once ".tmp" is cut off, so
      // "app-settings.json.9.1.tmp" gives 1. This round trip is why leading zeros must be refused:
      // "0115" would come back as "115".
      EXPECT_EQ(temporary_name(got->final_name, got->writer_pid,
                               std::stoull(stamp.substr(stamp.rfind('.') + 1)), c.style),
                c.name);
    }
  }
}

TEST(TemporarySweep, RemovesOnlyOldTemporariesOfEndedWriters) {
  testing::TempDir dir;
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getpid());
  // Five minutes is well past the 60 seconds the sweep is given below, while files left at their
  // creation time are well within it.
  const auto old_time = stdfs::file_time_type::clock::now() - std::chrono::minutes(5);
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  // Each row that stays misses at least one condition for removal. The hidden row fits both rules
  // below, as Replace reads it with its dot, yet it may be reported only once.
  const Case cases[] = {
      {"a.tarvik-project.json." + dead + ".1765900000000.tmp", true, true},
      {"app-settings.json." + dead + ".1765900000000.tmp", true, true},
      {".t.tickbin.1m.qxbars." + dead + ".1765900000000000000.tmp", true, true},
      {"b.tarvik-project.json." + alive + ".1765900000000.tmp", true, false},   // its writer still runs
      {"c.tarvik-project.json." + dead + ".1765900000000.tmp", false, false},   // too fresh
      {"notes.txt." + dead + ".1765900000000.tmp", true, false},                // not one of ours
      {"a.tarvik-project.json", true, false},                                   // final
      {"a.tarvik-project.json." + dead + ".1765900000000.bak", true, false},    // backup
      {"a.tarvik-project.json.corrupt-1765900000000", true, false},             // quarantined
      {"t.tickbin", true, false},
  };
  for (const Case& c : cases) {
    // The unnamed stream closes at the end of this statement, so its write cannot overwrite the
    // older time set next.
    std::ofstream(dir / c.name) << "x";
    if (c.old) stdfs::last_write_time(dir / c.name, old_time);
  }
  // This name, age and dead writer would all qualify, so being a directory is the only thing that
  // keeps it.
  stdfs::create_directory(dir / ("d.json." + dead + ".1.tmp"));
  stdfs::last_write_time(dir / ("d.json." + dead + ".1.tmp"), old_time);

  // Each rule is asked about the final name, not the temporary one, so "notes.txt" is turned down
  // by both.
  const OwnTemporaries ours[] = {
      {TemporaryStyle::Replace, [](std::string_view final_name) { return !final_name.starts_with("notes"); }},
      {TemporaryStyle::Hidden, [](std::string_view final_name) { return final_name.ends_with(".qxbars"); }}};
  const auto removed = remove_abandoned_temporaries(dir.path(), ours, std::chrono::seconds(60));
  // The count covers the three rows marked for removal, so neither a duplicate nor the directory
  // can be in the list.
  EXPECT_EQ(removed.size(), 3u);
  for (const Case& c : cases) EXPECT_EQ(stdfs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(stdfs::is_directory(dir / ("d.json." + dead + ".1.tmp")));
  // A folder that cannot be listed is no failure.
  EXPECT_TRUE(remove_abandoned_temporaries(dir / "missing", ours, std::chrono::seconds(0)).empty());
}

}  // namespace
}  // namespace vd

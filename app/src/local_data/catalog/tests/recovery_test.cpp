/*
 * Drives catalog quarantine and rebuild against real files. damage() spoils the catalog of a
 * temporary Repo, prepare_catalog moves the file set into a recovery folder and leaves a record
 * there plus a marker, and complete_catalog_recovery closes the record and removes the marker.
 * While the marker exists, preparation keeps asking for a rebuild, even over a healthy catalog.
 * Other tests inject failures through fs::ScopedFaultHook or the journal-mode hook and check what
 * is put back. The marker tests write marker text by hand and compare what read_rebuild_marker and
 * prepare_catalog say about it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>

#include "local_data/catalog/recovery.hpp"
#include "catalog_fixture.hpp"
#include "common/fs.hpp"

namespace vd::catalog {
namespace {

using test::journal_mode;
using test::read_text;
using test::Repo;
using test::write_text;

// Damages the file behind the catalog in one of the ways the table names.
enum class Damage { RandomBytes, DamagedPage };

// RandomBytes replaces the whole file, while DamagedPage starts from a healthy database and spoils
// one stretch inside it, so the header survives and the damage has to be found deeper in the file.
void damage(const Repo& repo, Damage how) {
  if (how == Damage::RandomBytes) {
    std::string bytes(8192, '\0');
    unsigned x = 12345;
    // A linear congruential generator with a fixed seed, so every run damages the file
    // identically. Unsigned overflow wraps by definition, and the shift skips the low bits, which
    // repeat quickly. The first step gives x = 3554416254, whose bits 16 to 23 are 0xDC, so the
    // file cannot start with SQLite's "SQLite format 3" header.
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    write_text(repo.catalog(), bytes);
    return;
  }
  // The healthy catalog has to extend past byte 12288, or the write below would append to the file
  // instead of damaging it.
  repo.make_healthy(400);
  // Overwrite a page of the table's b-tree (not the header page).
  std::fstream f(repo.catalog(), std::ios::in | std::ios::out | std::ios::binary);
  // 4096 * 3 is byte 12288, the start of the fourth page when pages are 4096 bytes. Opening with
  // in and out together does not truncate, so everything around this page stays intact.
  f.seekp(4096 * 3);
  const std::string junk(4096, '\x5a');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

TEST(Quarantine, DamagedCatalogsMoveAsideAndAFreshCatalogTakesTheirPlace) {
  struct Case {
    const char* name;
    Damage damage;
    // Whether files with the -wal and -shm names lie beside the catalog and must move with it.
    bool companions;
  };
  const Case cases[] = {
      {"random bytes", Damage::RandomBytes, false},
      {"random bytes with WAL companions", Damage::RandomBytes, true},
      {"a damaged page", Damage::DamagedPage, false},
      {"a damaged page with WAL companions", Damage::DamagedPage, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    damage(repo, c.damage);
    // Taken before preparation, because the quarantined copy must match these bytes exactly and
    // the fresh catalog must differ from them.
    const std::string original = read_text(repo.catalog());
    const auto set = catalog_file_set(repo.catalog());
    if (c.companions) {
      write_text(set[1], "wal bytes");
      write_text(set[2], "shm bytes");
    }
    auto prepared = prepare_catalog(repo.catalog());
    // A failed ASSERT leaves the whole test, not just this row. It is needed here because the
    // following lines dereference prepared and its recovery_dir.
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(prepared->rebuild_required);
    ASSERT_TRUE(prepared->recovery_dir);
    const auto dir = *prepared->recovery_dir;
    EXPECT_EQ(dir.parent_path(), repo.recovery_root());
    EXPECT_EQ(read_text(dir / "catalog.sqlite"), original);

    // The fresh catalog is empty and in WAL mode.
    EXPECT_EQ(journal_mode(repo.catalog()), "wal");
    EXPECT_NE(read_text(repo.catalog()), original);

    const auto evidence = nlohmann::ordered_json::parse(read_text(dir / "recovery.json"));
    // Built in file set order, catalog then -wal then -shm, since the vector comparison with
    // quarantinedFiles below depends on order. Without companions the record may name the catalog
    // alone.
    std::vector<std::string> moved = {(dir / "catalog.sqlite").string()};
    if (c.companions) {
      moved.push_back((dir / "catalog.sqlite-wal").string());
      moved.push_back((dir / "catalog.sqlite-shm").string());
      EXPECT_EQ(read_text(dir / "catalog.sqlite-wal"), "wal bytes");
    }
    // ordered_json keeps the keys in the order of the text, so this pins the layout of the record.
    // Plain nlohmann::json would sort them and hide a reordering.
    std::vector<std::string> keys;
    for (const auto& item : evidence.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "status", "detectedAtMs", "completedAtMs", "originalPath",
                                              "recoveryDir", "quarantinedFiles", "reason", "rebuildSummary"}));
    EXPECT_EQ(evidence["status"], "rebuildRequired");
    EXPECT_EQ(evidence["originalPath"], repo.catalog().string());
    EXPECT_EQ(evidence["recoveryDir"], dir.string());
    EXPECT_EQ(evidence["quarantinedFiles"].get<std::vector<std::string>>(), moved);
    EXPECT_FALSE(evidence["reason"].get<std::string>().empty());
    // Both keys are already present as null in an open record; completion fills them in.
    EXPECT_TRUE(evidence["completedAtMs"].is_null() && evidence["rebuildSummary"].is_null());

    const std::string marker_text = read_text(repo.marker());
    // The marker text stops at its last JSON character, with no newline after it.
    EXPECT_NE(marker_text.back(), '\n');
    const auto marker = nlohmann::ordered_json::parse(marker_text);
    // The creation time cannot be predicted, so it is copied from the marker itself. Comparing the
    // dumped text makes key order and value types count as well as the values.
    EXPECT_EQ(marker.dump(), nlohmann::ordered_json({{"version", 1},
                                                     {"catalogPath", repo.catalog().string()},
                                                     {"recoveryDir", dir.string()},
                                                     {"evidencePath", (dir / "recovery.json").string()},
                                                     {"createdAtMs", marker["createdAtMs"]}})
                                 .dump());

    // Every later preparation reports the marker's folder until the recovery completes.
    auto again = prepare_catalog(repo.catalog());
    ASSERT_TRUE(again);
    // The catalog on disk is now the fresh one, so this answer comes from the marker and not from
    // finding damage again.
    EXPECT_TRUE(again->rebuild_required);
    EXPECT_EQ(again->recovery_dir, dir);
  }
}

TEST(Quarantine, CompletionMarksTheRecordAndRemovesTheMarker) {
  Repo repo;
  damage(repo, Damage::RandomBytes);
  auto prepared = prepare_catalog(repo.catalog());
  ASSERT_TRUE(prepared && prepared->recovery_dir);
  const auto evidence_path = *prepared->recovery_dir / "recovery.json";
  // Kept to show which fields completion must leave alone. Plain json is enough here because key
  // order is not compared.
  const auto before = nlohmann::json::parse(read_text(evidence_path));

  // The summary is passed as JSON text and stored as a JSON value: the record ends up holding an
  // object with repairedAssets 2, not a quoted string.
  ASSERT_TRUE(complete_catalog_recovery(repo.catalog(), R"({"repairedAssets":2})"));
  EXPECT_FALSE(stdfs::exists(repo.marker()));
  auto after = nlohmann::json::parse(read_text(evidence_path));
  EXPECT_EQ(after["status"], "rebuildCompleted");
  // This was null while the rebuild was open.
  EXPECT_TRUE(after["completedAtMs"].is_number_unsigned());
  EXPECT_EQ(after["rebuildSummary"], nlohmann::json({{"repairedAssets", 2}}));
  for (const char* kept : {"detectedAtMs", "originalPath", "recoveryDir", "quarantinedFiles", "reason"}) {
    EXPECT_EQ(after[kept], before[kept]) << kept;
  }
  auto prepared_after = prepare_catalog(repo.catalog());
  ASSERT_TRUE(prepared_after);
  // With the marker gone, the answer depends on the catalog itself, which is the healthy one
  // created during quarantine.
  EXPECT_FALSE(prepared_after->rebuild_required);

  // Without a marker a completion changes nothing.
  const std::string completed = read_text(evidence_path);
  // If the record were touched, this call would replace the summary with null, so identical bytes
  // prove that nothing was written.
  ASSERT_TRUE(complete_catalog_recovery(repo.catalog(), "null"));
  EXPECT_EQ(read_text(evidence_path), completed);
}

// The state here is a record that already says completed while its marker still exists, as when
// completion stops between the two steps. Completion goes by the marker, so it must run again
// rather than stop at the status.
TEST(Quarantine, CompletionRewritesARecordAlreadyCompleted) {
  Repo repo;
  damage(repo, Damage::RandomBytes);
  auto prepared = prepare_catalog(repo.catalog());
  ASSERT_TRUE(prepared && prepared->recovery_dir);
  const auto evidence_path = *prepared->recovery_dir / "recovery.json";
  auto record = nlohmann::ordered_json::parse(read_text(evidence_path));
  record["status"] = "rebuildCompleted";
  record["extra"] = true;  // not carried over
  write_text(evidence_path, record.dump(2));
  ASSERT_TRUE(complete_catalog_recovery(repo.catalog(), "[1]"));
  auto after = nlohmann::json::parse(read_text(evidence_path));
  // The array replaces the earlier null summary, which shows that any JSON value is stored as
  // given, not only objects.
  EXPECT_EQ(after["rebuildSummary"], nlohmann::json::array({1}));
  EXPECT_FALSE(after.contains("extra"));
}

TEST(Quarantine, SetupFailureRollsBackToTheDamagedFilesUnderTheirNames) {
  struct Case {
    const char* name;
    // Returns the errno to inject for an operation, or 0 to let it go ahead.
    std::function<int(fs::FileOp, const stdfs::path&)> fault;
    std::string error_start;
  };
  // Builds a fault that hits file creation by name prefix; rfind(prefix, 0) == 0 means "starts
  // with". The prefixes end in a dot, so "recovery.json.abc" matches and plain "recovery.json"
  // does not. The inner lambda copies prefix because it outlives this call.
  const auto creating = [](std::string prefix) {
    return [prefix](fs::FileOp op, const stdfs::path& p) {
      return op == fs::FileOp::Create && p.filename().string().rfind(prefix, 0) == 0 ? EIO : 0;
    };
  };
  const Case cases[] = {
      {"the record cannot be written", creating("recovery.json."), "CATALOG.RECOVERY_SETUP_FAILED: create "},
      {"the marker cannot be written", creating(".catalog-rebuild-required.json."),
       "CATALOG.RECOVERY_SETUP_FAILED: create "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    damage(repo, Damage::RandomBytes);
    const auto set = catalog_file_set(repo.catalog());
    // A companion is added so that rollback has two files to return, not just the catalog.
    write_text(set[1], "wal bytes");
    const std::string original = read_text(repo.catalog());
    Result<CatalogPreparation, std::string> r;
    {
      // The hook lives only in this block. The result is declared outside it, so the checks below
      // run with file operations working normally again.
      fs::ScopedFaultHook hook(c.fault);
      r = prepare_catalog(repo.catalog());
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
    // The message ends by telling the user that the original catalog was rolled back; the checks
    // after it confirm that on disk.
    EXPECT_NE(r.error().find("；原 catalog 已回滚。"), std::string::npos);
    EXPECT_EQ(read_text(repo.catalog()), original);
    EXPECT_EQ(read_text(set[1]), "wal bytes");
    // Rollback also removes the recovery folder it had created, so a failed attempt leaves no
    // trace.
    EXPECT_TRUE(repo.recovery_dirs().empty());
    EXPECT_FALSE(stdfs::exists(repo.marker()));
  }
}

TEST(Quarantine, FreshCatalogOutOfWalModeRollsBack) {
  Repo repo;
  damage(repo, Damage::RandomBytes);
  const std::string original = read_text(repo.catalog());
  // Makes the fresh catalog ask for a journal mode other than WAL. SQLite then reports "memory",
  // and setup must treat that as a failure even though the database opened.
  testing_hooks::set_requested_journal_mode("MEMORY");
  auto r = prepare_catalog(repo.catalog());
  // Restored before the first ASSERT, because an early return would leave MEMORY set for the tests
  // that follow.
  testing_hooks::set_requested_journal_mode("WAL");
  ASSERT_FALSE(r);
  // The cause keeps its own code inside the outer one, followed by the rollback notice.
  EXPECT_EQ(r.error(), "CATALOG.RECOVERY_SETUP_FAILED: CATALOG.WAL_NOT_ACTIVE: " + repo.catalog().string() +
                           " returned journal_mode=memory；原 catalog 已回滚。");
  EXPECT_EQ(read_text(repo.catalog()), original);
  EXPECT_TRUE(repo.recovery_dirs().empty());
}

TEST(Quarantine, MoveFailureBringsBackWhatWasMoved) {
  Repo repo;
  damage(repo, Damage::RandomBytes);
  const auto set = catalog_file_set(repo.catalog());
  // Only the catalog and -shm exist in this case. The catalog moves first, then the -shm move
  // fails, so there is one moved file to bring back.
  write_text(set[2], "shm bytes");
  const std::string original = read_text(repo.catalog());
  Result<CatalogPreparation, std::string> r;
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      // EXDEV is what rename reports across file systems. The file name is the same at both ends
      // of the move, so it identifies the operation whichever path the hook receives.
      return op == fs::FileOp::Rename && p.filename() == "catalog.sqlite-shm" ? EXDEV : 0;
    });
    r = prepare_catalog(repo.catalog());
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("CATALOG.QUARANTINE_FAILED: " + set[2].string() + " -> ", 0), 0u) << r.error();
  EXPECT_EQ(read_text(repo.catalog()), original);
  EXPECT_EQ(read_text(set[2]), "shm bytes");
  EXPECT_TRUE(repo.recovery_dirs().empty());
}

// Two faults are chained: failing to create the marker starts the rollback, and then the
// rollback's own rename of the catalog fails.
TEST(Quarantine, AFileThatCannotMoveBackKeepsItsRecoveryFolder) {
  Repo repo;
  damage(repo, Damage::RandomBytes);
  const std::string original = read_text(repo.catalog());
  Result<CatalogPreparation, std::string> r;
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      const bool marker = op == fs::FileOp::Create && p.filename().string().rfind(".catalog-rebuild", 0) == 0;
      // For a rename the hook sees the destination. The move into quarantine ends at the recovery
      // folder and passes; only the move back ends at the catalog's own path and is refused.
      const bool move_back = op == fs::FileOp::Rename && p == repo.catalog();
      return marker || move_back ? EIO : 0;
    });
    r = prepare_catalog(repo.catalog());
  }
  ASSERT_FALSE(r);
  const auto dirs = repo.recovery_dirs();
  // Must hold before dirs[0] is read.
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(read_text(dirs[0] / "catalog.sqlite"), original);  // the only copy is kept
  // The record is removed even though the folder stays, so the folder does not look like an open
  // recovery.
  EXPECT_FALSE(stdfs::exists(dirs[0] / "recovery.json"));
  EXPECT_FALSE(stdfs::exists(repo.marker()));
}

// Marker validation: each row writes a marker and checks the preparation's
// report and read_rebuild_marker's text.
TEST(RebuildMarker, ValidationTable) {
  Repo repo;
  const auto root = repo.recovery_root();
  const auto folder = root / "1765512345678-4242";
  stdfs::create_directories(folder / "grandchild");
  write_text(folder / "recovery.json", "{}");
  write_text(folder / "other.json", "{}");
  stdfs::create_directories(repo.dir() / "elsewhere");
  const std::string marker_path = repo.marker().string();
  const std::string cat = repo.catalog().string();

  // Builds a well-formed marker, so that a row can spoil a single field and leave the rest valid.
  const auto marker = [&](const std::string& catalog_path, const stdfs::path& dir, const stdfs::path& evidence,
                          int version = 1) {
    return nlohmann::ordered_json({{"version", version},
                                   {"catalogPath", catalog_path},
                                   {"recoveryDir", dir.string()},
                                   {"evidencePath", evidence.string()},
                                   {"createdAtMs", 7}})
        .dump(2);
  };
  const std::string invalid = "CATALOG.RECOVERY_MARKER_INVALID: ";
  struct Case {
    const char* name;
    std::string text;
    // Matched as a prefix, so rows can stop before text that comes from the system or the JSON
    // parser, as in "canonicalize ... : ".
    std::string error;  // empty: valid
  };
  // Rows up to the missing folder parse correctly and fail, if at all, on their contents; the last
  // four fail while parsing. The recovery folder must be a direct child of the root, so both the
  // root and a grandchild are refused. Paths are compared once resolved:
  // folder/../../catalog-recovery/1765512345678-4242 leads back to the folder itself and is valid.
  const Case cases[] = {
      {"valid", marker(cat, folder, folder / "recovery.json"), ""},
      {"other separators", marker(repo.dir().string() + "\\catalog.sqlite", folder, folder / "recovery.json"), ""},
      {"unknown keys are ignored",
       R"({"version":1,"catalogPath":")" + cat + R"(","recoveryDir":")" + folder.string() + R"(","evidencePath":")" +
           (folder / "recovery.json").string() + R"(","createdAtMs":7,"note":"x"})",
       ""},
      {"another catalog", marker(repo.dir().string() + "/other.sqlite", folder, folder / "recovery.json"),
       invalid + marker_path},
      {"other letter case is another file", marker(repo.dir().string() + "/Catalog.sqlite", folder, folder / "recovery.json"),
       invalid + marker_path},
      {"version 2", marker(cat, folder, folder / "recovery.json", 2), invalid + marker_path},
      {"the recovery root itself", marker(cat, root, root / "recovery.json"),
       invalid + "recovery directory escapes " + root.string() + ": " + root.string()},
      {"a grandchild", marker(cat, folder / "grandchild", folder / "recovery.json"),
       invalid + "recovery directory escapes " + root.string() + ": " + (folder / "grandchild").string()},
      {"a folder elsewhere", marker(cat, repo.dir() / "elsewhere", folder / "recovery.json"),
       invalid + "recovery directory escapes " + root.string() + ": " + (repo.dir() / "elsewhere").string()},
      {"a dot-dot detour into the root", marker(cat, folder / ".." / ".." / "catalog-recovery" / folder.filename(), folder / "recovery.json"), ""},
      {"another evidence file", marker(cat, folder, folder / "other.json"),
       invalid + "evidence path must be " + (folder / "recovery.json").string()},
      {"a folder that does not exist", marker(cat, root / "gone", folder / "recovery.json"),
       invalid + "canonicalize " + (root / "gone").string() + " referenced by " + marker_path + ": "},
      {"a missing field", R"({"version":1,"catalogPath":")" + cat + R"("})",
       "parse catalog recovery marker " + marker_path + ": missing field `recoveryDir`"},
      {"a key given twice", R"({"version":1,"version":1})", "parse catalog recovery marker " + marker_path + ": duplicate field"},
      {"a wrong type", R"({"version":"1"})", "parse catalog recovery marker " + marker_path + ": invalid type"},
      {"text after the object", marker(cat, folder, folder / "recovery.json") + " x",
       "parse catalog recovery marker " + marker_path + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(repo.marker(), c.text);
    // Both calls read the same marker file, so their reports can be compared directly.
    auto read = read_rebuild_marker(repo.catalog());
    auto prepared = prepare_catalog(repo.catalog());
    ASSERT_TRUE(prepared) << prepared.error();
    // A bad marker does not make preparation fail. It still asks for a rebuild, with marker_error
    // set in place of recovery_dir.
    EXPECT_TRUE(prepared->rebuild_required);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      // The Result says whether reading worked and the optional inside it whether there was a
      // marker, so both are checked before the value is used.
      ASSERT_TRUE(read->has_value());
      EXPECT_EQ((*read)->created_at_ms, 7u);
      EXPECT_FALSE(prepared->marker_error);
      EXPECT_TRUE(prepared->recovery_dir);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().rfind(c.error, 0), 0u) << read.error();
      EXPECT_EQ(prepared->marker_error, read.error());
      EXPECT_FALSE(prepared->recovery_dir);
    }
  }
}

// With no usable marker there is no record to close, so completion just removes the marker.
// Otherwise every later preparation would keep asking for a rebuild.
TEST(RebuildMarker, AnUnusableMarkerIsClearedByTheRebuild) {
  Repo repo;
  write_text(repo.marker(), "{not json");
  auto prepared = prepare_catalog(repo.catalog());
  ASSERT_TRUE(prepared);
  EXPECT_TRUE(prepared->rebuild_required && prepared->marker_error);
  ASSERT_TRUE(complete_catalog_recovery(repo.catalog(), "{}"));
  EXPECT_FALSE(stdfs::exists(repo.marker()));
  auto after = prepare_catalog(repo.catalog());
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->rebuild_required);
}

TEST(RebuildMarker, CompletionKeepsTheMarkerWhenTheRecordCannotBeRead) {
  Repo repo;
  damage(repo, Damage::RandomBytes);
  auto prepared = prepare_catalog(repo.catalog());
  ASSERT_TRUE(prepared && prepared->recovery_dir);
  const auto evidence_path = *prepared->recovery_dir / "recovery.json";
  // Valid JSON, but without the fields after version; the error names the first one missing,
  // status.
  write_text(evidence_path, R"({"version":1})");
  auto r = complete_catalog_recovery(repo.catalog(), "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "parse catalog recovery evidence " + evidence_path.string() + ": missing field `status`");
  // Here the marker itself is usable, so it must survive the failure. The rebuild request then
  // stays in force and completion can be tried again.
  EXPECT_TRUE(stdfs::exists(repo.marker()));
}

TEST(RecoveryFiles, FileSetNamesTheCompanions) {
  const auto set = catalog_file_set("/repo/catalog.sqlite");
  EXPECT_EQ(set[0], "/repo/catalog.sqlite");
  EXPECT_EQ(set[1], "/repo/catalog.sqlite-wal");
  EXPECT_EQ(set[2], "/repo/catalog.sqlite-shm");
  // The companion names come from the folder, not from appending to the given path, which would
  // have produced "/repo/-wal".
  EXPECT_EQ(catalog_file_set("/repo/")[1], "/repo/catalog.sqlite-wal");
}

}  // namespace
}  // namespace vd::catalog

// The contact cache file: creation, purging, format upgrade, repair of damaged files and
// waiting for a file that another program holds locked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include "config/settings.h"
#include "contacts/background_check.h"
#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"
#include "investigate/investigation.h"
#include "support/recording_notifier.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::RecordingNotifier;
using testing::TempDir;

// These tests never search: a search would be a fault.
class CacheFileTest : public ::testing::Test {
 protected:
  // kCacheFileName is a bare name, so the cache lives in the per-test temporary folder. Every
  // companion file is this path plus a suffix.
  std::string DbPath() const { return dir_.File(kCacheFileName); }

  // Each call builds a new ContactCache on the same file, which is how a test restarts the
  // program. Construction alone creates no file, as the checkpoint test shows.
  std::unique_ptr<ContactCache> MakeDM() {
    return std::make_unique<ContactCache>(dir_.Path(), notifier_, investigation_,
                                          ContactCache::DefaultClock(), DbPath());
  }

  // A second connection, as another program or the sqlite3 tool would have.
  SqliteDb Other() { return SqliteDb(DbPath(), SqliteDb::Mode::kReadWriteCreate); }

  // A new connection for each count sees only committed data and is closed again before returning.
  std::int64_t Count(const std::string& table) {
    return Other().QueryInt("SELECT count(*) FROM " + table);
  }

  std::string EMailsOf(const std::string& ip) {
    SqliteDb db = Other();
    SqliteStatement s = db.Prepare("SELECT EMails FROM IPList WHERE IP = ?1");
    s.Bind(1, ip);
    // "<no row>" keeps a missing row apart from a row whose EMails column is empty.
    return s.Step() ? s.Text(0) : "<no row>";
  }

  void AddRow(SqliteDb& db, const std::string& ip, const std::string& emails,
              const std::string& emails2 = "") {
    // The columns are IP, EMails, LastUpdate, EMails2, LastUpdate2 and Reports, as the upgrade
    // test lists them. Each added row counts one report.
    SqliteStatement s =
        db.Prepare("INSERT INTO IPList VALUES (?1, ?2, '2026-12-01', ?3, '2026-12-01', 1)");
    s.Bind(1, ip).Bind(2, emails).Bind(3, emails2);
    s.Run();
  }

  // A cache of `rows` rows written and closed, so the file holds them without a log.
  void FillCache(int rows) {
    // Any IsCached call opens the file and creates the tables. The argument is only a key that is
    // never present.
    MakeDM()->IsCached("create the tables");
    SqliteDb db = Other();
    // All rows go into one transaction, so the commit puts them in the file together.
    db.Exec("BEGIN");
    for (int i = 0; i < rows; ++i) {
      AddRow(db, "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
             "abuse@host" + std::to_string(i) + ".example");
    }
    db.Exec("COMMIT");
  }

  // Both tables with `rows` rows each, written in turn as lookups write them; row i of
  // each has rowid i + 1 and the address RowIP(i).
  void FillBothTables(int rows) {
    MakeDM()->IsCached("create the tables");
    SqliteDb db = Other();
    db.Exec("BEGIN");
    for (int i = 0; i < rows; ++i) {
      // The tables start empty and each round appends one row to each, so row i gets rowid i + 1
      // in both.
      AddRow(db, RowIP(i), "abuse@host" + std::to_string(i) + ".example");
      SqliteStatement stats =
          db.Prepare("INSERT INTO IPStats VALUES (?1, '2026-12-01 10:00:00', 0)");
      stats.Bind(1, RowIP(i));
      stats.Run();
    }
    db.Exec("COMMIT");
  }

  // This uses the same numbering as FillCache but under 10.1, so the rows of the two helpers never
  // share an address.
  static std::string RowIP(int i) {
    return "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
  }

  // The leaf pages of a table in key order; empty when this SQLite has no dbstat table.
  std::vector<std::int64_t> LeafPages(const std::string& table) {
    // dbstat exists only in some SQLite builds. When it is missing, Prepare throws ECacheError,
    // the list stays empty, and callers skip the test.
    std::vector<std::int64_t> leaves;
    try {
      SqliteDb db = Other();
      // Ordering by path gives the leaves in b-tree order, that is key order, rather than their
      // order in the file.
      SqliteStatement pages = db.Prepare(
          "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY path");
      pages.Bind(1, table);
      while (pages.Step()) leaves.push_back(pages.Int(0));
    } catch (const ECacheError&) {
    }
    return leaves;
  }

  // Pages are numbered from 1, so page n starts at (n - 1) * page_size. For example, page 3 of
  // 4096-byte pages starts at byte 8192.
  void ZeroPage(std::int64_t page) {
    const std::int64_t page_size = Other().QueryInt("PRAGMA page_size");
    // This writes straight into the file, below SQLite, and leaves the file's length unchanged.
    const int fd = ::open(DbPath().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string zeros(static_cast<size_t>(page_size), '\0');
    ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), (page - 1) * page_size),
              static_cast<ssize_t>(zeros.size()));
    ::close(fd);
  }

  // Writes `bytes` over the file's own bytes from `offset` on.
  void Overwrite(std::int64_t offset, const std::string& bytes) {
    const int fd = ::open(DbPath().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  void RemoveFiles() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      // rfind(name, 0) == 0 is a prefix test, so the database goes together with its -wal, -shm
      // and .damaged files.
      if (entry.path().filename().string().rfind(kCacheFileName, 0) == 0) {
        std::filesystem::remove(entry.path());
      }
    }
  }

  TempDir dir_;
  RecordingNotifier notifier_;
  // The cache's search service; these tests never search.
  Settings config_{dir_.Path()};
  testing::StatusRecorder status_;
  // This is built from config_ and status_, which are declared above it and so are constructed
  // first.
  Investigation investigation_{config_, status_};
};

TEST_F(CacheFileTest, CreatesTheTablesInTheCurrentFormat) {
  auto contact_cache = MakeDM();
  EXPECT_FALSE(contact_cache->IsCached("192.0.2.1"));
  EXPECT_TRUE(notifier_.boxes.empty());
  SqliteDb db = Other();
  // user_version holds the cache's format number.
  EXPECT_EQ(db.QueryInt("PRAGMA user_version"), kCacheFormat);
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM sqlite_master WHERE name IN ('IPList','IPStats')"),
            2);
}

TEST_F(CacheFileTest, IsCachedMatchesTheKeyExactly) {
  auto contact_cache = MakeDM();
  // This only opens the file and creates the tables.
  contact_cache->IsCached("");
  SqliteDb db = Other();
  AddRow(db, "192.0.2.1", "");
  EXPECT_TRUE(contact_cache->IsCached("192.0.2.1"));
  EXPECT_FALSE(contact_cache->IsCached("192.0.2.10"));
  // Keys are compared exactly, with no trimming: a trailing blank or a shorter prefix does not
  // match.
  EXPECT_FALSE(contact_cache->IsCached("192.0.2.1 "));
  EXPECT_FALSE(contact_cache->IsCached("192.0.2"));
}

TEST_F(CacheFileTest, PurgeWorksOnTheTextOfTheNormalLists) {
  auto contact_cache = MakeDM();
  contact_cache->IsCached("");
  {
    SqliteDb db = Other();
    AddRow(db, "192.0.2.1", "abuse@isp.example,noc@isp.example", "abuse@isp.example");
    AddRow(db, "192.0.2.2", "abuse@isp.example");
    AddRow(db, "192.0.2.3", "noc@isp.example,abuse@isp.example,cert@isp.example");
    AddRow(db, "192.0.2.4", "xabuse@isp.example.net");
    AddRow(db, "192.0.2.5", "other@isp.example");
  }
  contact_cache->PurgeAddress("  ABUSE@isp.example \r\n");
  EXPECT_EQ(EMailsOf("192.0.2.1"), ",noc@isp.example");
  EXPECT_EQ(EMailsOf("192.0.2.2"), "");
  EXPECT_EQ(EMailsOf("192.0.2.3"), "noc@isp.example,cert@isp.example");
  EXPECT_EQ(EMailsOf("192.0.2.4"), "x.net");
  EXPECT_EQ(EMailsOf("192.0.2.5"), "other@isp.example");
  SqliteDb db = Other();
  // EMails2 is not purged, and the report counts stay at one for each of the five rows.
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM IPList WHERE EMails2 = 'abuse@isp.example'"), 1);
  EXPECT_EQ(db.QueryInt("SELECT sum(Reports) FROM IPList"), 5);

  // A blank address after trimming purges nothing.
  contact_cache->PurgeAddress("   ");
  EXPECT_EQ(EMailsOf("192.0.2.5"), "other@isp.example");
}

TEST_F(CacheFileTest, ApplyBlacklistsPurgesEveryListedLine) {
  auto contact_cache = MakeDM();
  contact_cache->IsCached("");
  {
    SqliteDb db = Other();
    AddRow(db, "192.0.2.1", "a@x.example,b@x.example,c@x.example");
  }
  // With no list files present, nothing changes.
  contact_cache->ApplyBlacklists();
  EXPECT_EQ(EMailsOf("192.0.2.1"), "a@x.example,b@x.example,c@x.example");

  dir_.Write("EmailBlacklist.txt", "b@x.example\r\n\r\n");
  dir_.Write("EmailBlocklist.txt", "c@x.example\rA@X.EXAMPLE");
  contact_cache->ApplyBlacklists();
  EXPECT_EQ(EMailsOf("192.0.2.1"), "");
  EXPECT_TRUE(notifier_.boxes.empty());
}

TEST_F(CacheFileTest, UpgradesTheFirstFormatKeepingItsRows) {
  // The fixture is a cache file in the first format, copied in before the cache opens it.
  std::filesystem::copy_file(TATTLO_FIXTURES_DIR "/contacts/Tattlo-format1.db", DbPath());
  auto contact_cache = MakeDM();
  ASSERT_TRUE(contact_cache->IsCached("192.0.2.10"));
  EXPECT_TRUE(notifier_.boxes.empty());

  const auto row = contact_cache->FindRow("192.0.2.10");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->EMails, "abuse@example.net,noc@example.net");
  EXPECT_EQ(row->LastUpdate, "2026-11-20");
  EXPECT_EQ(row->EMails2, "");
  EXPECT_EQ(row->Reports, 3);

  SqliteDb db = Other();
  EXPECT_EQ(db.QueryInt("PRAGMA user_version"), kCacheFormat);
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM IPList"), 3);
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM IPStats WHERE TemplateIndex = 65535"), 2);
  SqliteStatement columns =
      db.Prepare("SELECT group_concat(name, ',') FROM pragma_table_info('IPList')");
  ASSERT_TRUE(columns.Step());
  EXPECT_EQ(columns.Text(0), "IP,EMails,LastUpdate,EMails2,LastUpdate2,Reports");
}

TEST_F(CacheFileTest, ANewerFormatIsReportedNotTouched) {
  {
    SqliteDb db = Other();
    // A format number above kCacheFormat marks a file written by a newer program.
    db.Exec("PRAGMA user_version = 99");
  }
  auto contact_cache = MakeDM();
  EXPECT_THROW(contact_cache->IsCached("192.0.2.1"), ECacheError);
  ASSERT_EQ(notifier_.boxes.size(), 1u);
  EXPECT_EQ(notifier_.boxes[0].caption, "Error");
  EXPECT_NE(notifier_.boxes[0].text.find("newer"), std::string::npos);
  // The format number is unchanged, which shows the newer file was left as it was.
  EXPECT_EQ(Other().QueryInt("PRAGMA user_version"), 99);
}

TEST_F(CacheFileTest, CreatesAMissingTable) {
  MakeDM()->IsCached("");
  // The dropped table is recreated on the next open without a message.
  Other().Exec("DROP TABLE IPList");
  auto contact_cache = MakeDM();
  EXPECT_FALSE(contact_cache->IsCached("192.0.2.1"));
  EXPECT_TRUE(notifier_.boxes.empty());
}

TEST_F(CacheFileTest, AFileThatCannotBeOpenedIsReportedAndTheOperationFails) {
  // The folder "missing" does not exist, so the file cannot be opened.
  ContactCache contact_cache(dir_.Path(), notifier_, investigation_, ContactCache::DefaultClock(),
                             dir_.File("missing/Tattlo.db"));
  // A blank address returns before the file is opened, so there is no error yet.
  contact_cache.PurgeAddress("  ");  // nothing to purge: the file is not even needed
  EXPECT_TRUE(notifier_.boxes.empty());
  EXPECT_THROW(contact_cache.IsCached("192.0.2.1"), ECacheError);
  ASSERT_EQ(notifier_.boxes.size(), 1u);
  EXPECT_EQ(notifier_.boxes[0].caption, "Error");
  EXPECT_NE(notifier_.boxes[0].text.find("missing/Tattlo.db"), std::string::npos)
      << notifier_.boxes[0].text;
  // Each failing operation reports again, so a second message box appears.
  EXPECT_THROW(contact_cache.PurgeAddress("a@x.example"), ECacheError);
  EXPECT_EQ(notifier_.boxes.size(), 2u);
  // The cache never creates the folder of its file.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

// Damaged files: each is repaired without a message and keeps every row that can be read.
TEST_F(CacheFileTest, RepairsAFileThatIsNoDatabase) {
  std::string junk;
  for (int i = 0; i < 300; ++i) junk += "this is not a database at all\n";
  dir_.Write(kCacheFileName, junk);
  auto contact_cache = MakeDM();
  EXPECT_FALSE(contact_cache->IsCached("192.0.2.1"));
  contact_cache->PurgeAddress("a@x.example");
  EXPECT_TRUE(notifier_.boxes.empty());
  EXPECT_EQ(Other().QueryInt("PRAGMA user_version"), kCacheFormat);
  // The junk is kept byte for byte under the .damaged name before a new file is made.
  EXPECT_EQ(dir_.Read(std::string(kCacheFileName) + ".damaged"), junk);
}

TEST_F(CacheFileTest, RepairsATruncatedFileKeepingTheRowsLeft) {
  constexpr int kRows = 4000;
  FillCache(kRows);
  const auto size = std::filesystem::file_size(DbPath());
  // The second half of the file is cut away, and with it the rows stored there.
  std::filesystem::resize_file(DbPath(), size / 2);

  auto contact_cache = MakeDM();
  // The purge meets the missing pages and repairs the file on its own, without a message box.
  contact_cache->PurgeAddress("abuse@host1.example");  // reads every row
  EXPECT_TRUE(notifier_.boxes.empty());
  const std::int64_t kept = Count("IPList");
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, kRows);
  EXPECT_TRUE(contact_cache->IsCached("10.0.0.0"));
  EXPECT_EQ(EMailsOf("10.0.0.1"), "");
  EXPECT_EQ(Other().QueryString("PRAGMA integrity_check"), "ok");
}

TEST_F(CacheFileTest, RepairsAnOverwrittenPageKeepingTheRowsAroundIt) {
  constexpr int kRows = 4000;
  FillCache(kRows);
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  try {
    SqliteDb db = Other();
    page_size = db.QueryInt("PRAGMA page_size");
    // OFFSET 10 takes the eleventh leaf in page order, well clear of page 1, which holds the
    // header.
    page = db.QueryInt(
        "SELECT pageno FROM dbstat WHERE name = 'IPList' AND pagetype = 'leaf' "
        "ORDER BY pageno LIMIT 1 OFFSET 10");
  } catch (const ECacheError&) {
    GTEST_SKIP() << "this SQLite has no dbstat table to find a data page with";
  }
  ASSERT_GT(page, 1);
  {
    const int fd = ::open(DbPath().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Filling the page with 0xa5 leaves nothing on it that SQLite can read as a page.
    const std::string garbage(static_cast<size_t>(page_size), '\xa5');
    ASSERT_EQ(pwrite(fd, garbage.data(), garbage.size(), (page - 1) * page_size),
              static_cast<ssize_t>(garbage.size()));
    ::close(fd);
  }

  auto contact_cache = MakeDM();
  contact_cache->PurgeAddress("abuse@host3999.example");
  EXPECT_TRUE(notifier_.boxes.empty());
  const std::int64_t kept = Count("IPList");
  EXPECT_LT(kept, kRows);
  EXPECT_GT(kept, kRows - 200);  // one page of rows is lost, no more
  EXPECT_TRUE(contact_cache->IsCached("10.0.0.0"));
  EXPECT_TRUE(contact_cache->IsCached("10.0.15.158"));
  EXPECT_EQ(EMailsOf("10.0.15.159"), "");
  EXPECT_EQ(Other().QueryString("PRAGMA integrity_check"), "ok");
}

// The rowids of `table` that SQLite can still read one by one in the file as it is now.
std::set<std::int64_t> ReadableRows(const std::string& path, const std::string& table,
                                    std::int64_t up_to) {
  std::set<std::int64_t> rows;
  // The file is opened read-only, so measuring the damage does not change it.
  SqliteDb db(path, SqliteDb::Mode::kReadOnly);
  db.Exec("PRAGMA writable_schema = ON");  // as the repair reads a file cut short
  SqliteStatement one = db.Prepare("SELECT IP FROM " + table + " WHERE rowid = ?1");
  for (std::int64_t rowid = 1; rowid <= up_to; ++rowid) {
    // Each rowid is read on its own and its error is swallowed, so an unreadable page removes only
    // its own rows from the set.
    try {
      StatementUse use(one);
      use->Bind(1, rowid);
      if (use->Step()) rows.insert(rowid);
    } catch (const ECacheError&) {
    }
  }
  return rows;
}

// A repaired table holds exactly the rows that could be read, in any damage: the salvage
// must neither lose the rows of an intact page after a damaged one nor run without end.
TEST_F(CacheFileTest, RepairKeepsEveryRowThatCanStillBeRead) {
  struct Case {
    const char* label;
    std::vector<int> zeroed_leaves;  // by order of the table's leaf pages
    double keep_fraction;            // of the file's length; 1 keeps it whole
  };
  const Case cases[] = {
      {"one zeroed leaf", {10}, 1},
      {"the first leaf", {0}, 1},
      {"two leaves with an intact one between", {10, 12}, 1},
      {"three leaves in a row", {20, 21, 22}, 1},
      {"cut short to a fifth", {}, 0.2},
      {"cut short and a zeroed leaf", {3}, 0.5},
  };
  constexpr int kRows = 4000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous case's file, repair copy and log files are removed, so each case starts with no
    // file.
    for (const char* suffix : {"", ".damaged", "-wal", "-shm"}) {
      std::filesystem::remove(DbPath() + suffix);
    }
    FillBothTables(kRows);
    const std::vector<std::int64_t> leaves = LeafPages("IPList");
    if (leaves.empty()) GTEST_SKIP() << "this SQLite has no dbstat table to find pages with";
    for (int leaf : c.zeroed_leaves) {
      ASSERT_LT(static_cast<size_t>(leaf), leaves.size());
      ZeroPage(leaves[leaf]);
    }
    if (c.keep_fraction < 1) {
      const auto size = std::filesystem::file_size(DbPath());
      std::filesystem::resize_file(DbPath(),
                                   static_cast<std::uintmax_t>(size * c.keep_fraction) + 17);
    }
    // These sets are measured before the repair and are what the repaired tables must hold.
    const std::set<std::int64_t> readable_list = ReadableRows(DbPath(), "IPList", kRows);
    const std::set<std::int64_t> readable_stats = ReadableRows(DbPath(), "IPStats", kRows);
    // This confirms the damage made some row unreadable. Otherwise the case would prove nothing.
    ASSERT_LT(readable_list.size() + readable_stats.size(), 2u * kRows);

    auto contact_cache = MakeDM();
    contact_cache->PurgeAddress("abuse@nowhere.example");  // reads every row: finds the damage
    EXPECT_TRUE(notifier_.boxes.empty());
    // Resetting closes the cache's connection before the file is checked from outside.
    contact_cache.reset();
    EXPECT_EQ(Other().QueryString("PRAGMA integrity_check"), "ok");
    // The repair's working file must be gone once it is done.
    EXPECT_FALSE(std::filesystem::exists(DbPath() + "-repair"));
    // Rows keep their order, so the n-th kept row is the n-th readable one.
    SqliteDb db = Other();
    for (const auto& [table, readable] :
         {std::pair{"IPList", readable_list}, std::pair{"IPStats", readable_stats}}) {
      SCOPED_TRACE(table);
      std::vector<std::string> kept;
      SqliteStatement rows = db.Prepare(std::string("SELECT IP FROM ") + table + " ORDER BY rowid");
      while (rows.Step()) kept.push_back(rows.Text(0));
      std::vector<std::string> expected;
      // Rowid r holds RowIP(r - 1), because FillBothTables gave row i the rowid i + 1.
      for (std::int64_t rowid : readable) expected.push_back(RowIP(static_cast<int>(rowid - 1)));
      EXPECT_EQ(kept.size(), expected.size());
      EXPECT_EQ(kept, expected);
    }
  }
}

// A file whose header alone is damaged still holds every row: the repair rebuilds the
// header (the page size from the pages themselves when the stated one is lost or wrong).
TEST_F(CacheFileTest, ARepairRebuildsADamagedHeaderAndKeepsEveryRow) {
  const struct {
    const char* label;
    int page_size;
    std::int64_t offset;
    std::string bytes;
  } cases[] = {
      {"its name", 4096, 0, "not a database!!"},
      {"its name and page size", 4096, 0, std::string(18, '\0')},
      {"its name and page size, pages of 1 KiB", 1024, 0, std::string(18, '\0')},
      {"its name and page size, pages of 16 KiB", 16384, 0, std::string(18, '\0')},
      {"its first 24 bytes", 4096, 0, std::string(24, '\xff')},
      {"a wrong page size", 4096, 16, std::string("\x02\x00", 2)},
      {"a page size that is none", 4096, 16, std::string("\x12\x34", 2)},
  };
  constexpr int kRows = 3205;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RemoveFiles();
    {
      SqliteDb db = Other();
      // The page size takes effect only while the file is empty. Creating a table fixes it in the
      // file before FillCache adds the rest.
      db.Exec("PRAGMA page_size = " + std::to_string(c.page_size));
      db.Exec("CREATE TABLE Made (X)");
    }
    FillCache(kRows);
    ASSERT_EQ(Other().QueryInt("PRAGMA page_size"), c.page_size);
    // Only header bytes are overwritten. Offset 16 is where the SQLite file header stores the page
    // size, so the last two cases give it a wrong value.
    Overwrite(c.offset, c.bytes);
    const std::string damaged = dir_.Read(kCacheFileName);

    auto contact_cache = MakeDM();
    EXPECT_EQ(contact_cache->CheckAndRepair(true), ContactCache::CheckResult::kRepaired);
    ASSERT_TRUE(contact_cache->LastRepair());
    // Whole means no row was lost, so rows_kept is every row written.
    EXPECT_TRUE(contact_cache->LastRepair()->Whole());
    EXPECT_EQ(contact_cache->LastRepair()->rows_kept, kRows);
    contact_cache.reset();
    EXPECT_EQ(Count("IPList"), kRows);
    EXPECT_EQ(EMailsOf("10.0.12.132"), "abuse@host3204.example");
    EXPECT_EQ(dir_.Read(std::string(kCacheFileName) + ".damaged"), damaged);
    // The working file used to rebuild the header is removed after the repair.
    EXPECT_FALSE(std::filesystem::exists(DbPath() + "-header"));
  }
}

// A repair that could not read every row says how many it kept and how many it lost.
TEST_F(CacheFileTest, ARepairCountsTheRowsItKeptAndLost) {
  constexpr int kRows = 4000;
  FillBothTables(kRows);
  const std::vector<std::int64_t> leaves = LeafPages("IPList");
  if (leaves.empty()) GTEST_SKIP() << "this SQLite has no dbstat table to find pages with";
  // Two adjacent leaves are zeroed, so two pages of rows are lost together.
  ZeroPage(leaves[10]);
  ZeroPage(leaves[11]);
  const std::size_t readable = ReadableRows(DbPath(), "IPList", kRows).size() +
                               ReadableRows(DbPath(), "IPStats", kRows).size();
  ASSERT_LT(readable, 2u * kRows);

  auto contact_cache = MakeDM();
  EXPECT_EQ(contact_cache->CheckAndRepair(false), ContactCache::CheckResult::kRepaired);
  ASSERT_TRUE(contact_cache->LastRepair());
  const ContactCache::RepairSummary& repair = *contact_cache->LastRepair();
  EXPECT_FALSE(repair.Whole());
  EXPECT_FALSE(repair.loss_unknown);
  EXPECT_EQ(repair.rows_kept, static_cast<std::int64_t>(readable));
  // The loss is counted over both tables: 2 * 4000 rows written minus those still readable.
  EXPECT_EQ(repair.rows_lost, 2 * kRows - static_cast<std::int64_t>(readable));
}

// A second repair never overwrites the copy of the first: each damaged file is kept under
// its own number, and nothing is left of the repair's own files.
TEST_F(CacheFileTest, EveryRepairKeepsItsDamagedFileUnderANewName) {
  FillCache(500);
  std::vector<std::string> damaged;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each round damages the start of the file with different text, so each copy can be told
    // apart.
    Overwrite(0, "damaged round " + std::to_string(round) + "!");
    damaged.push_back(dir_.Read(kCacheFileName));
    auto contact_cache = MakeDM();
    EXPECT_EQ(contact_cache->CheckAndRepair(true), ContactCache::CheckResult::kRepaired);
    ASSERT_TRUE(contact_cache->LastRepair());
    // The copies are named .damaged, then .damaged.1 and .damaged.2: a number is added only when
    // the plain name is taken.
    EXPECT_EQ(contact_cache->LastRepair()->kept_as,
              DbPath() + ".damaged" + (round == 0 ? "" : "." + std::to_string(round)));
    // This puts the repaired contents into the main file, so the next round overwrites the start
    // of the repaired database.
    contact_cache->Checkpoint();
  }
  EXPECT_EQ(dir_.Read(std::string(kCacheFileName) + ".damaged"), damaged[0]);
  EXPECT_EQ(dir_.Read(std::string(kCacheFileName) + ".damaged.1"), damaged[1]);
  EXPECT_EQ(dir_.Read(std::string(kCacheFileName) + ".damaged.2"), damaged[2]);
  EXPECT_EQ(Count("IPList"), 500);
  // With no .damaged.3 present, three repairs made exactly three copies.
  for (const char* leftover : {"-repair", "-repairing", "-header", ".damaged.3"}) {
    EXPECT_FALSE(std::filesystem::exists(DbPath() + leftover)) << leftover;
  }
}

// Damage in the middle of the statistics is met by no lookup (rows are only appended):
// the integrity check finds it, and the repair keeps the rest.
TEST_F(CacheFileTest, TheCheckFindsAndRepairsDamageThatNoLookupMeets) {
  FillBothTables(4000);
  const std::vector<std::int64_t> leaves = LeafPages("IPStats");
  if (leaves.empty()) GTEST_SKIP() << "this SQLite has no dbstat table to find pages with";
  auto contact_cache = MakeDM();
  // The file is sound before the damage is made.
  EXPECT_EQ(contact_cache->CheckAndRepair(false), ContactCache::CheckResult::kSound);
  contact_cache.reset();
  // A leaf in the middle of the statistics is zeroed.
  ZeroPage(leaves[leaves.size() / 2]);

  contact_cache = MakeDM();
  // Row 7 is found, and no repair copy appears: this lookup never reads the damaged page.
  EXPECT_TRUE(contact_cache->IsCached(RowIP(7)));
  EXPECT_FALSE(std::filesystem::exists(DbPath() + ".damaged"));

  EXPECT_EQ(contact_cache->CheckAndRepair(true), ContactCache::CheckResult::kRepaired);
  EXPECT_TRUE(std::filesystem::exists(DbPath() + ".damaged"));
  EXPECT_EQ(contact_cache->CheckAndRepair(false), ContactCache::CheckResult::kSound);
  EXPECT_TRUE(contact_cache->IsCached(RowIP(3999)));
  EXPECT_TRUE(notifier_.boxes.empty());
  const std::int64_t stats = Count("IPStats");
  // One page of the 4000 statistics rows is lost: fewer than 4001 are left but more than 3801.
  EXPECT_LT(stats, 4001);
  EXPECT_GT(stats, 4001 - 200);
}

TEST_F(CacheFileTest, TheBackgroundCheckReportsOnlyADamagedFile) {
  struct Case {
    const char* label;
    bool make_file;
    bool damage;
  };
  const Case cases[] = {
      {"no file yet", false, false},
      {"sound file", true, false},
      {"damaged file", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(DbPath());
    if (c.make_file) FillBothTables(2000);
    if (c.damage) {
      const std::vector<std::int64_t> leaves = LeafPages("IPStats");
      if (leaves.empty()) GTEST_SKIP() << "this SQLite has no dbstat table";
      ZeroPage(leaves[3]);
    }
    std::atomic<int> reports = 0;
    {
      // The callback counts reports. The scope ends after Wait, so the check is destroyed before
      // the count is read.
      BackgroundCacheCheck check(DbPath(), [&reports] { ++reports; });
      check.Wait();
    }
    EXPECT_EQ(reports, c.damage ? 1 : 0);
    // The check creates no file where none existed, and keeps the file where one did.
    EXPECT_EQ(std::filesystem::exists(DbPath()), c.make_file);
  }
}

// Another program holding the file: waited for, never taken for damage.
TEST_F(CacheFileTest, WaitsForALockThatIsReleased) {
  auto contact_cache = MakeDM();
  contact_cache->IsCached("");
  SqliteDb holder = Other();
  AddRow(holder, "192.0.2.1", "a@x.example,b@x.example");
  // Another connection takes an exclusive lock that the purge must wait for.
  holder.Exec("BEGIN EXCLUSIVE");
  std::thread release([&holder] {
    // The lock is released after 300 ms, which is within the cache's normal wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.Exec("COMMIT");
  });
  contact_cache->PurgeAddress("a@x.example");
  release.join();
  EXPECT_EQ(EMailsOf("192.0.2.1"), ",b@x.example");
  EXPECT_TRUE(notifier_.boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(DbPath() + ".damaged"));
}

TEST_F(CacheFileTest, ALockHeldTooLongFailsTheOperationWithoutRepair) {
  auto contact_cache = MakeDM();
  // The cache waits only 100 ms for the lock, so the purge gives up while the lock is still held.
  contact_cache->SetBusyTimeout(100);
  contact_cache->IsCached("");
  SqliteDb holder = Other();
  AddRow(holder, "192.0.2.1", "a@x.example");
  holder.Exec("BEGIN EXCLUSIVE");
  try {
    contact_cache->PurgeAddress("a@x.example");
    FAIL() << "the purge did not wait for the lock";
  } catch (const ECacheError& e) {
    // IsBusy marks a lock timeout as opposed to damage, and a timeout is never repaired.
    EXPECT_TRUE(e.IsBusy()) << e.what();
  }
  holder.Exec("COMMIT");
  // The holder's row came through untouched, so the failed purge changed nothing.
  EXPECT_EQ(EMailsOf("192.0.2.1"), "a@x.example");
  EXPECT_FALSE(std::filesystem::exists(DbPath() + ".damaged"));
}

TEST_F(CacheFileTest, ALockedFileAtOpeningIsReportedNotRepaired) {
  {
    SqliteDb db = Other();
    // In rollback-journal mode an exclusive transaction keeps readers out as well. In WAL mode
    // readers could still read, so the open would not be blocked.
    db.Exec("PRAGMA journal_mode = DELETE");
  }
  SqliteDb holder = Other();
  holder.Exec("BEGIN EXCLUSIVE");
  holder.Exec("CREATE TABLE Other (x)");
  auto contact_cache = MakeDM();
  contact_cache->SetBusyTimeout(100);
  EXPECT_THROW(contact_cache->IsCached("192.0.2.1"), ECacheError);
  ASSERT_EQ(notifier_.boxes.size(), 1u);
  EXPECT_EQ(notifier_.boxes[0].caption, "Error");
  // The message names the lock, so the user is not told the file is damaged.
  EXPECT_NE(notifier_.boxes[0].text.find("locked"), std::string::npos) << notifier_.boxes[0].text;
  holder.Exec("COMMIT");
  EXPECT_FALSE(std::filesystem::exists(DbPath() + ".damaged"));
  // Once the other program lets go, the next operation opens the table.
  EXPECT_FALSE(contact_cache->IsCached("192.0.2.1"));
}

// A checkpoint makes no file where there is none; a reader of the log keeps part of it
// until it ends, and the next checkpoint then writes all of it into the file.
TEST_F(CacheFileTest, ACheckpointWritesTheLogIntoTheFileOnceNoReaderHoldsIt) {
  auto contact_cache = MakeDM();
  // With no file present, the checkpoint succeeds and still creates no file.
  EXPECT_TRUE(contact_cache->Checkpoint());
  EXPECT_FALSE(std::filesystem::exists(DbPath()));

  contact_cache->IsCached("create the tables");
  SqliteDb reader = Other();
  {
    SqliteDb writer = Other();
    writer.KeepLogOnClose();
    AddRow(writer, "192.0.2.1", "abuse@first.example");
    // The reader's open transaction holds a snapshot that includes only the first row.
    reader.Exec("BEGIN");
    EXPECT_EQ(reader.QueryInt("SELECT count(*) FROM IPList"), 1);
    AddRow(writer, "192.0.2.2", "abuse@second.example");
  }
  // Only the main file is copied, without its -wal log, so the count shows just the rows already
  // checkpointed into it.
  const auto rows_in_file_alone = [this] {
    TempDir copy;
    std::filesystem::copy_file(DbPath(), copy.File(kCacheFileName));
    SqliteDb db(copy.File(kCacheFileName), SqliteDb::Mode::kReadWriteCreate);
    return db.QueryInt("SELECT count(*) FROM sqlite_master WHERE name = 'IPList'") == 0
               ? 0
               : db.QueryInt("SELECT count(*) FROM IPList");
  };
  // The reader's snapshot still needs part of the log, so the checkpoint cannot write all of it.
  EXPECT_FALSE(contact_cache->Checkpoint()) << "the reader holds the log";
  reader.Exec("COMMIT");
  EXPECT_TRUE(contact_cache->Checkpoint());
  EXPECT_EQ(rows_in_file_alone(), 2);
  // After a full checkpoint the log is emptied to zero bytes.
  EXPECT_EQ(std::filesystem::file_size(DbPath() + "-wal"), 0u);
}

}  // namespace
}  // namespace tattlo

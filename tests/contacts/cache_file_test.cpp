// The contact cache file: creation, purging, format upgrade, repair of damaged files and
// waiting for a file that another program holds locked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "contacts/sqlite_db.h"
#include "contacts/tdm.h"
#include "investigate/investigator_host.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::RecordingNotifier;
using testing::TempDir;

// These tests never search: a search would be a fault.
class NoSearchHost : public InvestigatorHost {
 public:
  Investigation& Investigator() override { throw std::logic_error("unexpected search"); }
};

class CacheFileTest : public ::testing::Test {
 protected:
  std::string DbPath() const { return dir_.File(kCacheFileName); }

  std::unique_ptr<TDM> MakeDM() {
    return std::make_unique<TDM>(dir_.Path(), notifier_, host_, TDM::DefaultClock(), DbPath());
  }

  // A second connection, as another program or the sqlite3 tool would have.
  SqliteDb Other() { return SqliteDb(DbPath(), SqliteDb::Mode::kReadWriteCreate); }

  std::int64_t Count(const std::string& table) {
    return Other().QueryInt("SELECT count(*) FROM " + table);
  }

  std::string EMailsOf(const std::string& ip) {
    SqliteDb db = Other();
    SqliteStatement s = db.Prepare("SELECT EMails FROM IPList WHERE IP = ?1");
    s.Bind(1, ip);
    return s.Step() ? s.Text(0) : "<no row>";
  }

  void AddRow(SqliteDb& db, const std::string& ip, const std::string& emails,
              const std::string& emails2 = "") {
    SqliteStatement s =
        db.Prepare("INSERT INTO IPList VALUES (?1, ?2, '2026-12-01', ?3, '2026-12-01', 1)");
    s.Bind(1, ip).Bind(2, emails).Bind(3, emails2);
    s.Run();
  }

  // A cache of `rows` rows written and closed, so the file holds them without a log.
  void FillCache(int rows) {
    MakeDM()->IsCached("create the tables");
    SqliteDb db = Other();
    db.Exec("BEGIN");
    for (int i = 0; i < rows; ++i) {
      AddRow(db, "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
             "abuse@host" + std::to_string(i) + ".example");
    }
    db.Exec("COMMIT");
  }

  TempDir dir_;
  RecordingNotifier notifier_;
  NoSearchHost host_;
};

TEST_F(CacheFileTest, CreatesTheTablesInTheCurrentFormat) {
  auto dm = MakeDM();
  EXPECT_FALSE(dm->IsCached("192.0.2.1"));
  EXPECT_TRUE(notifier_.boxes.empty());
  SqliteDb db = Other();
  EXPECT_EQ(db.QueryInt("PRAGMA user_version"), kCacheFormat);
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM sqlite_master WHERE name IN ('IPList','IPStats')"),
            2);
}

TEST_F(CacheFileTest, IsCachedMatchesTheKeyExactly) {
  auto dm = MakeDM();
  dm->IsCached("");
  SqliteDb db = Other();
  AddRow(db, "192.0.2.1", "");
  EXPECT_TRUE(dm->IsCached("192.0.2.1"));
  EXPECT_FALSE(dm->IsCached("192.0.2.10"));
  EXPECT_FALSE(dm->IsCached("192.0.2.1 "));
  EXPECT_FALSE(dm->IsCached("192.0.2"));
}

TEST_F(CacheFileTest, PurgeWorksOnTheTextOfTheNormalLists) {
  auto dm = MakeDM();
  dm->IsCached("");
  {
    SqliteDb db = Other();
    AddRow(db, "192.0.2.1", "abuse@isp.example,noc@isp.example", "abuse@isp.example");
    AddRow(db, "192.0.2.2", "abuse@isp.example");
    AddRow(db, "192.0.2.3", "noc@isp.example,abuse@isp.example,cert@isp.example");
    AddRow(db, "192.0.2.4", "xabuse@isp.example.net");
    AddRow(db, "192.0.2.5", "other@isp.example");
  }
  dm->PurgeAddress("  ABUSE@isp.example \r\n");
  EXPECT_EQ(EMailsOf("192.0.2.1"), ",noc@isp.example");
  EXPECT_EQ(EMailsOf("192.0.2.2"), "");
  EXPECT_EQ(EMailsOf("192.0.2.3"), "noc@isp.example,cert@isp.example");
  EXPECT_EQ(EMailsOf("192.0.2.4"), "x.net");
  EXPECT_EQ(EMailsOf("192.0.2.5"), "other@isp.example");
  SqliteDb db = Other();
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM IPList WHERE EMails2 = 'abuse@isp.example'"), 1);
  EXPECT_EQ(db.QueryInt("SELECT sum(Reports) FROM IPList"), 5);

  dm->PurgeAddress("   ");
  EXPECT_EQ(EMailsOf("192.0.2.5"), "other@isp.example");
}

TEST_F(CacheFileTest, ApplyBlacklistsPurgesEveryListedLine) {
  auto dm = MakeDM();
  dm->IsCached("");
  {
    SqliteDb db = Other();
    AddRow(db, "192.0.2.1", "a@x.example,b@x.example,c@x.example");
  }
  dm->ApplyBlacklists();
  EXPECT_EQ(EMailsOf("192.0.2.1"), "a@x.example,b@x.example,c@x.example");

  dir_.Write("EmailBlacklist.txt", "b@x.example\r\n\r\n");
  dir_.Write("EmailBlocklist.txt", "c@x.example\rA@X.EXAMPLE");
  dm->ApplyBlacklists();
  EXPECT_EQ(EMailsOf("192.0.2.1"), "");
  EXPECT_TRUE(notifier_.boxes.empty());
}

TEST_F(CacheFileTest, UpgradesTheFirstFormatKeepingItsRows) {
  std::filesystem::copy_file(TATTLO_FIXTURES_DIR "/contacts/Tattlo-format1.db", DbPath());
  auto dm = MakeDM();
  ASSERT_TRUE(dm->IsCached("192.0.2.10"));
  EXPECT_TRUE(notifier_.boxes.empty());

  const auto row = dm->FindRow("192.0.2.10");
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
    db.Exec("PRAGMA user_version = 99");
  }
  auto dm = MakeDM();
  EXPECT_THROW(dm->IsCached("192.0.2.1"), ECacheError);
  ASSERT_EQ(notifier_.boxes.size(), 1u);
  EXPECT_EQ(notifier_.boxes[0].caption, "Error");
  EXPECT_NE(notifier_.boxes[0].text.find("newer"), std::string::npos);
  EXPECT_EQ(Other().QueryInt("PRAGMA user_version"), 99);
}

TEST_F(CacheFileTest, CreatesAMissingTable) {
  MakeDM()->IsCached("");
  Other().Exec("DROP TABLE IPList");
  auto dm = MakeDM();
  EXPECT_FALSE(dm->IsCached("192.0.2.1"));
  EXPECT_TRUE(notifier_.boxes.empty());
}

TEST_F(CacheFileTest, AFileThatCannotBeOpenedIsReportedAndTheOperationFails) {
  TDM dm(dir_.Path(), notifier_, host_, TDM::DefaultClock(), dir_.File("missing/Tattlo.db"));
  dm.PurgeAddress("  ");  // nothing to purge: the file is not even needed
  EXPECT_TRUE(notifier_.boxes.empty());
  EXPECT_THROW(dm.IsCached("192.0.2.1"), ECacheError);
  ASSERT_EQ(notifier_.boxes.size(), 1u);
  EXPECT_EQ(notifier_.boxes[0].caption, "Error");
  EXPECT_NE(notifier_.boxes[0].text.find("missing/Tattlo.db"), std::string::npos)
      << notifier_.boxes[0].text;
  EXPECT_THROW(dm.PurgeAddress("a@x.example"), ECacheError);
  EXPECT_EQ(notifier_.boxes.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

// Damaged files: each is repaired without a message and keeps every row that can be read.
TEST_F(CacheFileTest, RepairsAFileThatIsNoDatabase) {
  std::string junk;
  for (int i = 0; i < 300; ++i) junk += "this is not a database at all\n";
  dir_.Write(kCacheFileName, junk);
  auto dm = MakeDM();
  EXPECT_FALSE(dm->IsCached("192.0.2.1"));
  dm->PurgeAddress("a@x.example");
  EXPECT_TRUE(notifier_.boxes.empty());
  EXPECT_EQ(Other().QueryInt("PRAGMA user_version"), kCacheFormat);
  EXPECT_EQ(dir_.Read(std::string(kCacheFileName) + ".damaged"), junk);
}

TEST_F(CacheFileTest, RepairsATruncatedFileKeepingTheRowsLeft) {
  constexpr int kRows = 4000;
  FillCache(kRows);
  const auto size = std::filesystem::file_size(DbPath());
  std::filesystem::resize_file(DbPath(), size / 2);

  auto dm = MakeDM();
  dm->PurgeAddress("abuse@host1.example");  // reads every row
  EXPECT_TRUE(notifier_.boxes.empty());
  const std::int64_t kept = Count("IPList");
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, kRows);
  EXPECT_TRUE(dm->IsCached("10.0.0.0"));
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
    const std::string garbage(static_cast<size_t>(page_size), '\xa5');
    ASSERT_EQ(pwrite(fd, garbage.data(), garbage.size(), (page - 1) * page_size),
              static_cast<ssize_t>(garbage.size()));
    ::close(fd);
  }

  auto dm = MakeDM();
  dm->PurgeAddress("abuse@host3999.example");
  EXPECT_TRUE(notifier_.boxes.empty());
  const std::int64_t kept = Count("IPList");
  EXPECT_LT(kept, kRows);
  EXPECT_GT(kept, kRows - 200);  // one page of rows is lost, no more
  EXPECT_TRUE(dm->IsCached("10.0.0.0"));
  EXPECT_TRUE(dm->IsCached("10.0.15.158"));
  EXPECT_EQ(EMailsOf("10.0.15.159"), "");
  EXPECT_EQ(Other().QueryString("PRAGMA integrity_check"), "ok");
}

// Another program holding the file: waited for, never taken for damage.
TEST_F(CacheFileTest, WaitsForALockThatIsReleased) {
  auto dm = MakeDM();
  dm->IsCached("");
  SqliteDb holder = Other();
  AddRow(holder, "192.0.2.1", "a@x.example,b@x.example");
  holder.Exec("BEGIN EXCLUSIVE");
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.Exec("COMMIT");
  });
  dm->PurgeAddress("a@x.example");
  release.join();
  EXPECT_EQ(EMailsOf("192.0.2.1"), ",b@x.example");
  EXPECT_TRUE(notifier_.boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(DbPath() + ".damaged"));
}

TEST_F(CacheFileTest, ALockHeldTooLongFailsTheOperationWithoutRepair) {
  auto dm = MakeDM();
  dm->SetBusyTimeout(100);
  dm->IsCached("");
  SqliteDb holder = Other();
  AddRow(holder, "192.0.2.1", "a@x.example");
  holder.Exec("BEGIN EXCLUSIVE");
  try {
    dm->PurgeAddress("a@x.example");
    FAIL() << "the purge did not wait for the lock";
  } catch (const ECacheError& e) {
    EXPECT_TRUE(e.IsBusy()) << e.what();
  }
  holder.Exec("COMMIT");
  EXPECT_EQ(EMailsOf("192.0.2.1"), "a@x.example");
  EXPECT_FALSE(std::filesystem::exists(DbPath() + ".damaged"));
}

TEST_F(CacheFileTest, ALockedFileAtOpeningIsReportedNotRepaired) {
  {
    SqliteDb db = Other();
    db.Exec("PRAGMA journal_mode = DELETE");
  }
  SqliteDb holder = Other();
  holder.Exec("BEGIN EXCLUSIVE");
  holder.Exec("CREATE TABLE Other (x)");
  auto dm = MakeDM();
  dm->SetBusyTimeout(100);
  EXPECT_THROW(dm->IsCached("192.0.2.1"), ECacheError);
  ASSERT_EQ(notifier_.boxes.size(), 1u);
  EXPECT_EQ(notifier_.boxes[0].caption, "Error");
  EXPECT_NE(notifier_.boxes[0].text.find("locked"), std::string::npos) << notifier_.boxes[0].text;
  holder.Exec("COMMIT");
  EXPECT_FALSE(std::filesystem::exists(DbPath() + ".damaged"));
  // Once the other program lets go, the next operation opens the table.
  EXPECT_FALSE(dm->IsCached("192.0.2.1"));
}

}  // namespace
}  // namespace tattlo

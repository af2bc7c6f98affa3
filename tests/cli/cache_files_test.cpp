// The cache's files as tattlo-cli leaves them: "cache check" on a damaged file (what it says,
// and a run killed at each step of the repair, then started again), and the modes of the
// cache, its log files and the mail log after a report was sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../report/report_fixture.h"
#include "config/settings.h"
#include "contacts/clock.h"
#include "contacts/contact_cache.h"
#include "history/report_history.h"
#include "contacts/sqlite_db.h"
#include "support/aiosmtpd_peer.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::ProcessResult;
using testing::RunCli;
using testing::ScopedEnv;
using testing::TempDir;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CacheFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
  }

  ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--app-dir", app_.Path()});
    return RunCli(args, "", work_.Path());
  }

  std::string CachePath() const { return work_.File(kCacheFileName); }

  // A history of `rows` reports written through its keeper, the log written back.
  void Fill(int rows) {
    for (const auto& entry : std::filesystem::directory_iterator(work_.Path())) {
      std::filesystem::remove(entry.path());
    }
    {
      Settings config(app_.Path());
      testing::StatusRecorder status;
      testing::RecordingNotifier notifier;
      Investigation investigation(config, status);
      SystemClock clock;
      ContactCache cache(app_.Path(), notifier, investigation, clock, CachePath());
      ReportHistory history(cache, clock);
      for (int i = 0; i < rows; ++i) {
        HistoryEntry entry;
        entry.sent_at = 1'790'000'000 + i;
        entry.relay = "192.0.2." + std::to_string(i % 250 + 1);
        entry.recipients = "abuse@net.example";
        entry.subject = "Spam number " + std::to_string(i);
        entry.outcome = HistoryOutcome::kAccepted;
        history.Record(entry);
      }
      cache.Checkpoint();
    }
  }

  std::int64_t Reports() {
    return SqliteDb(CachePath(), SqliteDb::Mode::kReadOnly)
        .QueryInt("SELECT count(*) FROM ReportHistory");
  }

  void Overwrite(std::int64_t offset, const std::string& bytes) {
    const int fd = ::open(CachePath().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  // Zeroes a leaf page of the history in the middle of the file; false when SQLite cannot
  // say where one is.
  bool ZeroAHistoryPage() {
    std::int64_t page = 0;
    std::int64_t page_size = 0;
    try {
      SqliteDb db(CachePath(), SqliteDb::Mode::kReadOnly);
      page_size = db.QueryInt("PRAGMA page_size");
      page = db.QueryInt(
          "SELECT pageno FROM dbstat WHERE name = 'ReportHistory' AND pagetype = 'leaf' "
          "ORDER BY path LIMIT 1 OFFSET 3");
    } catch (const ECacheError&) {
      return false;
    }
    EXPECT_GT(page, 1);
    Overwrite((page - 1) * page_size, std::string(static_cast<size_t>(page_size), '\0'));
    return true;
  }

  TempDir app_;
  TempDir work_;
  TempDir user_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
};

// "repaired" only when every row was kept; else how many were kept and lost, status 1.
TEST_F(CacheFilesTest, TheCheckSaysWhatTheRepairKeptAndLost) {
  constexpr int kRows = 600;
  Fill(kRows);
  Overwrite(0, "not a database!!");
  ProcessResult r = Cli({"cache", "check"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Contact cache " + CachePath() +
                       " was damaged and has been repaired: every row was kept (600). The "
                       "damaged file is kept as " +
                       CachePath() + ".damaged.\n");
  EXPECT_EQ(Reports(), kRows);

  Fill(kRows);
  if (!ZeroAHistoryPage()) GTEST_SKIP() << "this SQLite has no dbstat table to find a page with";
  r = Cli({"cache", "check"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_FALSE(Has(r.out, "repaired")) << r.out;
  const std::int64_t kept = Reports();
  EXPECT_LT(kept, kRows);
  EXPECT_TRUE(Has(r.out, "has been rebuilt from the rows that could still be read: " +
                             std::to_string(kept) + " kept, about " + std::to_string(kRows - kept) +
                             " lost. The damaged file is kept as " + CachePath() + ".damaged.\n"))
      << r.out;
}

// A command that meets the damage on its way repairs the file as the check does, and says
// so on stderr with the rows it lost: the history the repeat guard reads is not shortened
// without a word.
TEST_F(CacheFilesTest, ARepairOnTheWayToAHistoryRowIsSaid) {
  constexpr int kRows = 600;
  Fill(kRows);
  if (!ZeroAHistoryPage()) GTEST_SKIP() << "this SQLite has no dbstat table to find a page with";
  // Nothing listens at the SMTP server: the report is claimed in the history, then fails.
  app_.Write("Tattlo.ini",
             "[MailOptions]\nHostAddress=127.0.132.88\nPort=2599\n"
             "DefaultFromEMailAddress=reporter@example.org\n");
  work_.Write("spam.eml", "From: spam@spammer.example\r\nSubject: buy\r\n\r\nnow\r\n");
  const ProcessResult r = Cli({"send", "--to", "abuse@net.example", work_.File("spam.eml")});
  const std::int64_t kept = Reports() - 1;  // with the failed report's own row
  EXPECT_LT(kept, kRows);
  EXPECT_TRUE(Has(r.err, "Contact cache " + CachePath() +
                             " was damaged and has been rebuilt from the rows that could still "
                             "be read: " +
                             std::to_string(kept) + " kept, about " +
                             std::to_string(kRows - kept) + " lost."))
      << r.err;
}

// A run of "cache check" killed at any step of its repair leaves a cache; the next start
// finishes the repair (or, killed before the rebuilt file was whole, makes it again): no row
// is lost, the damaged file is kept once, and nothing of the repair is left.
TEST_F(CacheFilesTest, ARepairKilledAtAnyStepIsFinishedByTheNextStart) {
  const struct {
    const char* step;
    bool finished_by_next_start;  // else repaired again
  } steps[] = {{"building", false}, {"built", false},  {"marked", true},
               {"kept", true},      {"cleared", true}, {"replaced", true}};
  constexpr int kRows = 400;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    Fill(kRows);
    Overwrite(0, "not a database!!");
    const std::string damaged = testing::ReadFile(CachePath());
    {
      ScopedEnv kill("TATTLO_TEST_KILL_REPAIR_AT", s.step);
      const ProcessResult killed = Cli({"cache", "check"});
      ASSERT_EQ(killed.exit_code, -1) << "not killed: " << killed.out << killed.err;
    }
    EXPECT_TRUE(std::filesystem::exists(CachePath()));

    const ProcessResult r = Cli({"cache", "check"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (s.finished_by_next_start) {
      EXPECT_EQ(r.out, "A repair of " + CachePath() +
                           " that was cut short has been finished; the damaged file is kept as " +
                           CachePath() + ".damaged.\nContact cache " + CachePath() +
                           " is sound.\n");
    } else {
      EXPECT_TRUE(Has(r.out, "every row was kept")) << r.out;
    }
    EXPECT_EQ(Reports(), kRows);
    EXPECT_EQ(testing::ReadFile(CachePath() + ".damaged"), damaged);
    for (const char* leftover :
         {".damaged.1", "-repair", "-repair-journal", "-repairing", "-header"}) {
      EXPECT_FALSE(std::filesystem::exists(CachePath() + leftover)) << leftover;
    }
  }
}

// Checks started together on one damaged file make one repair: the others wait for it and
// find the file sound, so the damaged file is kept once and no repair undoes another.
TEST_F(CacheFilesTest, ChecksStartedTogetherRepairOnce) {
  constexpr int kRows = 2000;
  Fill(kRows);
  Overwrite(0, "not a database!!");
  const std::string damaged = testing::ReadFile(CachePath());
  constexpr int kRuns = 3;
  ProcessResult runs[kRuns];
  std::vector<std::thread> others;
  for (int i = 1; i < kRuns; ++i) {
    others.emplace_back([this, &runs, i] { runs[i] = Cli({"cache", "check"}); });
  }
  runs[0] = Cli({"cache", "check"});
  for (std::thread& other : others) other.join();
  int repairs = 0;
  for (const ProcessResult& run : runs) {
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    if (Has(run.out, "every row was kept")) ++repairs;
  }
  EXPECT_EQ(repairs, 1);
  EXPECT_EQ(Reports(), kRows);
  EXPECT_EQ(testing::ReadFile(CachePath() + ".damaged"), damaged);
  EXPECT_FALSE(std::filesystem::exists(CachePath() + ".damaged.1"));
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The files that hold what was reported are their owner's alone, whatever the umask.
TEST_F(CacheFilesTest, TheCacheItsLogsAndTheMailLogAreMadePrivate) {
  testing::AiosmtpdServer server("127.0.32.22", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  testing::ReportFixture f("127.0.32.22", "", "127.0.10.252");
  f.program.Write("spam.eml", "Received: from x\r\n\r\nspam text\r\n");
  const mode_t old_mask = umask(022);
  const ProcessResult sent =
      RunCli({"--app-dir", f.program.Path(), "send", "--to", "abuse@one.example", "--cc", "",
              "--bcc", "", f.program.File("spam.eml")},
             "", work_.Path());
  umask(old_mask);
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  ASSERT_EQ(server.Messages().size(), 1u);
  for (const std::string& path : {f.program.File(kMailLogFileName), CachePath(),
                                  CachePath() + "-wal", CachePath() + "-shm"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ModeOf(path), 0600u);
  }
}

}  // namespace
}  // namespace tattlo

// The cache file alone holds the history: after the desktop program's exit, a bulk run and
// "tattlo-cli cache check", a copy of Tattlo.db made without its Tattlo.db-wal has the rows
// the session wrote into the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "contacts/sqlite_db.h"
#include "report_fixture.h"
#include "support/aiosmtpd_peer.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::ReportFixture;
using testing::TempDir;

constexpr char kNoWhois[] = "127.0.10.252";
constexpr char kSmtpHost[] = "127.0.10.82";

// The reports in a copy of the cache's main file alone, as a backup of it would hold them.
std::int64_t ReportsInMainFileAlone(ReportFixture& f) {
  TempDir copy;
  std::filesystem::copy_file(f.current.File(kCacheFileName), copy.File(kCacheFileName));
  SqliteDb db(copy.File(kCacheFileName), SqliteDb::Mode::kReadWriteCreate);
  if (db.QueryInt("SELECT count(*) FROM sqlite_master WHERE name = 'ReportHistory'") == 0) return 0;
  return db.QueryInt("SELECT count(*) FROM ReportHistory");
}

TEST(CacheCheckpointTest, TheMainFileHoldsTheHistoryAfterExitBulkRunAndCheck) {
  AiosmtpdServer server(kSmtpHost, 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  const std::string desktop = std::string(TATTLO_PROGRAM_DIR) + "/tattlo";
  const struct {
    const char* name;
    std::int64_t reports;  // in the file afterwards
  } cases[] = {{"bulk", 2}, {"cache check", 1}, {"exit", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "exit") {
      // The core-only build has no desktop program; the full build runs this case.
      if (!TATTLO_HAS_DESKTOP) continue;
      ASSERT_TRUE(FileExists(desktop)) << desktop;
    }
    ReportFixture f(kSmtpHost, "Security=none", kNoWhois);
    f.CacheRow(kFixtureRelay, "abuse@bulk.example");
    // No connection of the test's own is left to write the log back when it closes.
    f.bulk.reset();
    f.form.reset();
    f.session.reset();
    f.current.Write("spam.eml", FixtureText("relay/isp-chain.eml"));
    const auto sent =
        RunCliIn(f, {"send", "--to", "abuse@bulk.example", f.current.File("spam.eml")});
    ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
    ASSERT_EQ(ReportsInMainFileAlone(f), 0) << "the report is in the log only";

    testing::ProcessResult result;
    if (std::string(c.name) == "bulk") {
      TempDir folder;
      folder.Write("a.eml", FixtureText("relay/isp-chain.eml"));
      result = RunCliIn(f, {"bulk", folder.Path()});
    } else if (std::string(c.name) == "cache check") {
      result = RunCliIn(f, {"cache", "check"});
    } else {
      result = testing::RunProcess(
          "/usr/bin/env", {"QT_QPA_PLATFORM=offscreen", "TATTLO_QUIT_AFTER_START=1", desktop}, "",
          f.current.Path());
    }
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(ReportsInMainFileAlone(f), c.reports);
  }
}

}  // namespace
}  // namespace tattlo

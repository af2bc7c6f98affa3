// Helpers of the history benchmarks: a cache file whose history holds many reports spread
// over a span of days up to now, written by SQL in one statement.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "config/settings.h"
#include "contacts/clock.h"
#include "contacts/contact_cache.h"
#include "history/report_history.h"
#include "contacts/sqlite_db.h"
#include "contacts_bench_files.h"
#include "support/recording_notifier.h"

namespace tattlo::bench {

// Fills the history of the cache file at `path` (made in the current format when missing)
// with `rows` reports, evenly spread over the last `days` days up to now: relays from 5,000
// addresses in 500 IPv4 networks and 20 IPv6 ones, recipients of 300 domains, one report in
// 20 failed (SMTP codes and socket errors), one in 50 handed over, a few unsettled.
inline void FillHistory(const std::string& path, std::int64_t rows, int days) {
  {
    // The table is made by the history's keeper itself, so the file is what it writes.
    testing::RecordingNotifier notifier;
    UnusedSearch search(std::filesystem::path(path).parent_path().string());
    ContactCache cache(std::filesystem::path(path).parent_path().string(), notifier,
                       search.Service(), ContactCache::DefaultClock(), path);
    ReportHistory history(cache, ContactCache::DefaultClock());
    HistoryEntry first;
    first.sent_at = history.Now() - static_cast<std::int64_t>(days) * 86400;
    first.relay = "192.0.2.1";
    first.outcome = HistoryOutcome::kAccepted;
    history.Record(first);
  }
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t span = static_cast<std::int64_t>(days) * 86400;
  SqliteDb db(path, SqliteDb::Mode::kReadWriteCreate);
  db.Exec("PRAGMA journal_mode = WAL");
  db.Exec("BEGIN");
  // i counts the reports from 1; v4 numbers the relay among 5,000 IPv4 addresses (ten in
  // each of 500 /24s); every 25th report comes from one of 20 IPv6 /48s instead.
  db.Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) +
      "), "
      "r AS (SELECT i, " +
      std::to_string(now - span) + " + i * " + std::to_string(span) + " / " + std::to_string(rows) +
      " AS at, "
      "(i * 7919) % 5000 AS v4, i % 300 AS dom, i % 25 = 0 AS six FROM n) "
      "INSERT INTO ReportHistory (SentAt, Relay, Prefix, Registry, Recipients, Domains, "
      "Template, Format, Subject, Outcome, Reply, MessageId, MessageDate, Sha256, Origin, "
      "FileKey) "
      "SELECT at, "
      "CASE WHEN six THEN printf('2001:db8:%x:%x::%x', v4 % 20 + 1, v4 + 1, i % 65535 + 1) "
      "ELSE printf('45.%d.%d.%d', v4 / 10 / 256, v4 / 10 % 256, v4 % 10 + 1) END, "
      "CASE WHEN six THEN printf('2001:db8:%x::/48', v4 % 20 + 1) "
      "ELSE printf('45.%d.%d.0/24', v4 / 10 / 256, v4 / 10 % 256) END, "
      "CASE i % 4 WHEN 0 THEN 'RIPE' WHEN 1 THEN 'ARIN' WHEN 2 THEN 'APNIC' ELSE 'LACNIC' END, "
      "printf('abuse@net%d.example,noc@net%d.example', dom, dom), printf('net%d.example', dom), "
      "'SpamReport.txt', 'plain report, the message inline', "
      "printf('Spam report: unsolicited mail from relay number %d', v4), "
      "CASE WHEN i % 20 = 0 THEN 'failed' WHEN i % 50 = 1 THEN 'handed over' "
      "WHEN i % 997 = 0 THEN 'unknown' ELSE 'accepted' END, "
      "CASE WHEN i % 40 = 0 THEN '550 5.7.1 Message rejected as spam' "
      "WHEN i % 20 = 0 THEN 'Socket Error # 10060' || char(13, 10) || 'Connection timed out.' "
      "WHEN i % 50 = 1 THEN 'Handed over to the mail program' "
      "ELSE printf('250 2.0.0 Ok: queued as %X', i) END, "
      "printf('<%d.%d@spam%d.example>', i, at, dom), '', "
      "printf('%016x%016x%016x%016x', i * 2654435761, at, i * 40503, v4), 'bulk', '' "
      "FROM r");
  db.Exec("COMMIT");
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace tattlo::bench

// Prepares a bulk run for the bulk benchmarks: a program folder whose settings send to the
// given SMTP host, a contact cache (in the current directory) holding a fresh row for the
// relay of every message, and a folder of COUNT saved messages, each from its own relay.
// Usage: bench_bulk_seed_tool PROGRAM_DIR MESSAGE_DIR COUNT SMTP_HOST
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "contacts/cache_schema.h"
#include "contacts/clock.h"
#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"
#include "text/file_utils.h"

namespace {

using namespace tattlo;

// Public addresses of no one's network: nothing is ever asked about them, the cache answers.
std::string Relay(int n) {
  return "45." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." +
         std::to_string(n & 255);
}

std::string Message(int n) {
  const std::string id = std::to_string(n);
  std::string text = "Return-Path: <winner" + id +
                     "@lottery.example>\r\n"
                     "Received: from mx.isp.example (mx.isp.example [198.51.100.25])\r\n"
                     "\tby pop.isp.example (Postfix) with ESMTP id 4B2C" +
                     id +
                     ";\r\n"
                     "\tTue, 8 Dec 2026 09:14:03 +0100 (CET)\r\n"
                     "Received: from relay" +
                     id + ".bulk.example (relay.bulk.example [" + Relay(n) +
                     "])\r\n"
                     "\tby mx.isp.example (8.17.1/8.17.1) with ESMTP id 0B88E2bq" +
                     id +
                     "\r\n"
                     "\tfor <user@isp.example>; Tue, 8 Dec 2026 09:14:01 +0100\r\n"
                     "From: \"Lottery Board\" <winner@lottery.example>\r\n"
                     "To: user@isp.example\r\n"
                     "Subject: You have won, ticket " +
                     id +
                     "\r\n"
                     "Date: Tue, 08 Dec 2026 08:13:40 +0000\r\n"
                     "Message-ID: <" +
                     id + "@lottery.example>\r\n\r\n";
  for (int i = 0; i < 40; ++i) {
    text += "Dear winner, claim your prize of 1.000.000.00 at once by answering this mail.\r\n";
  }
  return text;
}

void Write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
      std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PROGRAM_DIR MESSAGE_DIR COUNT SMTP_HOST\n", argv[0]);
    return 2;
  }
  const std::string program = std::string(argv[1]) + "/";
  const std::string messages = std::string(argv[2]) + "/";
  const int count = std::atoi(argv[3]);
  ::mkdir(program.c_str(), 0755);
  ::mkdir(messages.c_str(), 0755);
  // Whois servers where nothing listens: a search would fail at once and show in the log.
  Write(program + "Tattlo.ini",
        std::string("[MailOptions]\nHostAddress=") + argv[4] +
            "\nDefaultFromEMailAddress=reporter@example.org\nDefaultFromName=Abuse Reporter\n"
            "[Options]\nPopMailHostList=mx.isp.example,pop.isp.example\n"
            "DefaultWhoisHost=127.0.10.254\nAbuseWhoisHost=127.0.10.254\n");
  Write(program + "VirusReport.txt", "Dear abuse desk,\r\nthe relay %IP% sent this:\r\n");
  for (const char* list : {"EmailBlacklist.txt", "EmailBlocklist.txt"}) Write(program + list, "");

  SqliteDb db(kCacheFileName, SqliteDb::Mode::kReadWriteCreate);
  CreateCacheTables(db);
  EnsureCacheFormat(db);
  const std::string today = DateText(SystemClock().Now().date);
  db.Exec("BEGIN");
  SqliteStatement insert =
      db.Prepare("INSERT OR REPLACE INTO IPList VALUES (?1, ?2, ?3, '', ?3, 0)");
  for (int n = 0; n < count; ++n) {
    insert.Bind(1, Relay(n)).Bind(2, "abuse@net" + std::to_string(n) + ".example").Bind(3, today);
    insert.Run();
    insert.Reset();
    char name[32];
    std::snprintf(name, sizeof name, "spam%06d.eml", n);
    Write(messages + name, Message(n));
  }
  db.Exec("COMMIT");
  return 0;
}

// The report session and the report window's logic without the window: settings in a
// temporary program folder, the cache in a temporary current folder, whois hosts that
// refuse at once, and the fake view as fields, status line and info lines.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "contacts/clock.h"
#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"
#include "investigate/investigation.h"
#include "mail/mail_handover.h"
#include "net/net_errors.h"
#include "bulk/bulk_report.h"
#include "bulk/kept_messages.h"
#include "report/report_form.h"
#include "report/report_sender.h"
#include "report/report_session.h"
#include "report/scheduler.h"
#include "support/fake_report_view.h"
#include "support/recording_notifier.h"
#include "support/run_process.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"
#include "text/text.h"

extern "C" char** environ;

namespace tattlo::testing {

// The relay of the fixture message below the user's own two servers.
inline constexpr char kFixtureRelay[] = "91.215.85.77";

inline std::string FixtureText(const std::string& name) {
  return ReadFile(std::string(TATTLO_FIXTURES_DIR) + "/" + name);
}

class ReportFixture {
 public:
  // `mail_options` is added to the [MailOptions] section; `whois_host` is every whois
  // server (one where nothing listens makes every search fail at once).
  ReportFixture(const std::string& smtp_host, const std::string& mail_options,
                const std::string& whois_host, const std::string& options = "") {
    program.Write("Tattlo.ini",
                  // The first of two equal keys counts: the test's options come first.
                  "[MailOptions]\n" + mail_options + "\nHostAddress=" + smtp_host +
                      "\nDefaultFromEMailAddress=reporter@example.org\n"
                      "DefaultFromName=Abuse Reporter\n" +
                      "\n[Options]\nPopMailHostList=mx.isp.example,pop.isp.example\n"
                      "DefaultWhoisHost=" +
                      whois_host + "\nRipeWhoisHost=" + whois_host +
                      "\nApnicWhoisHost=" + whois_host + "\nJpnicWhoisHost=" + whois_host +
                      "\nLacnicWhoisHost=" + whois_host + "\nBrazilWhoisHost=" + whois_host +
                      "\nAbuseWhoisHost=" + whois_host + "\n" + options);
    program.Write("VirusReport.txt", "Dear abuse desk,\r\nthe relay %ip% sent this:\r\n");
    program.Write("handover",
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done >> \"" +
                      program.File("handover.log") + "\"\nexit ${HANDOVER_EXIT:-0}\n");
    chmod(program.File("handover").c_str(), 0755);
    handover_env = std::make_unique<ScopedEnv>(kHandoverVariable, program.File("handover"));
    Reopen();
  }

  // The session and the window's logic made afresh, under the environment as it is now.
  void Reopen() {
    bulk.reset();
    form.reset();
    session.reset();
    session = std::make_unique<ReportSession>(program.Path(), SessionPorts{notifier, view, view},
                                              SessionFiles{current.File(kCacheFileName)});
    session->Investigator().SetStatusLine(status);
    session->Investigator().SetReverseResolver([](const std::string&) -> std::string {
      throw ESocketError(SocketErrorCode::FromResolver(EAI_NODATA));
    });
    form = std::make_unique<ReportForm>(*session, view, notifier, view);
    form->Show();
    sender = &session->Sender();
    sender->Smtp().ReadTimeOut = 2000;
    bulk = std::make_unique<BulkReport>(*session, *form, notifier, view, view, scheduler);
  }

  // A fresh cache row, so that the relay is neither checked nor searched on the network.
  void CacheRow(const std::string& ip, const std::string& list) {
    session->Cache().IsCached(ip);  // creates the tables
    SqliteDb db(current.File(kCacheFileName), SqliteDb::Mode::kReadWriteCreate);
    SqliteStatement insert = db.Prepare("INSERT INTO IPList VALUES (?1, ?2, ?3, '', ?3, 0)");
    insert.Bind(1, ip).Bind(2, list).Bind(3, DateText(SystemClock().Now().date));
    insert.Run();
  }

  std::string Log() const { return ReadFile(program.File(kMailLogFileName)); }
  std::string KeptFolder() const { return program.Path() + kUnprocessableFolderName; }

  TempDir program;
  TempDir current;
  TempDir user;
  ScopedEnv xdg{"XDG_CONFIG_HOME", user.Path()};
  ScopedCurrentDir cd{current.Path()};
  std::unique_ptr<ScopedEnv> handover_env;
  FakeReportView view;
  StatusRecorder status;
  RecordingNotifier notifier;
  QueueScheduler scheduler;
  std::unique_ptr<ReportSession> session;
  std::unique_ptr<ReportForm> form;
  ReportSender* sender = nullptr;
  std::unique_ptr<BulkReport> bulk;
};

// Line ends as LF: the writer sends CR LF, the reader gives LF.
inline std::string Lf(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  return text;
}

// The message field's text when the file `text` is loaded into it: CR LF between lines.
inline std::string FieldText(const std::string& text) {
  std::string field = ListText(SplitLines(text));
  if (!field.empty()) field.resize(field.size() - 2);
  return field;
}

// tattlo-cli with the fixture's program folder, run in its current folder.
inline ProcessResult RunCliIn(ReportFixture& f, std::vector<std::string> args) {
  args.insert(args.begin(), {"--app-dir", f.program.Path()});
  return RunCli(args, "", f.current.Path());
}

// A bulk run of tattlo-cli on `folder`, started and left running (its output goes nowhere),
// for tests that kill it.
inline pid_t StartBulkRun(ReportFixture& f, const std::string& folder) {
  std::vector<std::string> args = {TATTLO_CLI_PATH, "--app-dir", f.program.Path(), "bulk", folder};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The cache lies in the current directory: the test's current folder is the fixture's.
  const int error = posix_spawn(&pid, TATTLO_CLI_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start tattlo-cli");
  return pid;
}

}  // namespace tattlo::testing

// tattlo-cli send, report and bulk: the report window's send and bulk commands on files.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "bulk/bulk_report.h"
#include "bulk/kept_messages.h"
#include "bulk/message_source.h"
#include "bulk/source_location.h"
#include "report/message_file.h"
#include "report/report_session.h"
#include "report/scheduler.h"
#include "text/file_utils.h"
#include "text/text.h"

namespace tattlo::cli {

namespace {

// A bulk run without a window: every report carries the fields of the settings' template.
class CliBulkView : public BulkView {
 public:
  explicit CliBulkView(CliSession& session) : session_(session) {}
  void ShowMessage(const std::string&) override {}
  void ShowRecipients(const std::string&) override {}
  ReportRequest MailFields() const override { return SettingsFields(session_.Config()); }
  int TemplateIndex() const override { return session_.TemplateIndex(); }

  // The subject, CC and BCC of the template's settings, as the report window fills them.
  static ReportRequest SettingsFields(const Settings& config) {
    ReportRequest fields;
    fields.origin = "cli";
    fields.subject = config.Mail.Subject;
    fields.cc = config.Mail.CC;
    fields.bcc = config.Mail.BCC;
    return fields;
  }

 private:
  CliSession& session_;
};

constexpr char kTextSendAgainWith[] = "To send it again, use --again.";

struct SendOptions {
  std::string template_name, to, cc, bcc, subject, attachment, file;
  bool cc_given = false, bcc_given = false, subject_given = false;
  // Sent even when the history holds a report of the message or its relay.
  bool again = false;
};

bool ParseSendOptions(Context& context, const std::string& command, bool with_fields,
                      SendOptions& options) {
  const std::vector<std::string>& args = context.args;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    const size_t equals = name.find('=');
    const bool inline_value = name.starts_with("--") && equals != std::string::npos;
    if (inline_value) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const bool known =
        with_fields && (name == "--template" || name == "--to" || name == "--cc" ||
                        name == "--bcc" || name == "--subject" || name == "--attach");
    if (known && !inline_value) {
      if (i + 1 >= args.size()) {
        context.err << "tattlo-cli " << command << ": " << name << " needs a value\n";
        return false;
      }
      value = args[++i];
    }
    if (known) {
      if (name == "--template") options.template_name = value;
      if (name == "--to") options.to = value;
      if (name == "--cc") options.cc = value, options.cc_given = true;
      if (name == "--bcc") options.bcc = value, options.bcc_given = true;
      if (name == "--subject") options.subject = value, options.subject_given = true;
      if (name == "--attach") options.attachment = value;
    } else if (name == "--again" && !inline_value) {
      options.again = true;
    } else if (name != "-" && name.starts_with("-")) {
      context.err << "tattlo-cli " << command << ": unknown option " << args[i] << "\n";
      return false;
    } else if (!options.file.empty()) {
      context.err << "tattlo-cli " << command << ": one message file only\n";
      return false;
    } else {
      options.file = name;
    }
  }
  if (options.file.empty()) {
    context.err << "tattlo-cli " << command << ": no message file given\n";
    return false;
  }
  return true;
}

// The message field as loading a file fills it: its lines, CR LF between them.
std::string MessageFieldText(std::string_view file_text) {
  std::string text = ListText(SplitLines(file_text));
  if (!text.empty()) text.resize(text.size() - 2);
  return text;
}

// The sender has said on stderr what became of the report; the result line of a report
// that went is the command's output.
int SendOutcomeStatus(Context& context, const ReportSender& sender, SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::kAccepted:
      context.out << sender.LastResultText() << "\n";
      return kExitOk;
    case SendOutcome::kKept:
    case SendOutcome::kHandoverFailed:
    case SendOutcome::kUnknown:
    case SendOutcome::kServerDown:
    case SendOutcome::kNotRecorded:
      if (!sender.LastKeptFile().empty()) context.out << "Kept: " << sender.LastKeptFile() << "\n";
      return kExitFailed;
    case SendOutcome::kReportedBefore:
    case SendOutcome::kCancelled:
      context.err << kTextSendAgainWith << "\n";
      return kExitFailed;
    default:
      return kExitFailed;
  }
}

int RunSendOrReport(Context& context, bool find) {
  const std::string command = find ? "report" : "send";
  SendOptions options;
  if (!ParseSendOptions(context, command, !find, options)) return kExitUsage;
  // The file's own bytes are checked, before its line ends are made CR LF.
  std::string bytes;
  try {
    bytes = ReadInput(options.file, context);
  } catch (const EMessageFileError& e) {
    context.err << kTextNotSent << e.what() << "\n";
    return kExitFailed;
  }
  if (const std::optional<std::string> fault = MessageTextFault(bytes, MaxInputBytes(context))) {
    context.err << kTextNotSent << options.file << " holds no message: " << *fault << "\n";
    return kExitFailed;
  }
  // A message saved from an mbox file is read without the mailbox's separator line.
  auto text = std::make_shared<const std::string>(
      MessageFieldText(std::string_view(bytes).substr(MboxSeparatorEnd(bytes))));
  bytes.clear();
  bytes.shrink_to_fit();
  if (!find && Trimmed(options.to).empty()) {
    context.err << kTextNotSent << "no recipients; give them with --to.\n";
    return kExitFailed;
  }
  CliSession session(context);
  Settings& config = session.Config();
  if (!options.template_name.empty()) {
    config.Mail.DefaultFile = options.template_name;
    config.LoadSettings();
  }
  ReportRequest request = CliBulkView::SettingsFields(config);
  if (options.subject_given) request.subject = options.subject;
  if (options.cc_given) request.cc = options.cc;
  if (options.bcc_given) request.bcc = options.bcc;
  request.attachment = options.attachment;
  request.message = text;
  if (!find) request.recipients = options.to;
  ReportSender& sender = session.report.Sender();
  // No one is there to answer a question: a repeat is refused, and says how to send it.
  sender.AskBeforeRepeat(false);
  // An input that cannot go is said before any registry is asked.
  if (const std::optional<std::string> complaint = sender.LocalInputComplaint(request)) {
    // A message file stays where it is: a copy is kept only of a message from stdin, which
    // would be lost otherwise.
    if (find || options.file != "-") {
      context.err << kTextNotSent << *complaint << "\n";
      return kExitFailed;
    }
    return SendOutcomeStatus(context, sender, sender.Send(request));
  }
  if (find) {
    const FoundContacts found =
        session.report.FindContacts(text, kFindLevel, session.TemplateIndex());
    session.status.SetStatus(FindStatusText(found));
    if (Trimmed(found.recipients).empty()) {
      // A registry that could not be asked (a limit, the network) found nothing yet: a
      // message file stays as it is for a later run, as a bulk run leaves its file.
      const bool unasked = found.limited || !found.error.empty();
      if (unasked && options.file != "-") {
        context.err << "Not looked up: " << found.error << " " << options.file
                    << " is left as it is for a later run.\n";
        return kExitFailed;
      }
      // No address (or a message read from stdin, which nothing else holds): the message is
      // set aside as a bulk run sets it aside.
      if (!text->empty()) {
        const std::string kept = KeepMessage(config.AppPath + kUnprocessableFolderName, *text);
        context.out << "Kept: " << kept << "\n";
      }
      context.err << (unasked ? "Not looked up: " + found.error
                              : std::string("No complaint address found."))
                  << "\n";
      return kExitFailed;
    }
    request.recipients = found.recipients;
    request.relay = found.relay;
    request.registry = found.registry;
  } else {
    if (!Trimmed(request.recipients).empty()) request.relay = session.report.RelayOf(text);
  }
  request.again = options.again;
  return SendOutcomeStatus(context, sender, sender.Send(request));
}

int RunSend(Context& context) { return RunSendOrReport(context, false); }
int RunReport(Context& context) { return RunSendOrReport(context, true); }

int RunBulk(Context& context) {
  if (context.args.size() != 1 || context.args[0].starts_with("-")) {
    context.err << "usage: tattlo-cli bulk FOLDER|maildir:PATH|mbox:PATH|"
                   "imaps://USER@HOST[:PORT]/FOLDER\n";
    return kExitUsage;
  }
  std::string why;
  std::optional<SourceLocation> location = ParseSourceLocation(context.args[0], {}, why);
  if (!location) {
    context.err << why << "\n";
    return kExitUsage;
  }
  if (location->kind == SourceKind::kFolder && !DirectoryExists(location->path)) {
    context.err << "Cannot open folder " << location->path << "\n";
    return kExitFailed;
  }
  CliSession session(context);
  // An IMAP account takes what the saved account of its login and host holds.
  if (location->kind == SourceKind::kImap) {
    location = ParseSourceLocation(context.args[0], session.Config().Mailboxes, why);
    if (!location) {
      context.err << why << "\n";
      return kExitUsage;
    }
  }
  CliBulkView view(session);
  QueueScheduler scheduler;
  BulkReport bulk(session.report, view, session.notifier, session.status, session.info, scheduler);
  // No one is there to press "Send report": every report goes at once.
  session.Config().PauseBulkReporting = false;
  // The status texts of every file would bury the errors; the progress line says more.
  const bool terminal = ::isatty(STDERR_FILENO) != 0 && &context.err == &std::cerr;
  if (terminal) {
    const char* what = location->kind == SourceKind::kFolder ? " files" : " messages";
    bulk.OnProgress = [&context, what](size_t done, size_t found) {
      context.err << "\r" << done << " of " << found << what << std::flush;
    };
  }
  int status = kExitOk;
  try {
    bulk.Start(*location);
    scheduler.RunAll();
  } catch (const std::exception& e) {
    context.err << (terminal ? "\n" : "") << e.what() << "\n";
    status = kExitFailed;
  }
  if (terminal) context.err << "\n";
  // Stopped early, a message neither sent nor kept, a report refused, or messages left for
  // the registries' limits or for registries that could not be asked: a failure.
  const BulkCounts& counts = bulk.Counts();
  if (bulk.Active() || !bulk.CurrentFile().empty() || bulk.Failed() || counts.limited > 0 ||
      counts.unreachable > 0) {
    status = kExitFailed;
  }
  if (bulk.Active()) {
    // Ended by an error in the middle of a file: what is left is counted now.
    bulk.Stop();
    bulk.CountWhatIsLeft();
  }
  const char* what = location->kind == SourceKind::kFolder ? " files" : " messages";
  if (!bulk.SourceOpened()) {
    // Nothing was counted: "0 of 0" would say the mailbox is empty.
    context.out << "No" << what << " dealt with: " << context.args[0]
                << " could not be opened.\n";
    return kExitFailed;
  }
  context.out << bulk.FilesDone() << " of " << bulk.FilesFound() << what
              << " dealt with: " << CountsText(bulk.Counts()) << "\n";
  return status;
}

const Registration send_registration({
    "send",
    "send [--template NAME] [--to LIST] [--subject TEXT] [--cc LIST] [--bcc LIST] "
    "[--attach FILE] [--again] MESSAGE",
    "Sends a report on the message file (- for stdin) as the report window does: the "
    "template (MailOptions.DefaultFile, or NAME) with %IP% expanded to the relay, then the "
    "message; by SMTP or, with UseMAPI, through the desktop's mail program. Logs to "
    "TLMail.log and the report history; a failed submission keeps the message in "
    "UnProcessableSpam/. With Options.RepeatGuard (or RepeatRelayDays) on, a message (or "
    "relay) the history holds a report of is not sent again (exit status 1) unless --again "
    "is given; whatever the guard, neither is a text whose earlier report has no known "
    "outcome (pending, or the server had it and never answered). The history row is "
    "written before anything is sent: processes at once send one report, and a cache file "
    "that cannot be written sends nothing (exit status 1). A report the server had whole "
    "and never answered is recorded as unknown, its message kept (exit status 1).",
    RunSend,
});

const Registration report_registration({
    "report",
    "report [--again] MESSAGE",
    "Finds the complaint addresses of the message's relay (as find does) and sends the "
    "report to them: what a mail filter calls for each spam. A message without an address "
    "is kept in UnProcessableSpam/ and the exit status is 1. The repeat guard and --again "
    "work as for send.",
    RunReport,
});

const Registration bulk_registration({
    "bulk",
    "bulk FOLDER|maildir:PATH|mbox:PATH|imaps://USER@HOST[:PORT]/FOLDER",
    "Reports every message of a mailbox: a Maildir (reported messages are moved to the "
    "sibling folder .Reported, kept ones stay and later runs pass them over), an mbox file "
    "(never rewritten: the history knows what was reported, and a later run passes it over "
    "and says how many), or a folder of an IMAP account (imaps:// for TLS, imap:// for "
    "STARTTLS; the Junk folder when none is named; reported messages are moved to Reported "
    "under it, or only flagged $Reported where the account says so or the server cannot "
    "move; kept ones are flagged $TattloKept and stay; the password is the saved account's, "
    "else TATTLO_IMAP_PASSWORD). Messages whose report failed stay untouched. "
    "Reports every message file of FOLDER as the Bulk report command does and deletes each "
    "once it is sent or kept in UnProcessableSpam/; forwards the kept ones at the end when "
    "MailOptions.ForwardUnProcessed is on; a kept message is its file's bytes as they were, "
    "under a name that shows the file's own (_TL1A2B-spam42.eml). Only regular files that "
    "hold a message are read: links, special files and files that are no message (empty, "
    "larger than 50 MB, with NUL bytes, without a header block) are skipped, left as they "
    "are, and named. Runs at once on one folder share its files out. A progress line goes "
    "to stderr on a terminal; the last line on stdout counts the files sent, kept (and "
    "where), skipped and left. A message whose lookup a registry's limit stopped "
    "(RegistryLimits in Tattlo.ini, or the registry's refusal), or that could not be looked "
    "up because a registry could not be asked (no network, a name that does not resolve, a "
    "registry that does not answer), stays in FOLDER, untouched, for a later run, and is "
    "counted among those left; the error is said once for a row of such messages, and three "
    "in a row that cannot resolve a name or reach the network end the run. A message whose "
    "relay or addresses the registries do not give is kept, and stderr says why. An SMTP "
    "server that cannot be used (no connection, the greeting, EHLO or login refused) or a "
    "history that cannot be written stops the run with the messages left in FOLDER; only "
    "a refusal of the message itself keeps it. Exits 1 when the run stopped early, a "
    "report was refused or may have been reported, a message could be neither sent nor "
    "kept, or messages were left for the registries' limits or errors.",
    RunBulk,
});

}  // namespace

}  // namespace tattlo::cli

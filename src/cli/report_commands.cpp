// tattlo-cli send, report and bulk: the report window's send and bulk commands on files.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/contacts_session.h"
#include "mail/mail_handover.h"
#include "report/bulk_report.h"
#include "report/kept_messages.h"
#include "report/report_form.h"
#include "report/report_sender.h"
#include "report/report_view.h"
#include "report/scheduler.h"
#include "text/file_utils.h"
#include "text/text.h"

namespace tattlo::cli {

namespace {

// The report window's fields as plain strings.
class CliReportView : public ReportView {
 public:
  std::string Recipients() const override { return recipients; }
  void SetRecipients(const std::string& text) override { recipients = text; }
  std::string Subject() const override { return subject; }
  void SetSubject(const std::string& text) override { subject = text; }
  std::string CC() const override { return cc; }
  void SetCC(const std::string& text) override { cc = text; }
  std::string BCC() const override { return bcc; }
  void SetBCC(const std::string& text) override { bcc = text; }
  std::string Attachment() const override { return attachment; }
  void SetAttachment(const std::string& path) override { attachment = path; }
  Lines MessageLines() const override { return SplitLines(*message); }
  std::string MessageText() const override { return *message; }
  void SetMessageText(const std::string& text) override {
    message = std::make_shared<const std::string>(text);
  }
  // A send shares the text: a long message is held once for the field and the send.
  std::shared_ptr<const std::string> MessageSnapshot() const override { return message; }
  Lines SentToItems() const override { return sent_to; }
  void SetSentToItems(const Lines& items) override { sent_to = items; }
  Lines TemplateNames() const override { return templates; }
  void SetTemplateNames(const Lines& names) override { templates = names; }
  int SelectedTemplate() const override { return selected; }
  void SelectTemplate(int index) override { selected = index; }

  std::string recipients, subject, cc, bcc, attachment;
  std::shared_ptr<const std::string> message = std::make_shared<const std::string>();
  Lines sent_to, templates;
  int selected = -1;
};

class StreamInfoLines : public InfoLines {
 public:
  explicit StreamInfoLines(std::ostream& out) : out_(out) {}
  void AppendInfo(const std::string& line) override {
    for (const std::string& part : SplitLines(line)) out_ << part << "\n";
    out_.flush();
  }
  void ClearInfo() override {}

 private:
  std::ostream& out_;
};

// The report window's logic without the window.
struct ReportSession {
  explicit ReportSession(Context& context)
      : status(context.err),
        notifier(context.err),
        info(context.err),
        form(context.app_dir, view, notifier),
        host(form.Config(), form.State(), status, status),
        contact_cache(form.Config().AppPath, notifier, host),
        sender(form, view, notifier, info, status, handover),
        bulk(form, view, sender, notifier, status, info, scheduler) {
    form.Attach(contact_cache, host, status);
    form.Show();
  }

  CliReportView view;
  StreamStatusLine status;
  StreamNotifier notifier;
  StreamInfoLines info;
  QueueScheduler scheduler;
  MailHandover handover;
  ReportForm form;
  OwnInvestigatorHost host;
  ContactCache contact_cache;
  ReportSender sender;
  BulkReport bulk;
};

struct SendOptions {
  std::string template_name, to, cc, bcc, subject, attachment, file;
  bool cc_given = false, bcc_given = false, subject_given = false;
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
std::string MessageFieldText(const std::string& file_text) {
  std::string text = ListText(SplitLines(file_text));
  if (!text.empty()) text.resize(text.size() - 2);
  return text;
}

int SendOutcomeStatus(Context& context, const ReportSender& sender) {
  switch (sender.LastOutcome()) {
    case SendOutcome::kAccepted:
      context.out << "Sent\n";
      return kExitOk;
    case SendOutcome::kKept:
      context.out << "Kept: " << sender.LastKeptFile() << "\n";
      return kExitFailed;
    case SendOutcome::kBlankRecipients:
      context.err << "Nothing sent: no recipients.\n";
      return kExitFailed;
    default:
      return kExitFailed;
  }
}

int RunSendOrReport(Context& context, bool find) {
  const std::string command = find ? "report" : "send";
  SendOptions options;
  if (!ParseSendOptions(context, command, !find, options)) return kExitUsage;
  const std::string text = MessageFieldText(ReadInput(options.file, context));
  ReportSession session(context);
  if (!options.template_name.empty()) {
    session.form.Config().Mail.DefaultFile = options.template_name;
    session.form.Config().LoadSettings();
    session.form.FillMailFields();
  }
  CliReportView& view = session.view;
  view.SetMessageText(text);
  if (options.subject_given) view.subject = options.subject;
  if (options.cc_given) view.cc = options.cc;
  if (options.bcc_given) view.bcc = options.bcc;
  view.attachment = options.attachment;
  if (find) {
    session.form.FindComplaintEmails(kFindLevel);
    if (Trimmed(view.recipients).empty()) {
      // No address: the message is set aside as a bulk run sets it aside.
      if (!text.empty()) {
        const std::string kept =
            KeepMessage(session.form.Config().AppPath + kUnprocessableFolderName, text);
        context.out << "Kept: " << kept << "\n";
      }
      context.err << "No complaint address found.\n";
      return kExitFailed;
    }
  } else {
    view.recipients = options.to;
  }
  session.sender.SendReport();
  return SendOutcomeStatus(context, session.sender);
}

int RunSend(Context& context) { return RunSendOrReport(context, false); }
int RunReport(Context& context) { return RunSendOrReport(context, true); }

int RunBulk(Context& context) {
  if (context.args.size() != 1 || context.args[0].starts_with("-")) {
    context.err << "usage: tattlo-cli bulk FOLDER\n";
    return kExitUsage;
  }
  const std::string folder = context.args[0];
  if (!DirectoryExists(folder)) {
    context.err << "Cannot open folder " << folder << "\n";
    return kExitFailed;
  }
  ReportSession session(context);
  // No one is there to press "Send report": every report goes at once.
  session.form.Config().PauseBulkReporting = false;
  // The status texts of every file would bury the errors; the progress line says more.
  const bool terminal = ::isatty(STDERR_FILENO) != 0 && &context.err == &std::cerr;
  if (terminal) {
    session.bulk.OnProgress = [&context](size_t done, size_t found) {
      context.err << "\r" << done << " of " << found << " files" << std::flush;
    };
  }
  int status = kExitOk;
  try {
    session.bulk.Start(folder);
    session.scheduler.RunAll();
  } catch (const std::exception& e) {
    context.err << (terminal ? "\n" : "") << e.what() << "\n";
    status = kExitFailed;
  }
  if (terminal) context.err << "\n";
  // Stopped early, a message neither sent nor kept, or a report refused: a failure.
  if (session.form.State().BulkActive || !session.bulk.CurrentFile().empty() ||
      session.bulk.Failed()) {
    status = kExitFailed;
  }
  if (session.form.State().BulkActive) {
    // Ended by an error in the middle of a file: what is left is counted now.
    session.bulk.Stop();
    session.bulk.CountWhatIsLeft();
  }
  context.out << session.bulk.FilesDone() << " of " << session.bulk.FilesFound()
              << " files dealt with: " << CountsText(session.bulk.Counts()) << "\n";
  return status;
}

const Registration send_registration({
    "send",
    "send [--template NAME] [--to LIST] [--subject TEXT] [--cc LIST] [--bcc LIST] "
    "[--attach FILE] MESSAGE",
    "Sends a report on the message file (- for stdin) as the report window does: the "
    "template (MailOptions.DefaultFile, or NAME) with %IP% expanded to the relay, then the "
    "message; by SMTP or, with UseMAPI, through the desktop's mail program. Logs to "
    "TLMail.log; a failed submission keeps the message in UnProcessableSpam/.",
    RunSend,
});

const Registration report_registration({
    "report",
    "report MESSAGE",
    "Finds the complaint addresses of the message's relay (as find does) and sends the "
    "report to them: what a mail filter calls for each spam. A message without an address "
    "is kept in UnProcessableSpam/ and the exit status is 1.",
    RunReport,
});

const Registration bulk_registration({
    "bulk",
    "bulk FOLDER",
    "Reports every message file of FOLDER as the Bulk report command does and deletes each "
    "once it is sent or kept in UnProcessableSpam/; forwards the kept ones at the end when "
    "MailOptions.ForwardUnProcessed is on. Only regular files are read: links and special "
    "files are skipped and named. Runs at once on one folder share its files out. A "
    "progress line goes to stderr on a terminal; the last line on stdout counts the files "
    "sent, kept, skipped and left. Exits 1 when the run stopped early, a report was "
    "refused or a message could be neither sent nor kept.",
    RunBulk,
});

}  // namespace

}  // namespace tattlo::cli

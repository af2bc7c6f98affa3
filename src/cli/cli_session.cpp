// The shared parts of the commands.
#include "cli/cli_session.h"

#include "investigate/investigation.h"
#include "report/report_form.h"
#include "text/text.h"

namespace tattlo::cli {

void StreamStatusLine::SetStatus(const std::string& text) {
  if (info_ != nullptr && !text.empty() && text == info_->LastLine()) return;
  // The search tells its progress to the report's status line and to its own, which here
  // are this one stream: a text is written once.
  if (!text.empty() && text == last_) return;
  last_ = text;
  for (const std::string& line : SplitLines(text)) out_ << line << "\n";
  out_.flush();
}

MessageResult StreamNotifier::MessageBox(const std::string& caption, const std::string& text,
                                         MessageIcon, MessageButtons buttons) {
  out_ << caption << ": ";
  const Lines lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) out_ << (i ? "\n  " : "") << lines[i];
  out_ << "\n";
  out_.flush();
  switch (buttons) {
    case MessageButtons::kYesNo:
    case MessageButtons::kYesNoCancel:
      return MessageResult::kNo;
    case MessageButtons::kOkCancel:
      return MessageResult::kCancel;
    case MessageButtons::kOk:
      break;
  }
  return MessageResult::kOk;
}

void StreamInfoLines::AppendInfo(const std::string& line) {
  last_line_ = line;
  for (const std::string& part : SplitLines(line)) out_ << part << "\n";
  out_.flush();
}

CliSession::CliSession(Context& context)
    : info(context.err),
      status(context.err, &info),
      notifier(context.err),
      report(context.app_dir, SessionPorts{notifier, status, info}) {
  // The registry search's progress and errors go to stderr as well.
  report.Investigator().SetStatusLine(status);
  // A cache repaired on the way to a lookup or a history row is said, with the rows it lost.
  report.Cache().SetRepairListener(
      [&err = context.err](const std::string& text, bool) { err << text << "\n"; });
}

int CliSession::TemplateIndex() const {
  return IndexOfIgnoringCase(ListReportTemplates(report.Config().AppPath),
                            report.Config().Mail.DefaultFile);
}

std::optional<std::uint16_t> ParseLevel(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

int PrintLine(Context& context, const std::string& text, bool found) {
  context.out << text << "\n";
  context.out.flush();
  if (!context.out) return kExitFailed;
  return found ? kExitOk : kExitFailed;
}

}  // namespace tattlo::cli

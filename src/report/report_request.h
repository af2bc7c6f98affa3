// One report as plain values: who gets it, what it says and which relay it is about. The
// report window, a bulk run and tattlo-cli each build one; the sender takes it whole.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/report_record.h"

namespace tattlo {

struct ReportRequest {
  // Address lists as typed: entries separated by commas or semicolons.
  std::string recipients, cc, bcc;
  std::string subject;
  // A file to attach; empty for none.
  std::string attachment;
  // The reported message, shared rather than copied: a long message is held once.
  std::shared_ptr<const std::string> message = std::make_shared<const std::string>();
  // The relay the report is about: "%IP%" in the template and the subject stands for it.
  std::string relay;
  // When not empty, the mail forwards these set-aside message files as attachments and
  // carries no template, subject or message.
  std::vector<std::string> forwarded_files;

  // For the report history: where the report was made ("window", "bulk", "cli",
  // "cli-bulk"), the relay's registry when the find named it, a bulk run's message file
  // (ClaimedFile::Key), and the message's marks when the caller has them already.
  std::string origin;
  std::string registry;
  std::string file_key;
  std::optional<MessageMarks> marks;
  // The caller has asked the repeat guard already (a bulk run sets such messages aside).
  bool repeat_checked = false;
  // Sent even when the history holds a report of the message or its relay (tattlo-cli's
  // --again): the user asked for it.
  bool again = false;
  // A bulk run's message file as it was read, and its name: a report that does not go keeps
  // these bytes, not the message field's text, under a name that shows the file's own.
  std::shared_ptr<const std::string> file_bytes;
  std::string file_name;

  bool Forwarding() const { return !forwarded_files.empty(); }
};

// Every "%IP%" in any case replaced by the relay, or by "unknown" when there is none.
std::string ExpandMacros(const std::string& text, const std::string& relay);

}  // namespace tattlo

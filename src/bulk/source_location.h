// Which source a bulk run reads, as tattlo-cli and the mailbox dialog name it, and the
// source made from it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/mailbox_accounts.h"

namespace tattlo {

class MessageSource;
class ReportHistory;
class Settings;
class SourceProgress;

enum class SourceKind { kFolder, kMaildir, kMbox, kImap };

struct SourceLocation {
  SourceKind kind = SourceKind::kFolder;
  // The folder of message files, the Maildir or the mbox file.
  std::string path;
  // An IMAP account and its folder (`account.folder`; empty: the \Junk folder).
  MailboxAccount account;
};

// "imaps://user@host[:port]/Folder" (implicit TLS), "imap://user@host[:port]/Folder"
// (STARTTLS required), "maildir:PATH", "mbox:PATH"; any other text is a folder of message
// files. An IMAP account takes its password, security settings and folder of reported
// messages from the saved account of the same user and host when there is one, else the
// password from TATTLO_IMAP_PASSWORD. Nothing, with `why`, for a malformed one.
std::optional<SourceLocation> ParseSourceLocation(const std::string& text,
                                          const std::vector<MailboxAccount>& saved,
                                          std::string& why);

// What a source needs of the program: the settings (the program folder for claims), the
// history and the runs' memory. All outlive the source.
struct SourceContext {
  const Settings& config;
  ReportHistory& history;
  SourceProgress& progress;
};

// The source of the location, not yet opened.
std::unique_ptr<MessageSource> MakeSource(const SourceLocation& location, SourceContext& context);

}  // namespace tattlo

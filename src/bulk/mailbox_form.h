// The logic of the dialog of Mail > "Report a mailbox...": which mailbox, which folder of an
// IMAP account (the Junk folder first), how many messages, where the reported ones go, and
// the source location of the run it starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bulk/source_location.h"
#include "config/mailbox_accounts.h"
#include "mail/mailbox_folders.h"

namespace tattlo {

inline constexpr char kTextNoFolders[] = "The server lists no folder for this account.";
inline constexpr char kTextNoLister[] = "This build of Tattlo cannot reach IMAP servers.";
inline constexpr char kTextNotAMailbox[] =
    " is neither a Maildir (a folder holding cur/ and new/) nor an mbox file.";
inline constexpr char kTextMboxUnchanged[] =
    "An mbox file is never changed: the report history knows which messages were reported.";

// The local mailboxes the common mail programs keep below `home` that exist there: Maildirs
// (~/Maildir and its Junk or Spam folder, Evolution's and KMail's local folders) and mbox
// files (Thunderbird's Junk of every profile, mutt's ~/mail/spam).
std::vector<std::string> FindLocalMailboxes(const std::string& home);

// The mailboxes the dialog offers: the saved ones, then those found below `home` that are
// not saved.
std::vector<MailboxAccount> OfferedMailboxes(std::vector<MailboxAccount> saved,
                                             const std::string& home);

class MailboxForm {
 public:
  // `mailboxes` are the saved ones and those found on this computer; `lister` lists an IMAP
  // account's folders.
  MailboxForm(std::vector<MailboxAccount> mailboxes, FolderLister lister);

  const std::vector<MailboxAccount>& Mailboxes() const { return mailboxes_; }

  // A mailbox of the list chosen: an IMAP account's folders are listed (the Junk folder
  // chosen), a local one is counted.
  void Choose(size_t index);
  // A local path picked or typed: added to the list (once) and chosen; a path that is no
  // mailbox is said in Error.
  void ChoosePath(const std::string& path);
  // A folder of the IMAP account chosen, by its full name.
  void ChooseFolder(const std::string& name);
  void SetReportedFolder(const std::string& folder);
  void SetFlagOnly(bool on);

  std::optional<size_t> Chosen() const { return chosen_; }
  // The chosen IMAP account's folders in the order offered, and the one chosen.
  const std::vector<MailboxFolder>& Folders() const { return folders_; }
  const std::string& Folder() const { return folder_; }
  // What went wrong with the choice (a login refused, no folder, a path that is no mailbox);
  // empty when nothing did.
  const std::string& Error() const { return error_; }
  // "214 messages in Junk", "12 messages", ...; empty when unknown.
  std::string CountText() const;
  const std::string& ReportedFolder() const { return reported_; }
  // The folder of reported messages applies: not for an mbox, not when only flagging.
  bool ReportedFolderApplies() const;
  bool FlagOnly() const { return flag_only_; }
  bool IsImap() const;
  bool CanReport() const { return Location().has_value(); }
  // The run the choices describe; nothing while they describe none.
  std::optional<SourceLocation> Location() const;

 private:
  const MailboxAccount* ChosenAccount() const;
  void ListFolders(const MailboxAccount& account);
  void CountLocal(const MailboxAccount& account);
  // The folder of reported messages for a new choice, unless the user typed one.
  void SuggestReported();

  std::vector<MailboxAccount> mailboxes_;
  FolderLister lister_;
  std::optional<size_t> chosen_;
  std::vector<MailboxFolder> folders_;
  std::string folder_;
  std::optional<size_t> local_count_;
  std::string error_;
  std::string reported_;
  bool reported_typed_ = false;
  bool flag_only_ = false;
};

}  // namespace tattlo

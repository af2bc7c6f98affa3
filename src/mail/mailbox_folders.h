// The folders of an IMAP account as the windows show them, and the port through which they
// ask for them: the settings' Test of an account and the choice of a folder to report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/mailbox_accounts.h"

namespace tattlo {

struct MailboxFolder {
  // The folder's full name as the server lists it ("INBOX", "[Gmail]/Spam", "INBOX.Junk").
  std::string name;
  // The hierarchy delimiter the server gave for it; '\0' for a flat name.
  char delimiter = '/';
  // Its special uses (RFC 6154) as listed: "\\Junk", "\\Sent", ...
  std::vector<std::string> special_uses;
  // The messages it holds; nothing when the server was not asked or did not say.
  std::optional<size_t> messages;
  // \Noselect or \NonExistent: a node of the tree that holds no messages itself.
  bool selectable = true;

  // Marked \Junk by the server.
  bool IsJunk() const;
  // The last part of the name, as the tree shows it.
  std::string ShortName() const;
};

// Logs in to the account and lists its folders. Raises TattloError with a sentence for the
// user when the server cannot be reached, refuses the login or the listing.
using FolderLister = std::function<std::vector<MailboxFolder>(const MailboxAccount& account)>;

// The folders in the order the windows offer them: the \Junk folders first (a folder named
// Junk or Spam when none is marked), then the others in the server's order.
std::vector<MailboxFolder> JunkFirst(std::vector<MailboxFolder> folders);

// The folder a run of the account reports when it names none: the first the windows offer
// when it is a Junk folder; nothing when the account has none.
std::optional<std::string> JunkFolderName(const std::vector<MailboxFolder>& folders);

// The folder of reported messages a run of `folder` uses when the account names none:
// "Reported" under it, with the server's delimiter.
std::string DefaultReportedFolder(const MailboxFolder& folder);

}  // namespace tattlo

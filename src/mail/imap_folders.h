// An IMAP account's folders for the windows and tattlo-cli mailboxes, read by the IMAP
// client.
#pragma once

#include <string>
#include <vector>

#include "mail/imap_client.h"
#include "mail/mailbox_folders.h"

namespace tattlo {

class SecretStore;

// The client's settings of an account with this password.
ImapSettings ImapSettingsOf(const MailboxAccount& account, std::string password);

// Logs in (the password is the account's own, else the secret store's), lists the folders
// with their message counts, the Junk folders first, and logs out. Raises TattloError with a
// sentence for the user.
std::vector<MailboxFolder> ListImapFolders(const MailboxAccount& account, SecretStore& secrets);

}  // namespace tattlo

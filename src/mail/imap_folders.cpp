// Folder listing over one connection: LIST, then STATUS of every folder that holds messages.
#include "mail/imap_folders.h"

#include <utility>

#include "config/secret_store.h"

namespace tattlo {

namespace {

// Attributes of the tree, not uses of a folder.
bool IsTreeAttribute(const std::string& flag) {
  // The comparison is exact and case-sensitive, so a differently cased tree attribute is kept as a
  // special use.
  return flag == "\\HasChildren" || flag == "\\HasNoChildren" || flag == "\\Marked" ||
         flag == "\\Unmarked" || flag == "\\Noselect" || flag == "\\NonExistent" ||
         flag == "\\Noinferiors";
}

}  // namespace

// Only the connection fields are copied. The read and connect time-outs keep ImapSettings'
// defaults of 60000 and 30000 ms.
ImapSettings ImapSettingsOf(const MailboxAccount& account, std::string password) {
  ImapSettings settings;
  settings.host = account.host;
  settings.port = account.port;
  settings.security = account.security;
  settings.user = account.user;
  settings.password = std::move(password);
  settings.ca_file = account.ca_file;
  return settings;
}

std::vector<MailboxFolder> ListImapFolders(const MailboxAccount& account, SecretStore& secrets) {
  // Any raise from Connect, List or MessageCount leaves this function before Disconnect, so the
  // error reaches the caller unchanged.
  ImapClient client(ImapSettingsOf(account, ImapPassword(account, secrets)));
  client.Connect();
  std::vector<MailboxFolder> folders;
  for (const ImapFolder& listed : client.List()) {
    MailboxFolder folder;
    folder.name = listed.name;
    folder.delimiter = listed.delimiter;
    folder.selectable = listed.selectable;
    for (const std::string& flag : listed.flags) {
      if (!IsTreeAttribute(flag)) folder.special_uses.push_back(flag);
    }
    // The client may mark a folder as junk without a "\Junk" flag in its list; the IsJunk check
    // keeps the special use from being added twice.
    if (listed.junk && !folder.IsJunk()) folder.special_uses.push_back("\\Junk");
    // STATUS is sent only for selectable folders, one command per folder; the others keep the
    // default count.
    if (folder.selectable) folder.messages = client.MessageCount(folder.name);
    folders.push_back(std::move(folder));
  }
  client.Disconnect();
  return JunkFirst(std::move(folders));
}

}  // namespace tattlo

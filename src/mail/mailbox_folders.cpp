// The order in which the windows offer an account's folders.
#include "mail/mailbox_folders.h"

#include <algorithm>

#include "text/text.h"

namespace tattlo {

namespace {

// 0: marked \Junk; 1: named as mail programs name their junk folder; 2: any other.
int JunkRank(const MailboxFolder& folder) {
  if (folder.IsJunk()) return 0;
  // The comparison is on the last name part in lower case, so "[Gmail]/Spam" ranks 1.
  const std::string name = LowerCased(folder.ShortName());
  for (const char* junk : {"junk", "spam", "junk e-mail", "junk email", "bulk mail"}) {
    if (name == junk) return 1;
  }
  return 2;
}

}  // namespace

bool MailboxFolder::IsJunk() const {
  return std::any_of(special_uses.begin(), special_uses.end(),
                     [](const std::string& use) { return LowerCased(use) == "\\junk"; });
}

std::string MailboxFolder::ShortName() const {
  // With a '\0' delimiter the whole name is kept. "INBOX.Junk" with '.' gives "Junk".
  const size_t cut = delimiter == '\0' ? std::string::npos : name.rfind(delimiter);
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::vector<MailboxFolder> JunkFirst(std::vector<MailboxFolder> folders) {
  // The sort is stable, so folders of the same rank keep the server's order.
  std::stable_sort(
      folders.begin(), folders.end(),
      [](const MailboxFolder& a, const MailboxFolder& b) { return JunkRank(a) < JunkRank(b); });
  return folders;
}

std::optional<std::string> JunkFolderName(const std::vector<MailboxFolder>& folders) {
  const std::vector<MailboxFolder> offered = JunkFirst(folders);
  // Only the first offered folder is considered. If it is \Noselect, nothing is returned, even
  // when another junk folder follows it.
  if (offered.empty() || JunkRank(offered.front()) == 2 || !offered.front().selectable) {
    return std::nullopt;
  }
  return offered.front().name;
}

std::string DefaultReportedFolder(const MailboxFolder& folder) {
  // On a flat server the folder sits at the top level. Otherwise "INBOX" with '.' gives
  // "INBOX.Reported".
  if (folder.delimiter == '\0') return kDefaultReportedFolder;
  return folder.name + folder.delimiter + kDefaultReportedFolder;
}

}  // namespace tattlo

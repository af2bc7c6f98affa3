// The mailbox sections of the settings file.
#include "config/mailbox_accounts.h"

#include "config/password.h"
#include "config/profile_file.h"
#include "config/secret_store.h"
#include "text/file_utils.h"

namespace tattlo {

namespace {

// The section prefix; each account is written as "Mailbox" plus its 1-based place in the list, so
// "Mailbox1" is the first account.
constexpr char kSectionPrefix[] = "Mailbox";
constexpr char kPasswordHexKey[] = "PasswordHex";

// The word written as "Kind". LoadMailboxAccounts reads "maildir" and "mbox" back and takes every
// other word as IMAP, so the fallback "imap" after the switch also loads back as IMAP.
const char* KindWord(MailboxKind kind) {
  switch (kind) {
    case MailboxKind::kImap:
      return "imap";
    case MailboxKind::kMaildir:
      return "maildir";
    case MailboxKind::kMbox:
      return "mbox";
  }
  return "imap";
}

}  // namespace

// The user's name wins. Otherwise a local mailbox shows its path and IMAP shows "user@host": user
// "ann" on host "mx" gives "ann@mx", and with no user just "mx".
std::string MailboxAccount::Shown() const {
  if (!name.empty()) return name;
  if (kind != MailboxKind::kImap) return path;
  return user.empty() ? host : user + "@" + host;
}

// The prefix keeps this key apart from the SMTP password stored for the same host and login.
std::string ImapSecretHost(const std::string& host) { return "imap:" + host; }

std::string ImapPassword(const MailboxAccount& account, SecretStore& secrets) {
  // A password held in the account is used as it is. With no user there is no key to look up, so
  // the empty password comes back, and a lookup that finds nothing also gives "".
  if (!account.password.empty() || account.user.empty()) return account.password;
  return secrets.Lookup({ImapSecretHost(account.host), account.user}).value_or("");
}

// A path FileExists accepts counts as mbox before any folder check. A folder counts as a Maildir
// only with cur/ or new/ inside it, and anything else gives nothing.
std::optional<MailboxKind> LocalMailboxKind(const std::string& path) {
  if (FileExists(path)) return MailboxKind::kMbox;
  const std::string folder = WithTrailingSeparator(path);
  if (DirectoryExists(path) &&
      (DirectoryExists(folder + "cur") || DirectoryExists(folder + "new"))) {
    return MailboxKind::kMaildir;
  }
  return std::nullopt;
}

std::vector<MailboxAccount> LoadMailboxAccounts(const ProfileFile& file) {
  std::vector<MailboxAccount> accounts;
  // The loop stops at the first section whose Kind is missing or empty. A gap hides every later
  // section, and SaveMailboxAccounts relies on this when it blanks Kind.
  for (int n = 1;; ++n) {
    const std::string section = kSectionPrefix + std::to_string(n);
    const std::string kind = file.ReadString(section, "Kind", "");
    if (kind.empty()) break;
    MailboxAccount a;
    if (kind == "maildir") {
      a.kind = MailboxKind::kMaildir;
    } else if (kind == "mbox") {
      a.kind = MailboxKind::kMbox;
    } else {
      a.kind = MailboxKind::kImap;
    }
    a.name = file.ReadString(section, "Name", "");
    a.host = file.ReadString(section, "Host", "");
    a.security = file.ReadString(section, "Security", kImapSecurityTls);
    // ParseProfileInteger also takes "0x" hex, so "0x3E1" gives 993. An unparsable port or one
    // outside 1..65535 falls back by security: "tls" gives 993, and any other word gives 143.
    const auto port = ParseProfileInteger(file.ReadString(section, "Port", ""));
    a.port = port && *port >= 1 && *port <= 65535
                 ? static_cast<int>(*port)
                 : (a.security == kImapSecurityTls ? kImapsPort : kImapPort);
    a.user = file.ReadString(section, "User", "");
    a.ca_file = file.ReadString(section, "CAFile", "");
    a.folder = file.ReadString(section, "Folder", "");
    a.reported_folder = file.ReadString(section, "ReportedFolder", "");
    a.flag_only = file.ReadFlag(section, "FlagOnly", false);
    a.path = file.ReadString(section, "Path", "");
    if (a.kind == MailboxKind::kImap) {
      const std::string hex = file.ReadString(section, kPasswordHexKey, "");
      // A PasswordHex that is empty or does not decode (odd length, a non-hex digit) leaves the
      // password empty, and ImapPassword then asks the secret store.
      if (auto password = PasswordFromHex(hex); password && !hex.empty()) a.password = *password;
    }
    accounts.push_back(std::move(a));
  }
  return accounts;
}

void SaveMailboxAccounts(const std::vector<MailboxAccount>& accounts, ProfileFile& file,
                         SecretStore& secrets) {
  // The count carries on past the last account written, into the clearing loop below.
  int n = 1;
  for (const MailboxAccount& a : accounts) {
    const std::string section = kSectionPrefix + std::to_string(n++);
    file.SetValue(section, "Kind", KindWord(a.kind));
    file.SetValue(section, "Name", a.name);
    file.SetValue(section, "Host", a.host);
    // Port and Security are only meaningful for IMAP, so a local mailbox gets both written empty.
    file.SetValue(section, "Port", a.kind == MailboxKind::kImap ? std::to_string(a.port) : "");
    file.SetValue(section, "Security", a.kind == MailboxKind::kImap ? a.security : "");
    file.SetValue(section, "User", a.user);
    file.SetValue(section, "CAFile", a.ca_file);
    file.SetValue(section, "Folder", a.folder);
    file.SetValue(section, "ReportedFolder", a.reported_folder);
    file.SetValue(section, "FlagOnly", a.flag_only ? "1" : "0");
    file.SetValue(section, "Path", a.path);
    std::string hex;
    // Only IMAP passwords are stored. They go to the secret store under "imap:"+host and the user,
    // and the store's reason for a failure is dropped.
    if (a.kind == MailboxKind::kImap && !a.password.empty()) {
      std::string why;
      const SmtpAccount key{ImapSecretHost(a.host), a.user};
      // With no user, or when the store refuses, the password is scrambled into the file.
      // Otherwise PasswordHex is written empty, which removes any older scrambled copy.
      if (a.user.empty() || !secrets.Store(key, a.password, why)) hex = ScrambledHex(a.password);
    }
    file.SetValue(section, kPasswordHexKey, hex);
  }
  // A list that became shorter ends where it ends now.
  for (;; ++n) {
    // Blanking Kind makes LoadMailboxAccounts stop here; the section's other keys stay in the
    // file. The loop ends at the first section whose Kind is already empty.
    const std::string section = kSectionPrefix + std::to_string(n);
    if (file.ReadString(section, "Kind", "").empty()) break;
    file.SetValue(section, "Kind", "");
  }
}

}  // namespace tattlo

// The checks and the Test of a mailbox of the Mailboxes page.
#include "settings_dialog/mailbox_fields.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "config/profile_file.h"
#include "settings_dialog/settings_form.h"
#include "text/file_utils.h"

namespace tattlo {

namespace {

// Trims the text and parses it with ParseProfileInteger; anything that is not a number, or lies
// outside 1 to 65535, gives no port. For example, " 993 " gives 993, while "0", "70000" and ""
// give none. The cast to int comes after the range check, so no value is lost.
std::optional<int> PortNumber(const std::string& text) {
  const auto port = ParseProfileInteger(Trimmed(text));
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return static_cast<int>(*port);
}

// Every choice other than kImapSecurityTls gets kImapPort, including STARTTLS, "none" and any
// unknown name.
int StandardPort(const std::string& security) {
  return security == kImapSecurityTls ? kImapsPort : kImapPort;
}

}  // namespace

// Copies the account as it stands, untrimmed. A local kind gets an empty port text, so its editor
// holds no number for a Maildir or mbox.
MailboxFieldValues FieldsOf(const MailboxAccount& a) {
  MailboxFieldValues v;
  v.kind = a.kind;
  v.name = a.name;
  v.host = a.host;
  v.port = a.kind == MailboxKind::kImap ? std::to_string(a.port) : "";
  v.security = a.security;
  v.user = a.user;
  v.password = a.password;
  v.ca_file = a.ca_file;
  v.folder = a.folder;
  v.reported_folder = a.reported_folder;
  v.flag_only = a.flag_only;
  v.path = a.path;
  return v;
}

// A local kind returns with only kind, name, path and reported folder set; every IMAP field keeps
// its default.
MailboxAccount AccountOf(const MailboxFieldValues& v) {
  MailboxAccount a;
  a.kind = v.kind;
  a.name = Trimmed(v.name);
  a.path = Trimmed(v.path);
  if (a.kind != MailboxKind::kImap) {
    a.reported_folder = Trimmed(v.reported_folder);
    return a;
  }
  a.host = Trimmed(v.host);
  // The empty-security default is set before the port is derived from it. For example, security ""
  // with port "abc" gives TLS and kImapsPort.
  a.security = v.security.empty() ? kImapSecurityTls : v.security;
  a.port = PortNumber(v.port).value_or(StandardPort(a.security));
  a.user = Trimmed(v.user);
  // Unlike every other text field, the password is kept exactly as typed, with any surrounding
  // spaces.
  a.password = v.password;
  a.ca_file = Trimmed(v.ca_file);
  a.folder = Trimmed(v.folder);
  a.reported_folder = Trimmed(v.reported_folder);
  a.flag_only = v.flag_only;
  // An IMAP account carries no path, even if one was left in the values.
  a.path.clear();
  return a;
}

// For a local kind, at most one complaint is given, on the path, checked in order: empty, wrong
// kind, unreadable. The read check runs only once the kind matches.
std::map<MailboxField, std::string> MailboxComplaints(const MailboxFieldValues& v) {
  std::map<MailboxField, std::string> complaints;
  if (v.kind != MailboxKind::kImap) {
    const std::string path = Trimmed(v.path);
    const std::optional<MailboxKind> kind = LocalMailboxKind(path);
    if (path.empty()) {
      complaints[MailboxField::kPath] =
          v.kind == MailboxKind::kMaildir ? "Choose the Maildir folder." : "Choose the mbox file.";
    } else if (kind != v.kind) {
      complaints[MailboxField::kPath] =
          v.kind == MailboxKind::kMaildir
              ? "This is no Maildir: a Maildir is a folder that holds cur/ and new/."
              : "This is no mbox file.";
    } else if (access(path.c_str(), R_OK) != 0) {
      complaints[MailboxField::kPath] = "This cannot be read.";
    }
    return complaints;
  }
  // The IMAP checks are independent, so several complaints can come at once; the map keeps them in
  // MailboxField's order.
  if (!IsHostName(Trimmed(v.host)))
    complaints[MailboxField::kHost] = "Enter the IMAP server's host name.";
  if (!PortNumber(v.port)) complaints[MailboxField::kPort] = "A port is a number from 1 to 65535.";
  if (Trimmed(v.user).empty()) complaints[MailboxField::kUser] = "Enter the login name.";
  const std::string ca_file = Trimmed(v.ca_file);
  // An empty CA file is no complaint; a named one must exist and be readable.
  if (!ca_file.empty() && !(FileExists(ca_file) && access(ca_file.c_str(), R_OK) == 0)) {
    complaints[MailboxField::kCAFile] = "This file cannot be read.";
  }
  return complaints;
}

// The compare uses the trimmed text. For example, TLS with " 143" gives "993". Any port returned
// unchanged keeps its spaces as typed.
std::string PortForSecurity(const std::string& security, const std::string& port) {
  const std::string typed = Trimmed(port);
  const std::string tls = std::to_string(kImapsPort);
  const std::string plain = std::to_string(kImapPort);
  if (security == kImapSecurityTls && typed == plain) return tls;
  if (security != kImapSecurityTls && typed == tls) return plain;
  return port;
}

Lines TestMailbox(const MailboxAccount& account, const FolderLister& lister) {
  Lines lines;
  const std::string where =
      account.user + " at " + account.host + ", port " + std::to_string(account.port);
  // With no lister, the Test fails at once, before any login line.
  if (!lister) {
    lines.push_back("This build of Tattlo cannot reach IMAP servers.");
    lines.push_back(kTextTestFailed);
    return lines;
  }
  lines.push_back("Logging in as " + where + "...");
  std::vector<MailboxFolder> folders;
  // Any std::exception from the lister ends the Test; each line of its message becomes a line of
  // its own, followed by the failure line.
  try {
    folders = lister(account);
  } catch (const std::exception& e) {
    for (const std::string& line : SplitLines(e.what())) lines.push_back(line);
    lines.push_back(kTextTestFailed);
    return lines;
  }
  const size_t count = folders.size();
  std::string result = "The server accepted the login and lists " + std::to_string(count) +
                       (count == 1 ? " folder" : " folders");
  // A named folder must match a listed name exactly; an empty folder skips this check.
  if (!account.folder.empty() &&
      std::none_of(folders.begin(), folders.end(),
                   [&](const MailboxFolder& f) { return f.name == account.folder; })) {
    lines.push_back(result + ", but no folder \"" + account.folder + "\".");
    lines.push_back(kTextTestFailed);
    return lines;
  }
  // A missing Junk folder is not a failure: no kTextTestFailed line follows.
  const std::optional<std::string> junk = JunkFolderName(folders);
  if (!junk) {
    lines.push_back(result + ", none of them a Junk folder: name the folder to report.");
    return lines;
  }
  result += "; the Junk folder is \"" + *junk + "\"";
  // A count is added only when the listing reports one for the Junk folder.
  for (const MailboxFolder& folder : folders) {
    if (folder.name == *junk && folder.messages) {
      result += " (" + std::to_string(*folder.messages) +
                (*folder.messages == 1 ? " message)" : " messages)");
    }
  }
  lines.push_back(result + ".");
  return lines;
}

}  // namespace tattlo

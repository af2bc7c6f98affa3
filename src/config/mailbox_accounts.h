// The mailboxes a bulk run can report: IMAP accounts and local mailboxes (a Maildir, an mbox
// file), kept in the machine settings file as sections "Mailbox1", "Mailbox2", ... An IMAP
// account's password is kept as the SMTP password is: in the desktop's secret service, else
// scrambled in the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tattlo {

class ProfileFile;
class SecretStore;

// How an IMAP connection is secured: "tls" (implicit TLS, port 993), "starttls" (port 143,
// STARTTLS required) or "none" (plain text: the user chose it, as for SMTP).
inline constexpr char kImapSecurityTls[] = "tls";
inline constexpr char kImapSecurityStartTls[] = "starttls";
inline constexpr char kImapSecurityNone[] = "none";
inline constexpr int kImapsPort = 993;
inline constexpr int kImapPort = 143;
// The folder of reported messages, under the folder reported, when the account names none.
inline constexpr char kDefaultReportedFolder[] = "Reported";
// A Maildir's sibling folder of reported messages (Maildir++ naming) when none is named.
inline constexpr char kDefaultReportedMaildir[] = ".Reported";

enum class MailboxKind { kImap, kMaildir, kMbox };

struct MailboxAccount {
  MailboxKind kind = MailboxKind::kImap;
  // The name the user gave it; empty: "user@host" or the path.
  std::string name;
  // IMAP.
  std::string host;
  int port = kImapsPort;
  std::string security = kImapSecurityTls;
  std::string user;
  // Plain: as typed, or read scrambled from the file; empty when the secret store keeps it
  // (ImapPassword looks it up when a connection needs it).
  std::string password;
  std::string ca_file;   // a PEM file of trusted authorities in place of the system's
  // The folder reported; empty: the server's \Junk folder.
  std::string folder;
  // Where reported messages go; empty: "Reported" under the folder reported (IMAP), or the
  // sibling ".Reported" (Maildir).
  std::string reported_folder;
  // Reported messages are only flagged $Reported, never moved (IMAP).
  bool flag_only = false;
  // Maildir or mbox: the path.
  std::string path;

  // The name for lists: `name`, else "user@host" or the path.
  std::string Shown() const;

  bool operator==(const MailboxAccount&) const = default;
};

// The secret service's key of an IMAP account's password: the host as "imap:" + host, so
// that it never meets the SMTP password of the same host and login.
std::string ImapSecretHost(const std::string& host);

// The account's password: its own, else the one the secret store keeps (looked up only
// now, so that reading the settings never waits on the secret service).
std::string ImapPassword(const MailboxAccount& account, SecretStore& secrets);

// What a local path is: a Maildir (a folder holding cur/ or new/), an mbox (a file), or
// nothing (missing, or a folder that is no Maildir).
std::optional<MailboxKind> LocalMailboxKind(const std::string& path);

// Every "MailboxN" section, from 1 up to the first one missing; a password only from the
// file (PasswordHex).
std::vector<MailboxAccount> LoadMailboxAccounts(const ProfileFile& file);
// Writes the accounts as "Mailbox1".. and empties the sections after them; a password goes
// to the secret store, else scrambled into the file.
void SaveMailboxAccounts(const std::vector<MailboxAccount>& accounts, ProfileFile& file,
                         SecretStore& secrets);

}  // namespace tattlo

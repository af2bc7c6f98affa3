// One mailbox of the Mailboxes page as its editor shows it: the fields as typed, their checks,
// the port that follows the security choice, and the account's Test.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "config/mailbox_accounts.h"
#include "mail/mailbox_folders.h"
#include "text/text.h"

namespace tattlo {

// The IMAP security choices as the editor names them ("none" as the SMTP page names it).
inline constexpr char kLabelImapTls[] = "TLS from the start (port 993)";
inline constexpr char kLabelImapStartTls[] = "STARTTLS required (port 143)";
// Said below the choice while "none" is chosen.
inline constexpr char kTextImapNoSecurity[] =
    "The password and every message cross the network unencrypted: choose this only for a "
    "server on this computer or your own network.";

// The fields as typed (the port as text), the switches as ticked.
struct MailboxFieldValues {
  MailboxKind kind = MailboxKind::kImap;
  std::string name, host, port, security, user, password, ca_file, folder, reported_folder;
  bool flag_only = false;
  std::string path;

  bool operator==(const MailboxFieldValues&) const = default;
};

// The fields a complaint stands beside, in the editor's order.
enum class MailboxField { kHost, kPort, kUser, kCAFile, kPath };

MailboxFieldValues FieldsOf(const MailboxAccount& account);
// The account the fields describe, trimmed; a port that is no number gives the security's.
MailboxAccount AccountOf(const MailboxFieldValues& values);

// What is wrong with each bad field; empty when the account can be saved.
std::map<MailboxField, std::string> MailboxComplaints(const MailboxFieldValues& values);

// The port after the security choice changed: the other choice's standard port becomes this
// one's (993 and 143); any other port is the user's and stays.
std::string PortForSecurity(const std::string& security, const std::string& port);

// The Test of an IMAP account: logs in through `lister` and says in lines how many folders
// the account has and which is its Junk folder; a failure ends with kTextTestFailed's line.
Lines TestMailbox(const MailboxAccount& account, const FolderLister& lister);

}  // namespace tattlo

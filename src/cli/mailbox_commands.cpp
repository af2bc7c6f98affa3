// tattlo-cli mailboxes: the folders of an IMAP account with their message counts and
// special uses, for choosing the folder a bulk run reports.
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "cli/command.h"
#include "config/mailbox_accounts.h"
#include "config/settings.h"
#include "mail/imap_client.h"
#include "net/net_errors.h"

namespace tattlo::cli {

namespace {

constexpr char kUsage[] = "mailboxes imaps://USER@HOST[:PORT] | imap://USER@HOST[:PORT]";
// The password of an account that the settings do not keep.
constexpr char kPasswordVariable[] = "TATTLO_IMAP_PASSWORD";

// "imaps://user@host[:port][/...]" (implicit TLS) or "imap://..." (STARTTLS required); the
// saved account of the same user and host lends its authorities and password.
std::optional<MailboxAccount> ParseAccount(const std::string& text, const Settings& config,
                                           std::string& why) {
  MailboxAccount account;
  std::string rest;
  if (text.rfind("imaps://", 0) == 0) {
    account.security = kImapSecurityTls;
    account.port = kImapsPort;
    rest = text.substr(8);
  } else if (text.rfind("imap://", 0) == 0) {
    account.security = kImapSecurityStartTls;
    account.port = kImapPort;
    rest = text.substr(7);
  } else {
    why = "\"" + text + "\" is no IMAP account (imaps://USER@HOST or imap://USER@HOST)";
    return std::nullopt;
  }
  rest = rest.substr(0, rest.find('/'));
  const size_t at = rest.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == rest.size()) {
    why = "\"" + text + "\" names no user and host (imaps://USER@HOST)";
    return std::nullopt;
  }
  account.user = rest.substr(0, at);
  std::string host = rest.substr(at + 1);
  std::optional<int> port;
  if (const size_t colon = host.rfind(':');
      colon != std::string::npos && host.find(']') == std::string::npos) {
    const std::string digits = host.substr(colon + 1);
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || value < 1 || value > 65535) {
      why = "\"" + digits + "\" is no port";
      return std::nullopt;
    }
    port = static_cast<int>(value);
    host.resize(colon);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  account.host = host;
  // The scheme typed decides the security, except that a saved account's plain text (the
  // user's choice) stays for imap://; the port typed wins, else the saved one for the same
  // security, else the scheme's.
  const std::string security = account.security;
  const int default_port = account.port;
  for (const MailboxAccount& saved : config.Mailboxes) {
    if (saved.kind == MailboxKind::kImap && saved.user == account.user &&
        saved.host == account.host) {
      const bool keep_plain = security == kImapSecurityStartTls &&
                              saved.security == kImapSecurityNone;
      account = saved;
      if (!keep_plain && saved.security != security) {
        account.security = security;
        account.port = default_port;
      }
      break;
    }
  }
  if (port) account.port = *port;
  account.password = ImapPassword(account, config.Secrets());
  if (const char* password = std::getenv(kPasswordVariable);
      account.password.empty() && password != nullptr) {
    account.password = password;
  }
  return account;
}

int RunMailboxes(Context& context) {
  const auto& args = context.args;
  if (args.size() != 1) {
    context.err << "tattlo-cli: mailboxes takes one account\nusage: tattlo-cli " << kUsage
                << "\n";
    return kExitUsage;
  }
  Settings config(context.app_dir);
  std::string why;
  const std::optional<MailboxAccount> account = ParseAccount(args[0], config, why);
  if (!account) {
    context.err << "tattlo-cli: " << why << "\nusage: tattlo-cli " << kUsage << "\n";
    return kExitUsage;
  }
  ImapSettings settings;
  settings.host = account->host;
  settings.port = account->port;
  settings.security = account->security;
  settings.user = account->user;
  settings.password = account->password;
  settings.ca_file = account->ca_file;
  try {
    ImapClient client(settings);
    client.Connect();
    for (const ImapFolder& folder : client.List()) {
      std::string uses;
      for (const std::string& flag : folder.flags) {
        if (flag == "\\HasChildren" || flag == "\\HasNoChildren" || flag == "\\Marked" ||
            flag == "\\Unmarked") {
          continue;
        }
        if (!uses.empty()) uses += ' ';
        uses += flag;
      }
      const std::string count =
          folder.selectable ? std::to_string(client.MessageCount(folder.name)) : "-";
      context.out << folder.name << '\t' << count << '\t' << uses << '\n';
    }
    client.Disconnect();
  } catch (const TattloError& e) {
    context.err << "tattlo-cli: " << e.what() << "\n";
    return kExitFailed;
  }
  if (!context.out) {
    context.err << "tattlo-cli: the output could not be written\n";
    return kExitFailed;
  }
  return kExitOk;
}

const Registration registration{
    {"mailboxes", kUsage,
     "Lists the folders of an IMAP account, one a line: name, message count and special "
     "use, tab-separated, the Junk folder first. The password comes from the saved account "
     "of the same user and host, else from " +
         std::string(kPasswordVariable),
     RunMailboxes}};

}  // namespace

}  // namespace tattlo::cli

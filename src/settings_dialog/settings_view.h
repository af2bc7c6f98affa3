// The settings dialog's fields as its logic reads and writes them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/mailbox_accounts.h"

namespace tattlo {

// Where a template's reports carry the message.
enum class CopyChoice { kInline, kAttachedMessage, kAttachedText };

// The form of a template's reports: plain, or ARF with its feedback type.
enum class FormatChoice { kPlain, kArfAbuse, kArfVirus };

// The options of one report template's section, as the Reports page edits them.
struct TemplateOptionValues {
  FormatChoice format = FormatChoice::kPlain;
  bool arf_headers_only = false;
  CopyChoice copy = CopyChoice::kInline;
  std::string max_copy_bytes = "0";  // as typed
  bool read_receipt = true;
  bool mask_own_addresses = false;

  bool operator==(const TemplateOptionValues&) const = default;
};

// What the dialog shows and edits: the texts as typed, the flags as ticked.
struct SettingsValues {
  std::string host, port, security, ca_file;
  bool use_mapi = false;
  bool authentication = false;
  std::string login, password;  // the password in plain, shown masked
  std::string from_name, from_address, cc, bcc;
  std::string own_addresses;  // the user's other addresses, masked in copies that mask them
  bool forward_unprocessed = false;
  std::string forward_address;
  bool pause_bulk = false;
  bool repeat_guard = false;
  int repeat_relay_days = 0;     // 0: off
  std::string own_mail_servers;  // one host per line
  std::string whois_name, whois_host;
  // (template file name, subject) for every report template.
  std::vector<std::pair<std::string, std::string>> subjects;
  // The options of the same templates, in the same order (missing ones are not written).
  std::vector<TemplateOptionValues> template_options;
  // The saved mailboxes, their passwords in plain (looked up in the secret store).
  std::vector<MailboxAccount> mailboxes;

  bool operator==(const SettingsValues&) const = default;
};

// The fields the logic points at: a complaint stands beside them, the focus goes to them.
// In the order the dialog shows them, so the first complaint is the first one a person sees.
enum class SettingsField {
  kFromName,
  kFromAddress,
  kOwnAddresses,
  kHost,
  kPort,
  kCAFile,
  kLogin,
  kPassword,
  kCC,
  kBCC,
  kForwardAddress,
  kSubjects,
  kOwnMailServers,
  kWhoisHost,
};

class SettingsView {
 public:
  virtual ~SettingsView() = default;

  virtual SettingsValues Values() const = 0;
  virtual void SetValues(const SettingsValues& values) = 0;
  // The port field alone (the security choice suggests one).
  virtual void SetPort(const std::string& port) = 0;
  // A complaint beside the field; an empty text clears it.
  virtual void ShowFieldError(SettingsField field, const std::string& text) = 0;
  // The line at the top: what is missing on the first start, else empty.
  virtual void ShowIntro(const std::string& text) = 0;
  // The keyboard focus into a field, its page shown.
  virtual void FocusField(SettingsField field) = 0;
  // The result area of the connection test: cleared, then one line per step.
  virtual void ClearTestLines() = 0;
  virtual void AppendTestLine(const std::string& line) = 0;
  // While a test runs, the test, OK and Cancel buttons are off.
  virtual void SetTesting(bool testing) = 0;
  // The line beside the own mail servers: the servers the message open now shows, offered
  // with a button that takes them (`offered`), or what an empty list means.
  virtual void ShowOwnServersNote(const std::string& text, bool offered) = 0;
  virtual void SetOwnMailServers(const std::string& servers) = 0;
};

}  // namespace tattlo

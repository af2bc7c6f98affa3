// The settings dialog's logic without the dialog: the fields from the settings, the checks
// that block OK, writing the machine settings file and the SMTP connection test.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "analysis/own_servers.h"
#include "config/settings.h"
#include "settings_dialog/settings_view.h"
#include "text/text.h"

namespace tattlo {

class ProfileFile;

inline constexpr char kTextFirstStart[] =
    "No sender address is set yet: enter your e-mail address and your mail server, so that "
    "reports can be sent.";
// The connection test's last line whenever it did not show that reports can go.
inline constexpr char kTextTestFailed[] = "The test failed.";
// The longest wait for one reply of the connection test.
inline constexpr int kSettingsTestTimeOut = 30 * 1000;

// The names of the security choices and of the login switch, as the dialog shows them and
// as the connection test's failures quote them.
inline constexpr char kLabelStartTlsIfOffered[] = "STARTTLS when offered";
inline constexpr char kLabelStartTlsRequired[] = "STARTTLS required";
inline constexpr char kLabelImplicitTls[] = "TLS from the start (port 465)";
inline constexpr char kLabelNoSecurity[] = "None: plain text, password included";
inline constexpr char kLabelLogIn[] = "Lo&g in to the server";

// The own mail servers: inferred from the message open now, or what an empty list means.
inline constexpr char kTextOwnServersOffered[] = "Your mail servers: ";
inline constexpr char kTextOwnServersOfferedFrom[] = " \xe2\x80\x94 from the message open now";
inline constexpr char kTextOwnServersEmpty[] =
    "None named: Tattlo takes the server that wrote a message's topmost Received: line, and "
    "the hosts of its domain, as yours.";

// A host name as a server field takes it: not empty, no blank, comma, slash or at sign.
bool IsHostName(const std::string& host);

class SettingsForm {
 public:
  // `templates` are the report templates whose subjects the dialog edits.
  SettingsForm(Settings& config, SettingsView& view, Lines templates);

  // Fills the fields from the settings (the subjects from the machine file).
  void Load();
  // The first start: Load, the line that says what is missing, and the focus in the first
  // empty field (FirstEmptyField).
  void LoadForFirstStart();

  // The first field of the mail page in use that is empty: the sender's name and address,
  // then the server's host and port and, with the login on, the login name and password.
  // When none is empty, the sender address, which the first start asks for.
  static SettingsField FirstEmptyField(const SettingsValues& values);

  // The security choice changed: a port that belongs to the other kind of TLS follows it
  // (25 or 587 become 465 for implicit TLS; 465 becomes 587 for STARTTLS). Any other port
  // is the user's and stays.
  void SecurityChanged();

  // Checks every field, showing a complaint beside each bad one (and clearing the others).
  bool Validate();
  // A field was edited: a complaint whose field is good now goes at once, one whose field is
  // still bad says what is wrong now. No new complaint appears before OK.
  void FieldsChanged();
  // OK: when every field is good, writes the keys into the machine settings file
  // (atomically, keeping its comments, other keys and sections) and reloads the settings.
  // False when a field is bad or the file cannot be written (said in the line at the top):
  // the dialog then stays open with nothing lost. Raises nothing.
  bool Accept();

  // The Test button: connects to the server as the fields say, greets, starts TLS as set
  // and logs in when asked, sending no mail; every step and the result go to the test
  // lines. A test while one runs does nothing.
  void Test();
  bool Testing() const { return testing_; }

  // The mail settings as the fields say (the Test's client is configured from them).
  MailSettings MailFromFields(const SettingsValues& values) const;

  // Whether the program should open the dialog at its start: no sender address is set.
  static bool NeedsFirstStart(const Settings& config);

  // The own servers that `message` (the message open now) shows, offered beside the own
  // mail servers while that list is empty; on the first start the line at the top names
  // them too. Call after Load or LoadForFirstStart.
  void OfferOwnServers(std::string_view message);
  // The offered servers into the list (the button beside them).
  void UseOfferedServers();
  const InferredOwnServers& OfferedServers() const { return offered_; }

 private:
  void RunTest(const SettingsValues& values);
  // The mailboxes into the file, their passwords into the secret store where it takes them;
  // true when a password went into the file instead.
  bool SaveMailboxes(const std::vector<MailboxAccount>& accounts, ProfileFile& file);
  void ShowOwnServersNote(const SettingsValues& values);
  void ShowComplaint(SettingsField field, const std::optional<std::string>& complaint);

  Settings& config_;
  SettingsView& view_;
  Lines templates_;
  InferredOwnServers offered_;
  bool first_start_ = false;  // loaded for the first start
  bool testing_ = false;
  std::set<SettingsField> complaints_;  // the fields with a complaint beside them
};

}  // namespace tattlo

// The settings object: machine settings (beside the program; the settings dialog writes
// them) and the per-user settings remembered between runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/mailbox_accounts.h"
#include "config/report_options.h"
#include "config/secret_store.h"

namespace tattlo {

class ProfileFile;

inline constexpr char kSettingsFileName[] = "Tattlo.ini";

// Default hosts of the registries' and the abuse-contact service's whois servers.
inline constexpr char kDefaultArinWhoisHost[] = "whois.arin.net";
inline constexpr char kDefaultRipeWhoisHost[] = "whois.ripe.net";
inline constexpr char kDefaultApnicWhoisHost[] = "whois.apnic.net";
inline constexpr char kDefaultJpnicWhoisHost[] = "whois.nic.ad.jp";
inline constexpr char kDefaultLacnicWhoisHost[] = "whois.lacnic.net";
inline constexpr char kDefaultBrazilWhoisHost[] = "whois.registro.br";
inline constexpr char kDefaultAbuseWhoisHost[] = "whois.abuse.net";

// Default web addresses: the reporting service's page after a report was filed (a browser
// window that reaches it closes), the product's web page and the maker's software page.
inline constexpr char kDefaultReportServiceDoneURL[] = "https://www.spamcop.net/sc";
inline constexpr char kDefaultTattloWebURL[] = "https://www.quenlab.com/tattlo/?from=tattlo";
inline constexpr char kDefaultOtherSoftwareURL[] = "https://www.quenlab.com/software/?from=tattlo";

// The largest message file (or message on stdin) that is read, unless Options.MaxMessageBytes
// says another.
inline constexpr std::uintmax_t kDefaultMaxMessageBytes = 50u * 1024 * 1024;

// The longest look back of RepeatRelayDays: ten years. A larger value is taken as this one.
inline constexpr int kMaxRepeatRelayDays = 3650;

struct MailSettings {
  bool ForwardUnProcessed = false;
  bool UseMAPI = false;
  bool Authentication = false;
  std::string ForwardUnProcessedEmail;
  std::string DefaultSubject = "Virus report";
  std::string DefaultFromEMailAddress;
  std::string DefaultFromName = "Tattlo";
  std::string DefaultFile = "VirusReport.txt";
  std::string EMailLoginID;
  // Plain. Read from the settings file (MailOptions.EMailPasswordHex, else the older
  // MailOptions.EMailPassword, both scrambled); when the file holds none and a login is
  // set, from the secret store under HostAddress and EMailLoginID.
  std::string EMailPassword;
  std::string CC;
  std::string BCC;
  std::string FromAddress;
  std::string Subject;
  std::string HostAddress = "mail";
  // The SMTP server's port; 0 when the file holds no port number from 1 to 65535.
  int Port = 25;
  // "starttls-if-offered", "starttls", "tls" or "none", as the file holds it (trimmed).
  std::string Security = "starttls-if-offered";
  // A PEM file of trusted authorities in place of the system's; empty: the system's.
  std::string CAFile;
};

// One registry's limits for the questions of one address (section "RegistryLimits", keys
// "<name>PerMinute" and "<name>PersonalPerDay"); 0 is no limit.
struct RegistryLimit {
  int per_minute = 0;        // questions in any 60 seconds
  int personal_per_day = 0;  // person and role objects received in any 24 hours
};

// The registries by the names the status texts give them, each with its default limits:
// the figures the registries publish, with a margin where the count is the registry's own.
struct RegistryDefault {
  const char* name;
  RegistryLimit limit;
};
inline constexpr RegistryDefault kRegistryDefaults[] = {
    {"ARIN", {20, 0}},  {"RIPE", {0, 900}}, {"APNIC", {0, 900}},
    {"JPNIC", {10, 0}}, {"LACNIC", {8, 0}}, {"BRNIC", {8, 0}},
};

class Settings {
 public:
  // Sets AppPath (with a trailing '/'), then reads the per-user file and the machine file;
  // a password the machine file does not hold is looked up in `secrets`.
  explicit Settings(std::string app_path, SecretStore& secrets = DesktopSecretStore());

  MailSettings Mail;
  std::string LastBulkReportPath;
  std::string AppPath;
  std::string DefaultWhoisName = "ARIN";
  std::string DefaultWhoisHost = kDefaultArinWhoisHost;
  std::string PopMailHostList;
  bool PauseBulkReporting = false;
  // Ask before a message already reported (same digest or Message-ID) is reported again
  // (machine file, section "Options").
  bool RepeatGuard = false;
  // Ask the same when the relay was reported within this many days; 0 is off (machine
  // file, section "Options"; from 0 to kMaxRepeatRelayDays).
  int RepeatRelayDays = 0;
  // The largest message file that is read, in bytes (machine file, section "Options"; a
  // value that is no count above 0 keeps the default). A larger one is refused unread.
  std::uintmax_t MaxMessageBytes = kDefaultMaxMessageBytes;

  // Optional overrides of the fixed whois hosts (machine file, section "Options").
  std::string RipeWhoisHost = kDefaultRipeWhoisHost;
  std::string ApnicWhoisHost = kDefaultApnicWhoisHost;
  std::string JpnicWhoisHost = kDefaultJpnicWhoisHost;
  std::string LacnicWhoisHost = kDefaultLacnicWhoisHost;
  std::string BrazilWhoisHost = kDefaultBrazilWhoisHost;
  std::string AbuseWhoisHost = kDefaultAbuseWhoisHost;

  // The mailboxes a bulk run can report (machine file, sections "Mailbox1", ...).
  std::vector<MailboxAccount> Mailboxes;

  // The options of the template MailOptions.DefaultFile (its section of the machine file).
  ReportOptions Report;

  // The registries' limits by registry name (machine file, section "RegistryLimits").
  std::map<std::string, RegistryLimit> RegistryLimits = DefaultRegistryLimits();
  static std::map<std::string, RegistryLimit> DefaultRegistryLimits();

  // Web addresses (machine file, section "Options").
  std::string ReportServiceDoneURL = kDefaultReportServiceDoneURL;
  std::string TattloWebURL = kDefaultTattloWebURL;
  std::string OtherSoftwareURL = kDefaultOtherSoftwareURL;

  // Reads every key of the machine file; Subject and FromAddress fall back to the file's
  // values.
  void LoadSettings();
  void LoadUserSettings();
  // Writes DefaultFile and LastBulkReportPath to the per-user file, keeping everything
  // else in it; raises an error when the file cannot be written or a value cannot be kept.
  void SaveUserSettings() const;

  std::string MachineSettingsPath() const;

  SecretStore& Secrets() const { return *secrets_; }

 private:
  SecretStore* secrets_;  // not owned; outlives the settings
};

// Where KeepPassword put the password.
enum class PasswordPlace { kNowhere, kSecretStore, kSettingsFile };

// Puts the password of `account` where it is kept: in the secret store when the account
// has a login and the store takes it (the file's password keys are then emptied, so the
// file names no password), else into the file as MailOptions.EMailPasswordHex. An empty
// password is removed from both. A file that holds a password must be saved private.
PasswordPlace KeepPassword(SecretStore& secrets, const SmtpAccount& account,
                           const std::string& password, ProfileFile& file);

// Options.MaxMessageBytes of a machine file, or the default.
std::uintmax_t ReadMaxMessageBytes(const ProfileFile& file);

// Per-user folder + "Tattlo.ini": below the user's config folder, else below /etc/.
std::string PerUserSettingsPath();

// The effective settings as ("Section.Key", value) pairs, the password masked.
std::vector<std::pair<std::string, std::string>> SettingsEntries(const Settings& config);

}  // namespace tattlo

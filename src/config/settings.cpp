// Loading and saving the settings object.
#include "config/settings.h"

#include <algorithm>

#include "config/password.h"
#include "config/profile_file.h"
#include "text/file_utils.h"

namespace tattlo {

namespace {
constexpr char kMailOptions[] = "MailOptions";
constexpr char kOptions[] = "Options";
constexpr char kDefaults[] = "Defaults";
constexpr char kRegistryLimits[] = "RegistryLimits";
// The scrambled password: in hex (any password), and raw (older files; not every password).
constexpr char kPasswordHexKey[] = "EMailPasswordHex";
constexpr char kPasswordKeyName[] = "EMailPassword";

// A password in the file wins: it is there only when written by hand or when the secret
// service could not take it. The secret service keeps passwords of accounts with a login
// only, so settings without one never wait for it.
std::string ReadPassword(const ProfileFile& file, const SmtpAccount& account,
                         SecretStore& secrets) {
  const std::string hex = file.ReadString(kMailOptions, kPasswordHexKey, "");
  if (!hex.empty()) {
    if (auto password = PasswordFromHex(hex)) return *password;
  }
  const std::string raw = file.ReadString(kMailOptions, kPasswordKeyName, "");
  if (!raw.empty()) return DecryptText(raw, kPasswordKey);
  if (account.user.empty()) return std::string();
  return secrets.Lookup(account).value_or("");
}

}  // namespace

PasswordPlace KeepPassword(SecretStore& secrets, const SmtpAccount& account,
                           const std::string& password, ProfileFile& file) {
  std::string why;
  if (account.user.empty()) {
    // Kept in the file: without a login there is no account to file it under.
  } else if (password.empty()) {
    secrets.Remove(account);
  } else if (secrets.Store(account, password, why)) {
    file.SetValue(kMailOptions, kPasswordHexKey, "");
    file.SetValue(kMailOptions, kPasswordKeyName, "");
    return PasswordPlace::kSecretStore;
  }
  file.SetValue(kMailOptions, kPasswordHexKey, ScrambledHex(password));
  // Emptied so that an older Tattlo, which reads only this key, finds no password rather
  // than a stale one.
  file.SetValue(kMailOptions, kPasswordKeyName, "");
  return password.empty() ? PasswordPlace::kNowhere : PasswordPlace::kSettingsFile;
}

Settings::Settings(std::string app_path, SecretStore& secrets)
    : AppPath(WithTrailingSeparator(std::move(app_path))), secrets_(&secrets) {
  LoadUserSettings();
  LoadSettings();
}

std::string Settings::MachineSettingsPath() const { return AppPath + kSettingsFileName; }

std::string PerUserSettingsPath() {
  std::string base = UserConfigFolder();
  if (base.empty()) base = SystemSettingsFolder();
  return base + "Tattlo/" + kSettingsFileName;
}

void Settings::LoadSettings() {
  const ProfileFile file = ProfileFile::Load(MachineSettingsPath());
  MailSettings& m = Mail;
  m.HostAddress = file.ReadString(kMailOptions, "HostAddress", "mail");
  const auto port = ParseProfileInteger(file.ReadString(kMailOptions, "Port", "25"));
  m.Port = port && *port >= 1 && *port <= 65535 ? static_cast<int>(*port) : 0;
  m.Security = file.ReadString(kMailOptions, "Security", "starttls-if-offered");
  m.CAFile = file.ReadString(kMailOptions, "CAFile", "");
  m.UseMAPI = file.ReadFlag(kMailOptions, "UseMAPI", false);
  m.Authentication = file.ReadFlag(kMailOptions, "Authentication", false);
  m.EMailLoginID = file.ReadString(kMailOptions, "EMailLoginID", "");
  m.EMailPassword = ReadPassword(file, {m.HostAddress, m.EMailLoginID}, *secrets_);
  m.CC = file.ReadString(kMailOptions, "CC", "");
  m.BCC = file.ReadString(kMailOptions, "BCC", "");
  m.DefaultFromEMailAddress = file.ReadString(kMailOptions, "DefaultFromEMailAddress", "");
  m.DefaultFromName = file.ReadString(kMailOptions, "DefaultFromName", "Tattlo");
  m.DefaultSubject = file.ReadString(m.DefaultFile, "DefaultSubject", "Virus report");
  Report = ReadReportOptions(file, m.DefaultFile);
  Mailboxes = LoadMailboxAccounts(file);
  m.ForwardUnProcessed = file.ReadFlag(kMailOptions, "ForwardUnProcessed", false);
  m.ForwardUnProcessedEmail = file.ReadString(kMailOptions, "ForwardUnProcessedEmail", "");

  DefaultWhoisName = file.ReadString(kOptions, "DefaultWhoisName", "ARIN");
  DefaultWhoisHost = file.ReadString(kOptions, "DefaultWhoisHost", kDefaultArinWhoisHost);
  PopMailHostList = file.ReadString(kOptions, "PopMailHostList", "");
  PauseBulkReporting = file.ReadFlag(kOptions, "PauseBulkReporting", false);
  RepeatGuard = file.ReadFlag(kOptions, "RepeatGuard", false);
  // A value that is no count keeps the guard off; one beyond the bound asks for the longest
  // time the bound allows rather than for none.
  const auto days = ParseProfileInteger(file.ReadString(kOptions, "RepeatRelayDays", ""));
  RepeatRelayDays =
      days && *days > 0 ? static_cast<int>(std::min<long long>(*days, kMaxRepeatRelayDays)) : 0;
  MaxMessageBytes = ReadMaxMessageBytes(file);
  RipeWhoisHost = file.ReadString(kOptions, "RipeWhoisHost", kDefaultRipeWhoisHost);
  ApnicWhoisHost = file.ReadString(kOptions, "ApnicWhoisHost", kDefaultApnicWhoisHost);
  JpnicWhoisHost = file.ReadString(kOptions, "JpnicWhoisHost", kDefaultJpnicWhoisHost);
  LacnicWhoisHost = file.ReadString(kOptions, "LacnicWhoisHost", kDefaultLacnicWhoisHost);
  BrazilWhoisHost = file.ReadString(kOptions, "BrazilWhoisHost", kDefaultBrazilWhoisHost);
  AbuseWhoisHost = file.ReadString(kOptions, "AbuseWhoisHost", kDefaultAbuseWhoisHost);
  for (const RegistryDefault& registry : kRegistryDefaults) {
    // A value that is no count from 0 up keeps the default: a typing error must not lift
    // a limit. Only a 0 written as plain digits ("0", "00") lifts one; "-0", "+0" or "0x0"
    // read as 0 too, but look like a slip, and keep the default.
    const auto count = [&](const std::string& key, int fallback) {
      const std::string text = file.ReadString(kRegistryLimits, key, "");
      const auto value = ParseProfileInteger(text);
      if (!value || *value < 0 || *value > 1000000) return fallback;
      if (*value == 0 && text.find_first_not_of('0') != std::string::npos) return fallback;
      return static_cast<int>(*value);
    };
    const std::string name = registry.name;
    RegistryLimits[name] = {count(name + "PerMinute", registry.limit.per_minute),
                            count(name + "PersonalPerDay", registry.limit.personal_per_day)};
  }
  ReportServiceDoneURL =
      file.ReadString(kOptions, "ReportServiceDoneURL", kDefaultReportServiceDoneURL);
  TattloWebURL = file.ReadString(kOptions, "TattloWebURL", kDefaultTattloWebURL);
  OtherSoftwareURL = file.ReadString(kOptions, "OtherSoftwareURL", kDefaultOtherSoftwareURL);

  m.Subject = m.DefaultSubject;
  m.FromAddress = m.DefaultFromEMailAddress;
}

std::uintmax_t ReadMaxMessageBytes(const ProfileFile& file) {
  // No limit at all is not offered: a device or a runaway file would fill the memory.
  const auto bytes = ParseProfileInteger(file.ReadString(kOptions, "MaxMessageBytes", ""));
  return bytes && *bytes > 0 ? static_cast<std::uintmax_t>(*bytes) : kDefaultMaxMessageBytes;
}

void Settings::LoadUserSettings() {
  const ProfileFile file = ProfileFile::Load(PerUserSettingsPath());
  Mail.DefaultFile = file.ReadString(kMailOptions, "DefaultFile", "VirusReport.txt");
  LastBulkReportPath = file.ReadString(kDefaults, "LastBulkReportPath", "");
}

void Settings::SaveUserSettings() const {
  const std::string path = PerUserSettingsPath();
  ProfileFile file = ProfileFile::Load(path);
  // A value that cannot be stored is skipped so the other one is still kept; the refusal
  // is reported after the file has been written.
  std::string refused;
  auto set = [&](const char* section, const char* key, const std::string& value) {
    try {
      file.SetValue(section, key, value);
    } catch (const EProfileError& e) {
      if (refused.empty()) refused = e.what();
    }
  };
  set(kMailOptions, "DefaultFile", Mail.DefaultFile);
  set(kDefaults, "LastBulkReportPath", LastBulkReportPath);
  file.Save(path);
  if (!refused.empty()) throw EProfileError(refused);
}

std::map<std::string, RegistryLimit> Settings::DefaultRegistryLimits() {
  std::map<std::string, RegistryLimit> limits;
  for (const RegistryDefault& registry : kRegistryDefaults) limits[registry.name] = registry.limit;
  return limits;
}

std::vector<std::pair<std::string, std::string>> SettingsEntries(const Settings& c) {
  const MailSettings& m = c.Mail;
  auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  std::string own_addresses;
  for (const std::string& address : c.Report.own_addresses) {
    own_addresses = JoinList(own_addresses, ", ", address);
  }
  std::vector<std::pair<std::string, std::string>> entries = {
      {"MailOptions.HostAddress", m.HostAddress},
      {"MailOptions.Port", std::to_string(m.Port)},
      {"MailOptions.Security", m.Security},
      {"MailOptions.CAFile", m.CAFile},
      {"MailOptions.UseMAPI", flag(m.UseMAPI)},
      {"MailOptions.Authentication", flag(m.Authentication)},
      {"MailOptions.EMailLoginID", m.EMailLoginID},
      {"MailOptions.EMailPassword", m.EMailPassword.empty() ? "" : "********"},
      {"MailOptions.CC", m.CC},
      {"MailOptions.BCC", m.BCC},
      {"MailOptions.DefaultFromEMailAddress", m.DefaultFromEMailAddress},
      {"MailOptions.DefaultFromName", m.DefaultFromName},
      {"MailOptions.OwnAddresses", own_addresses},
      {m.DefaultFile + ".DefaultSubject", m.DefaultSubject},
      {"MailOptions.ForwardUnProcessed", flag(m.ForwardUnProcessed)},
      {"MailOptions.ForwardUnProcessedEmail", m.ForwardUnProcessedEmail},
      {"MailOptions.DefaultFile", m.DefaultFile},
      {"Defaults.LastBulkReportPath", c.LastBulkReportPath},
      {"Options.DefaultWhoisName", c.DefaultWhoisName},
      {"Options.DefaultWhoisHost", c.DefaultWhoisHost},
      {"Options.PopMailHostList", c.PopMailHostList},
      {"Options.PauseBulkReporting", flag(c.PauseBulkReporting)},
      {"Options.RepeatGuard", flag(c.RepeatGuard)},
      {"Options.RepeatRelayDays", std::to_string(c.RepeatRelayDays)},
      {"Options.MaxMessageBytes", std::to_string(c.MaxMessageBytes)},
      {"Options.RipeWhoisHost", c.RipeWhoisHost},
      {"Options.ApnicWhoisHost", c.ApnicWhoisHost},
      {"Options.JpnicWhoisHost", c.JpnicWhoisHost},
      {"Options.LacnicWhoisHost", c.LacnicWhoisHost},
      {"Options.BrazilWhoisHost", c.BrazilWhoisHost},
      {"Options.AbuseWhoisHost", c.AbuseWhoisHost},
      {"Options.ReportServiceDoneURL", c.ReportServiceDoneURL},
      {"Options.TattloWebURL", c.TattloWebURL},
      {"Options.OtherSoftwareURL", c.OtherSoftwareURL},
  };
  // The template's options follow its subject.
  const auto report = ReportOptionEntries(c.Report, m.DefaultFile);
  const auto subject = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
    return entry.first == m.DefaultFile + ".DefaultSubject";
  });
  entries.insert(subject + 1, report.begin(), report.end());
  for (const RegistryDefault& registry : kRegistryDefaults) {
    const std::string name = registry.name;
    const auto found = c.RegistryLimits.find(name);
    const RegistryLimit limit = found != c.RegistryLimits.end() ? found->second : registry.limit;
    entries.emplace_back("RegistryLimits." + name + "PerMinute", std::to_string(limit.per_minute));
    entries.emplace_back("RegistryLimits." + name + "PersonalPerDay",
                         std::to_string(limit.personal_per_day));
  }
  return entries;
}

}  // namespace tattlo

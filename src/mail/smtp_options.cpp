// Mail settings to SMTP client configuration.
#include "mail/smtp_options.h"

#include "text/text.h"

namespace tattlo {

// Trims and lower-cases the text first, so " StartTLS " parses as kStartTls; any other text yields
// nullopt rather than a default.
std::optional<SmtpSecurity> ParseSmtpSecurity(std::string_view text) {
  const std::string name = LowerCased(Trimmed(text));
  if (name == "starttls-if-offered") return SmtpSecurity::kStartTlsIfOffered;
  if (name == "starttls") return SmtpSecurity::kStartTls;
  if (name == "tls") return SmtpSecurity::kTls;
  if (name == "none") return SmtpSecurity::kNone;
  return std::nullopt;
}

// Indexes kSecurityNames by the enum's value, which holds only while both list the four settings
// in the same order (kStartTlsIfOffered is 0, kNone is 3).
std::string SmtpSecurityName(SmtpSecurity security) {
  return kSecurityNames[static_cast<int>(security)];
}

void ConfigureSmtpClient(const MailSettings& mail, SmtpClient& client) {
  const std::optional<SmtpSecurity> security = ParseSmtpSecurity(mail.Security);
  if (!security) {
    throw ESmtpSettingsError("The setting MailOptions.Security=" + mail.Security +
                             " is none of starttls-if-offered, starttls, tls and none.");
  }
  // Both checks come before any field is assigned, so a rejected setting leaves the client
  // unchanged.
  if (mail.Port < 1 || mail.Port > 65535) {
    throw ESmtpSettingsError("The setting MailOptions.Port is not a port number from 1 to 65535.");
  }
  client.Host = mail.HostAddress;
  client.Port = mail.Port;
  client.Security = *security;
  client.CAFile = mail.CAFile;
  if (mail.Authentication) {
    client.SetAuthenticationType(AuthenticationType::atLogin);
    client.Username = mail.EMailLoginID;
    client.Password = mail.EMailPassword;
  } else {
    // Clears the credentials when authentication is off, so ones set by an earlier configuration
    // of the same client do not linger.
    client.SetAuthenticationType(AuthenticationType::atNone);
    client.Username.clear();
    client.Password.clear();
  }
}

}  // namespace tattlo

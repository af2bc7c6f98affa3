// The one place where the mail settings become the SMTP client's configuration, for the
// report window, the bulk run, the settings dialog's test and tattlo-cli alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "mail/smtp_client.h"
#include "text/errors.h"

namespace tattlo {

// A mail setting the SMTP client cannot work with.
class ESmtpSettingsError : public TattloError {
 public:
  using TattloError::TattloError;
};

// The four values of MailOptions.Security, in the order a list shows them.
inline constexpr const char* kSecurityNames[] = {"starttls-if-offered", "starttls", "tls", "none"};

// The security a settings text names (without regard to case or surrounding blanks).
std::optional<SmtpSecurity> ParseSmtpSecurity(std::string_view text);
std::string SmtpSecurityName(SmtpSecurity security);

// Host, port, security, trusted authorities and login of the client from the settings.
// Raises ESmtpSettingsError for a port or security value that cannot work.
void ConfigureSmtpClient(const MailSettings& mail, SmtpClient& client);

}  // namespace tattlo

// From the mail settings in the machine file to the SMTP client's configuration.
#include "mail/smtp_options.h"

#include <gtest/gtest.h>

#include "config/password.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Each case writes a machine file with a fixed host, CA file and LOGIN credentials, appends its
// own MailOptions lines, and then checks either the client's resulting fields or the exact error
// text. The case with Port=0x1D1 expects 465, so the port is also read as hex. The case with " TLS
// " expects kTls, so surrounding blanks and letter case do not matter.
TEST(SmtpOptionsTest, SettingsBecomeTheClientsConfiguration) {
  struct Case {
    std::string label, mail_options;
    int port;
    SmtpSecurity security;
    std::string error;  // empty: configured
  };
  const std::vector<Case> cases = {
      {"defaults", "", 25, SmtpSecurity::kStartTlsIfOffered, ""},
      {"submission port, STARTTLS required", "Port=587\nSecurity=starttls", 587,
       SmtpSecurity::kStartTls, ""},
      {"implicit TLS, any case and blanks", "Port=0x1D1\nSecurity= TLS ", 465, SmtpSecurity::kTls,
       ""},
      {"plain text", "Security=none", 25, SmtpSecurity::kNone, ""},
      {"unknown security", "Security=ssl", 0, SmtpSecurity::kNone,
       "The setting MailOptions.Security=ssl is none of starttls-if-offered, starttls, tls and "
       "none."},
      {"port out of range", "Port=65536", 0, SmtpSecurity::kNone,
       "The setting MailOptions.Port is not a port number from 1 to 65535."},
      {"port zero", "Port=0", 0, SmtpSecurity::kNone,
       "The setting MailOptions.Port is not a port number from 1 to 65535."},
      {"port not a number", "Port=smtp", 0, SmtpSecurity::kNone,
       "The setting MailOptions.Port is not a port number from 1 to 65535."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir program, user;
    // Pointing XDG_CONFIG_HOME at a fresh, empty directory keeps the running user's own
    // configuration out of every case.
    ScopedEnv xdg("XDG_CONFIG_HOME", user.Path());
    // The password is stored encrypted, and the client is expected to end up with the plain text
    // "secret".
    program.Write("Tattlo.ini",
                  "[MailOptions]\nHostAddress=smtp.example.org\nCAFile=/etc/ca.pem\n"
                  "Authentication=1\nEMailLoginID=reporter\nEMailPassword=" +
                      EncryptText("secret", kPasswordKey) + "\n" + c.mail_options + "\n");
    const Settings config(program.Path());
    SmtpClient client;
    // For a bad setting, ConfigureSmtpClient must throw ESmtpSettingsError. Returning normally
    // reaches ADD_FAILURE, and any other exception type escapes and fails the test.
    if (!c.error.empty()) {
      try {
        ConfigureSmtpClient(config.Mail, client);
        ADD_FAILURE() << "configured";
      } catch (const ESmtpSettingsError& e) {
        EXPECT_EQ(e.what(), c.error);
      }
      continue;
    }
    ConfigureSmtpClient(config.Mail, client);
    EXPECT_EQ(client.Host, "smtp.example.org");
    EXPECT_EQ(client.Port, c.port);
    EXPECT_EQ(client.Security, c.security);
    EXPECT_EQ(client.CAFile, "/etc/ca.pem");
    // The file's Authentication=1 must map to the LOGIN mechanism.
    EXPECT_EQ(client.Authentication(), AuthenticationType::atLogin);
    EXPECT_EQ(client.Password, "secret");
  }
}

// Every spelling in kSecurityNames must parse and then format back to the identical text, so
// parsing and naming agree.
TEST(SmtpOptionsTest, SecurityNamesRoundTrip) {
  for (const char* name : kSecurityNames) {
    const auto security = ParseSmtpSecurity(name);
    ASSERT_TRUE(security) << name;
    EXPECT_EQ(SmtpSecurityName(*security), name);
  }
  // An empty name parses to nothing rather than to a default.
  EXPECT_FALSE(ParseSmtpSecurity(""));
}

}  // namespace
}  // namespace tattlo

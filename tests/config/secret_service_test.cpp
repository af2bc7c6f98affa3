// The SMTP password in the desktop's secret service: a real gnome-keyring daemon in a
// private D-Bus session, a session bus without a secret service, and no session bus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "config/mailbox_accounts.h"
#include "config/password.h"
#include "config/profile_file.h"
#include "config/secret_store.h"
#include "config/settings.h"
#include "support/keyring_session.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::ScopedEnv;
using testing::SessionKind;
using testing::TempDir;

const SmtpAccount kAccount{"smtp.provider.example", "reporter"};

// The settings file of a program folder after the settings were accepted with `password`.
std::string Kept(const TempDir& program, const std::string& password, PasswordPlace& place) {
  ProfileFile file = ProfileFile::Load(program.File("Tattlo.ini"));
  file.SetValue("MailOptions", "HostAddress", kAccount.host);
  file.SetValue("MailOptions", "EMailLoginID", kAccount.user);
  place = KeepPassword(DesktopSecretStore(), kAccount, password, file);
  file.Save(program.File("Tattlo.ini"), place == PasswordPlace::kSettingsFile);
  return file.Text();
}

TEST(SecretService, KeepsThePasswordInTheKeyringAndNotInTheFile) {
  TATTLO_RUN_IN_PRIVATE_SESSION(SessionKind::kWithKeyring);
  SecretStore& store = DesktopSecretStore();
  EXPECT_EQ(store.Lookup(kAccount), std::nullopt);

  TempDir program;
  program.Write("Tattlo.ini", "[MailOptions]\nEMailPassword=\x43\xF0\n");  // an older file
  PasswordPlace place = PasswordPlace::kNowhere;
  const std::string text = Kept(program, "Secret123", place);
  ASSERT_EQ(place, PasswordPlace::kSecretStore) << text;
  EXPECT_EQ(store.Lookup(kAccount), "Secret123");
  const ProfileFile file = ProfileFile::Parse(text);
  EXPECT_EQ(file.ReadString("MailOptions", "EMailPassword", "?"), "");
  EXPECT_EQ(file.ReadString("MailOptions", "EMailPasswordHex", "?"), "");
  EXPECT_EQ(Settings(program.Path()).Mail.EMailPassword, "Secret123");

  // Another login or server is another account.
  EXPECT_EQ(store.Lookup({kAccount.host, "someone-else"}), std::nullopt);
  EXPECT_EQ(store.Lookup({"smtp.other.example", kAccount.user}), std::nullopt);

  // A password written into the file by hand wins over the keyring's.
  program.Write("Tattlo.ini",
                "[MailOptions]\nHostAddress=smtp.provider.example\n"
                "EMailLoginID=reporter\nEMailPasswordHex=" +
                    ScrambledHex("typed by hand") + "\n");
  EXPECT_EQ(Settings(program.Path()).Mail.EMailPassword, "typed by hand");

  // Without a login there is no account to file the password under: the file keeps it.
  ProfileFile no_login;
  EXPECT_EQ(KeepPassword(store, {kAccount.host, ""}, "Secret123", no_login),
            PasswordPlace::kSettingsFile);
  EXPECT_EQ(no_login.ReadString("MailOptions", "EMailPasswordHex", ""), ScrambledHex("Secret123"));
  EXPECT_EQ(store.Lookup({kAccount.host, ""}), std::nullopt);

  // An empty password is forgotten.
  Kept(program, "", place);
  EXPECT_EQ(place, PasswordPlace::kNowhere);
  EXPECT_EQ(store.Lookup(kAccount), std::nullopt);
}

TEST(SecretService, EveryTypedPasswordComesBackUnchanged) {
  TATTLO_RUN_IN_PRIVATE_SESSION(SessionKind::kWithKeyring);
  SecretStore& store = DesktopSecretStore();
  std::mt19937 rng(13);
  std::vector<std::string> passwords = {" blanks at both ends ",
                                        "\"quoted\"",
                                        "tab\tinside",
                                        "Gr\xC3\xBC\xC3\x9F"
                                        "e \xE2\x82\xAC",
                                        "=",
                                        "latin1 \xFC\xFF"};
  for (int i = 0; i < 20; ++i) {
    std::string p(12, ' ');
    for (char& c : p) c = static_cast<char>(' ' + rng() % 95);
    passwords.push_back(p);
  }
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    std::string why;
    ASSERT_TRUE(store.Store(kAccount, password, why)) << why;
    EXPECT_EQ(store.Lookup(kAccount), password);
  }
  EXPECT_TRUE(store.Remove(kAccount));
}

// What the keyring shows beside the item of `host` (its label), asked over the bus as a
// keyring manager (Seahorse, KWalletManager) asks.
std::string KeyringLabel(const std::string& host) {
  const auto found = testing::RunProcess(
      "/usr/bin/gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                         "/org/freedesktop/secrets", "--method",
                         "org.freedesktop.Secret.Service.SearchItems", "{'host': '" + host + "'}"});
  const size_t start = found.out.find("'/");
  if (start == std::string::npos) {
    return "no item: " + std::to_string(found.exit_code) + found.out + found.err;
  }
  const std::string item = found.out.substr(start + 1, found.out.find('\'', start + 1) - start - 1);
  const auto label = testing::RunProcess(
      "/usr/bin/gdbus",
      {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", item, "--method",
       "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Item", "Label"});
  return label.out;
}

// A mailbox's password sits beside the SMTP password of the same server and login, each
// under its own name, and the keyring says which is which.
TEST(SecretService, AMailboxPasswordIsKeptApartAndLabelledAsIMAP) {
  TATTLO_RUN_IN_PRIVATE_SESSION(SessionKind::kWithKeyring);
  SecretStore& store = DesktopSecretStore();
  std::string why;
  ASSERT_TRUE(store.Store(kAccount, "smtp-secret", why)) << why;
  MailboxAccount imap;
  imap.host = kAccount.host;
  imap.user = kAccount.user;
  imap.password = "imap-secret";
  ProfileFile file;
  SaveMailboxAccounts({imap}, file, store);
  EXPECT_EQ(file.ReadString("Mailbox1", "PasswordHex", "?"), "");
  imap.password.clear();
  EXPECT_EQ(ImapPassword(imap, store), "imap-secret");
  EXPECT_EQ(store.Lookup(kAccount), "smtp-secret");
  const std::string imap_label = KeyringLabel(ImapSecretHost(kAccount.host));
  EXPECT_NE(imap_label.find("Tattlo: IMAP password of reporter at smtp.provider.example"),
            std::string::npos)
      << imap_label;
  const std::string smtp_label = KeyringLabel(kAccount.host);
  EXPECT_NE(smtp_label.find("Tattlo: SMTP password of reporter at smtp.provider.example"),
            std::string::npos)
      << smtp_label;
}

TEST(SecretService, WithoutASecretServiceThePasswordGoesIntoAPrivateFile) {
  TATTLO_RUN_IN_PRIVATE_SESSION(SessionKind::kBusOnly);
  std::string why;
  EXPECT_FALSE(DesktopSecretStore().Store(kAccount, "Secret123", why));
  EXPECT_NE(why, "");
  EXPECT_EQ(DesktopSecretStore().Lookup(kAccount), std::nullopt);

  TempDir program;
  PasswordPlace place = PasswordPlace::kNowhere;
  const std::string text = Kept(program, "Secret123", place);
  EXPECT_EQ(place, PasswordPlace::kSettingsFile);
  EXPECT_EQ(ProfileFile::Parse(text).ReadString("MailOptions", "EMailPasswordHex", ""),
            ScrambledHex("Secret123"));
  struct stat st;
  ASSERT_EQ(stat(program.File("Tattlo.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Settings(program.Path()).Mail.EMailPassword, "Secret123");
}

TEST(SecretService, WithoutASessionBusNothingIsAskedAndTheFileIsUsed) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "");
  std::string why;
  EXPECT_FALSE(DesktopSecretStore().Store(kAccount, "Secret123", why));
  EXPECT_EQ(why, "no session bus");
  EXPECT_EQ(DesktopSecretStore().Lookup(kAccount), std::nullopt);
  EXPECT_FALSE(DesktopSecretStore().Remove(kAccount));
}

}  // namespace
}  // namespace tattlo

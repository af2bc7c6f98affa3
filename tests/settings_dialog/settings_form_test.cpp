// The settings dialog's logic without the dialog: values through the machine file and back,
// what the file keeps, the scrambled password, refused values and the connection test.
#include "settings_dialog/settings_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "config/password.h"
#include "config/profile_file.h"
#include "net/anti_freeze.h"
#include "support/aiosmtpd_peer.h"
#include "support/loopback_server.h"
#include "support/other_user.h"
#include "support/scripted_smtp_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::ScopedEnv;
using testing::TempDir;

// Stands in for the dialog: every call the form makes is kept in a public field, so that tests set
// the values and read back the complaints, the focus, the intro, the test lines and the note.
class FakeSettingsView : public SettingsView {
 public:
  SettingsValues Values() const override { return values; }
  void SetValues(const SettingsValues& v) override { values = v; }
  // Changes only the port, which is all that SecurityChanged sets.
  void SetPort(const std::string& port) override { values.port = port; }
  // Empty text takes a complaint back, so errors holds only the complaints that are shown now.
  void ShowFieldError(SettingsField field, const std::string& text) override {
    if (text.empty()) {
      errors.erase(field);
    } else {
      errors[field] = text;
    }
  }
  void ShowIntro(const std::string& text) override { intro = text; }
  void FocusField(SettingsField field) override { focus = field; }
  void ClearTestLines() override { test_lines.clear(); }
  void AppendTestLine(const std::string& line) override { test_lines.push_back(line); }
  // Keeps each switch in order, so a test can check it went on once and then off once.
  void SetTesting(bool on) override { testing_changes.push_back(on); }
  void ShowOwnServersNote(const std::string& text, bool offered) override {
    own_servers_note = text;
    servers_offered = offered;
  }
  void SetOwnMailServers(const std::string& servers) override { values.own_mail_servers = servers; }

  SettingsValues values;
  std::string own_servers_note;
  bool servers_offered = false;
  std::map<SettingsField, std::string> errors;
  std::string intro;
  std::optional<SettingsField> focus;
  Lines test_lines;
  std::vector<bool> testing_changes;
};

// Lines end in CRLF, with comment lines, an unknown key in a section the form writes, a section
// the form does not know, and a subject for the Spam template. The tests check that saving keeps
// all of these.
constexpr char kMachineFile[] =
    "; Tattlo machine settings, kept by hand\r\n"
    "[MailOptions]\r\n"
    "; the provider's server\r\n"
    "HostAddress=mail\r\n"
    "LocalPolicy=keep me\r\n"
    "\r\n"
    "[Extra]\r\n"
    "Unknown=also kept\r\n"
    "\r\n"
    "[SpamReport.txt]\r\n"
    "DefaultSubject=Spam report from %IP%\r\n";

class SettingsFormTest : public ::testing::Test {
 protected:
  void SetUp() override { program_.Write("Tattlo.ini", kMachineFile); }

  // Valid values for every field. The host has blanks around it and the servers list has blanks
  // and empty lines, so trimming can be checked. The first template's options are, in order: ARF
  // for viruses, headers only, copy attached as text, a largest copy of 65536, no read receipt,
  // and masking on. The second template takes the defaults.
  SettingsValues Filled() {
    SettingsValues v;
    v.host = " smtp.provider.example ";
    v.port = "587";
    v.security = "starttls";
    v.ca_file = "";
    v.authentication = true;
    v.login = "reporter";
    v.password = "s3cret pass";
    v.from_name = "Abuse Reporter";
    v.from_address = "reporter@example.org";
    v.own_addresses = "me@home.example, Me@Work.example";
    v.cc = "desk@three.example";
    v.bcc = "archive@four.example";
    v.forward_unprocessed = true;
    v.forward_address = "triage@example.org";
    v.pause_bulk = true;
    v.repeat_guard = true;
    v.repeat_relay_days = 30;
    v.own_mail_servers = "mx.isp.example\n  pop.isp.example \n\n";
    v.whois_name = "RIPE";
    v.whois_host = "whois.ripe.net";
    v.subjects = {{"SpamReport.txt", "Spam from %IP%"}, {"VirusReport.txt", "Virus from %IP%"}};
    v.template_options = {
        {FormatChoice::kArfVirus, true, CopyChoice::kAttachedText, "65536", false, true}, {}};
    return v;
  }

  TempDir program_;
  TempDir user_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", ""};  // never the user's own keyring
  // The same order as the subjects and template_options in Filled, index for index.
  const Lines templates_ = {"SpamReport.txt", "VirusReport.txt"};
};

TEST_F(SettingsFormTest, ValuesGoThroughTheFileAndBack) {
  Settings config(program_.Path());
  FakeSettingsView view;
  SettingsForm form(config, view, templates_);
  form.Load();
  // Values missing from the file show their defaults: port 25, STARTTLS when offered, and Virus's
  // subject "Virus report".
  EXPECT_EQ(view.values.host, "mail");
  EXPECT_EQ(view.values.port, "25");
  EXPECT_EQ(view.values.security, "starttls-if-offered");
  EXPECT_EQ(view.values.subjects[0].second, "Spam report from %IP%");
  EXPECT_EQ(view.values.subjects[1].second, "Virus report");

  view.values = Filled();
  // On a refusal, the failure message gives how many complaints were shown.
  ASSERT_TRUE(form.Accept()) << ::testing::PrintToString(view.errors.size());
  EXPECT_TRUE(view.errors.empty());
  // The settings object in use is reloaded...
  EXPECT_EQ(config.Mail.HostAddress, "smtp.provider.example");
  EXPECT_EQ(config.Mail.EMailPassword, "s3cret pass");
  // ...and a fresh one reads every value back.
  config.Mail.DefaultFile = "SpamReport.txt";
  config.LoadSettings();
  const Settings& c = config;
  EXPECT_EQ(c.Mail.Port, 587);
  EXPECT_EQ(c.Mail.Security, "starttls");
  EXPECT_TRUE(c.Mail.Authentication);
  // Filled leaves use_mapi at its default, and it is stored as off.
  EXPECT_FALSE(c.Mail.UseMAPI);
  EXPECT_EQ(c.Mail.EMailLoginID, "reporter");
  EXPECT_EQ(c.Mail.DefaultFromName, "Abuse Reporter");
  EXPECT_EQ(c.Mail.FromAddress, "reporter@example.org");
  EXPECT_EQ(c.Report.own_addresses, (Lines{"me@home.example", "Me@Work.example"}));
  EXPECT_EQ(c.Mail.CC, "desk@three.example");
  EXPECT_EQ(c.Mail.BCC, "archive@four.example");
  EXPECT_TRUE(c.Mail.ForwardUnProcessed);
  EXPECT_EQ(c.Mail.ForwardUnProcessedEmail, "triage@example.org");
  EXPECT_TRUE(c.PauseBulkReporting);
  EXPECT_TRUE(c.RepeatGuard);
  EXPECT_EQ(c.RepeatRelayDays, 30);
  // Blanks are trimmed, empty lines dropped, and the entries joined with commas.
  EXPECT_EQ(c.PopMailHostList, "mx.isp.example,pop.isp.example");
  EXPECT_EQ(c.DefaultWhoisName, "RIPE");
  EXPECT_EQ(c.DefaultWhoisHost, "whois.ripe.net");
  EXPECT_EQ(c.Mail.Subject, "Spam from %IP%");
  EXPECT_EQ(c.Report.format, ReportFormat::kArf);
  EXPECT_EQ(c.Report.feedback_type, FeedbackType::kVirus);
  EXPECT_TRUE(c.Report.arf_headers_only);
  EXPECT_EQ(c.Report.copy_as, CopyForm::kAttachment);
  EXPECT_EQ(c.Report.copy_attachment_type, CopyAttachmentType::kText);
  EXPECT_EQ(c.Report.max_copy_bytes, 65536u);
  EXPECT_FALSE(c.Report.request_read_receipt);
  EXPECT_TRUE(c.Report.mask_own_addresses);

  // A second dialog shows what the first one stored.
  FakeSettingsView again;
  SettingsForm second(config, again, templates_);
  second.Load();
  // Only the trimmed host and the cleaned servers list differ from what was typed.
  SettingsValues expected = Filled();
  expected.host = "smtp.provider.example";
  expected.own_mail_servers = "mx.isp.example\npop.isp.example";
  EXPECT_EQ(again.values, expected);
}

// A keyring in memory.
class MemoryKeyring : public SecretStore {
 public:
  std::optional<std::string> Lookup(const SmtpAccount& account) override {
    const auto found = kept.find({account.host, account.user});
    if (found == kept.end()) return std::nullopt;
    return found->second;
  }
  bool Store(const SmtpAccount& account, const std::string& password, std::string&) override {
    kept[{account.host, account.user}] = password;
    return true;
  }
  bool Remove(const SmtpAccount& account) override {
    kept.erase({account.host, account.user});
    return true;
  }
  std::map<std::pair<std::string, std::string>, std::string> kept;
};

// A mailbox's password goes to the keyring, comes back into the dialog, and leaves the
// keyring with its account or when it is emptied; the file never holds it.
TEST_F(SettingsFormTest, MailboxPasswordsLiveInTheKeyringAsLongAsTheirAccount) {
  MemoryKeyring keyring;
  // Built with the keyring in memory, so mailbox passwords go there and not into the file.
  Settings config(program_.Path(), keyring);
  FakeSettingsView view;
  SettingsForm form(config, view, templates_);
  form.Load();
  MailboxAccount one;
  one.host = "imap.one.example";
  one.user = "reporter";
  one.password = "first";
  MailboxAccount two = one;
  two.host = "imap.two.example";
  two.password = "second";
  MailboxAccount local;
  // A local mailbox has no host or password, so it never reaches the keyring.
  local.kind = MailboxKind::kMbox;
  local.path = "/home/reporter/mail/spam";
  view.values = Filled();
  view.values.mailboxes = {one, two, local};
  ASSERT_TRUE(form.Accept());
  using Key = std::pair<std::string, std::string>;
  // The keyring's host carries an "imap:" prefix before the server name.
  EXPECT_EQ(keyring.kept[Key("imap:imap.one.example", "reporter")], "first");
  EXPECT_EQ(keyring.kept[Key("imap:imap.two.example", "reporter")], "second");
  const std::string text = testing::ReadFile(program_.File("Tattlo.ini"));
  // Neither the scrambled form nor the plain text of the password appears in the file.
  EXPECT_EQ(text.find(ScrambledHex("first")), std::string::npos);
  EXPECT_EQ(text.find("first"), std::string::npos);

  FakeSettingsView again;
  SettingsForm second(config, again, templates_);
  second.Load();
  ASSERT_EQ(again.values.mailboxes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(again.values.mailboxes[i].Shown(), view.values.mailboxes[i].Shown());
    EXPECT_EQ(again.values.mailboxes[i].password, view.values.mailboxes[i].password);
  }

  // The second account removed, the first one's password emptied.
  one.password.clear();
  again.values.mailboxes = {one, local};
  ASSERT_TRUE(second.Accept());
  EXPECT_EQ(keyring.kept.count(Key("imap:imap.one.example", "reporter")), 0u);
  EXPECT_EQ(keyring.kept.count(Key("imap:imap.two.example", "reporter")), 0u);
  ASSERT_EQ(config.Mailboxes.size(), 2u);
  // The remaining mailboxes keep their order.
  EXPECT_EQ(config.Mailboxes[1].path, "/home/reporter/mail/spam");
}

TEST_F(SettingsFormTest, TheFileKeepsCommentsOtherKeysAndTheScrambledPassword) {
  Settings config(program_.Path());
  FakeSettingsView view;
  SettingsForm form(config, view, templates_);
  form.Load();
  view.values = Filled();
  ASSERT_TRUE(form.Accept());

  const std::string text = testing::ReadFile(program_.File("Tattlo.ini"));
  // Every comment, unknown key and unknown section of the machine file is still there.
  for (const char* kept : {"; Tattlo machine settings, kept by hand", "; the provider's server",
                           "LocalPolicy=keep me", "[Extra]", "Unknown=also kept"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << "the password must not stand in plain";
  const ProfileFile file = ProfileFile::Parse(text);
  EXPECT_EQ(file.ReadString("MailOptions", "EMailPasswordHex", ""), ScrambledHex("s3cret pass"));
  // A template section that was not in the file is added with its subject.
  EXPECT_EQ(file.ReadString("VirusReport.txt", "DefaultSubject", ""), "Virus from %IP%");
  // Written atomically: nothing but the file itself is left in the folder.
  EXPECT_EQ(FindFiles(program_.Path(), "Tattlo.ini*"), Lines{"Tattlo.ini"});

  // A fresh settings object reads the scrambled value back as the plain password.
  const Settings reloaded(program_.Path());
  EXPECT_EQ(reloaded.Mail.EMailPassword, "s3cret pass");
}

// The file was 0644 in a folder others may enter: anyone could read and descramble the
// password. Without a secret service the password stays in the file, which becomes 0600.
TEST_F(SettingsFormTest, AFileHoldingThePasswordIsReadableByItsOwnerOnly) {
  // The folder can be entered by others and the file starts readable by all.
  chmod(program_.Path().c_str(), 0755);
  chmod(program_.File("Tattlo.ini").c_str(), 0644);
  struct Case {
    std::string label, password;
    mode_t mode;
  } cases[] = {
      {"a password that raw scrambling could not store", "Secret123", 0600},
      {"no password: the file keeps its mode", "", 0600},
  };
  // The cases run in order on the same file, so the second starts from the 0600 the first left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Settings config(program_.Path());
    FakeSettingsView view;
    SettingsForm form(config, view, templates_);
    form.Load();
    view.values = Filled();
    view.values.password = c.password;
    ASSERT_TRUE(form.Accept()) << view.intro;
    struct stat st;
    ASSERT_EQ(stat(program_.File("Tattlo.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // Only checked when the test can act as another user; opening as that user has to fail with
    // EACCES.
    if (testing::CanBecomeOtherUser()) {
      EXPECT_EQ(testing::OpenAsOtherUser(program_.File("Tattlo.ini"), O_RDONLY), EACCES);
    }
    EXPECT_EQ(Settings(program_.Path()).Mail.EMailPassword, c.password);
  }
}

// Each case breaks one field of Filled. An empty expected text checks only which field complains.
TEST_F(SettingsFormTest, BadValuesAreSaidBesideTheirFieldAndBlockOk) {
  struct Case {
    std::string label;
    std::function<void(SettingsValues&)> change;
    SettingsField field;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty server", [](SettingsValues& v) { v.host = "  "; }, SettingsField::kHost,
       "Enter the mail server's host name."},
      {"port out of range", [](SettingsValues& v) { v.port = "70000"; }, SettingsField::kPort,
       "A port is a number from 1 to 65535."},
      {"port not a number", [](SettingsValues& v) { v.port = "smtp"; }, SettingsField::kPort,
       "A port is a number from 1 to 65535."},
      {"no sender address", [](SettingsValues& v) { v.from_address = ""; },
       SettingsField::kFromAddress, "Enter your e-mail address: reports are sent from it."},
      {"sender that is no address", [](SettingsValues& v) { v.from_address = "reporter"; },
       SettingsField::kFromAddress, "\"reporter\" is not an e-mail address."},
      {"two senders", [](SettingsValues& v) { v.from_address = "a@b.example, c@d.example"; },
       SettingsField::kFromAddress, "Enter a single e-mail address."},
      {"own address without a domain",
       [](SettingsValues& v) { v.own_addresses = "me@home.example; me@"; },
       SettingsField::kOwnAddresses, "\"me@\" is not an e-mail address."},
      {"CC that does not parse", [](SettingsValues& v) { v.cc = "Desk <desk@x.example> @y"; },
       SettingsField::kCC, ""},
      {"forwarding without address", [](SettingsValues& v) { v.forward_address = ""; },
       SettingsField::kForwardAddress, "Enter the address to forward to."},
      {"login on without name", [](SettingsValues& v) { v.login = ""; }, SettingsField::kLogin,
       "Enter the login name, or turn the login off."},
      {"CA file missing", [](SettingsValues& v) { v.ca_file = "/nonexistent/ca.pem"; },
       SettingsField::kCAFile, "This file cannot be read."},
      {"own server with a blank", [](SettingsValues& v) { v.own_mail_servers = "mx isp"; },
       SettingsField::kOwnMailServers, "\"mx isp\" is not a host name."},
      {"no whois server", [](SettingsValues& v) { v.whois_host = ""; }, SettingsField::kWhoisHost,
       "Enter the host name of the first whois server."},
      {"subject in quotes", [](SettingsValues& v) { v.subjects[0].second = "\"quoted\""; },
       SettingsField::kSubjects, "The subject of SpamReport.txt cannot be stored."},
      {"copy size no number",
       [](SettingsValues& v) { v.template_options[1].max_copy_bytes = "64k"; },
       SettingsField::kSubjects,
       "The largest copy of VirusReport.txt is no number of bytes (0: no limit)."},
      {"copy size below 0", [](SettingsValues& v) { v.template_options[0].max_copy_bytes = "-1"; },
       SettingsField::kSubjects,
       "The largest copy of SpamReport.txt is no number of bytes (0: no limit)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Settings config(program_.Path());
    FakeSettingsView view;
    SettingsForm form(config, view, templates_);
    view.values = Filled();
    // No Load here: Accept checks the values the view holds.
    c.change(view.values);
    EXPECT_FALSE(form.Accept());
    // Exactly one complaint, so a single fault gives no complaints beside the one it causes.
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors.begin()->first, c.field);
    if (!c.error.empty()) {
      EXPECT_EQ(view.errors.begin()->second, c.error);
    }
    // A refused OK writes nothing.
    EXPECT_EQ(testing::ReadFile(program_.File("Tattlo.ini")), kMachineFile);
    // Mending the field clears its complaint and lets OK through.
    view.values = Filled();
    EXPECT_TRUE(form.Accept());
    EXPECT_TRUE(view.errors.empty());
    program_.Write("Tattlo.ini", kMachineFile);
  }
}

TEST_F(SettingsFormTest, TheSecurityChoiceBringsItsUsualPort) {
  struct Case {
    std::string security, port, expected;
  };
  // tls moves 25 and 587 to 465, starttls and STARTTLS-when-offered move 465 to 587; other ports,
  // and any port with "none", stay as typed.
  const std::vector<Case> cases = {
      {"tls", "25", "465"},       {"tls", "587", "465"},    {"tls", "2525", "2525"},
      {"starttls", "465", "587"}, {"starttls", "25", "25"}, {"starttls-if-offered", "465", "587"},
      {"none", "465", "465"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.security + " " + c.port);
    Settings config(program_.Path());
    FakeSettingsView view;
    SettingsForm form(config, view, templates_);
    view.values = Filled();
    view.values.security = c.security;
    view.values.port = c.port;
    form.SecurityChanged();
    EXPECT_EQ(view.values.port, c.expected);
  }
}

// A settings file that cannot be replaced keeps the dialog open with the reason on top.
TEST_F(SettingsFormTest, AFileThatCannotBeWrittenIsSaidAndNothingIsLost) {
  TempDir program;
  // A folder where the file should go makes replacing the file fail.
  program.MakeDir("Tattlo.ini");  // a folder where the file should be
  Settings config(program.Path());
  FakeSettingsView view;
  SettingsForm form(config, view, templates_);
  form.Load();
  view.values = Filled();
  EXPECT_FALSE(form.Accept());
  EXPECT_TRUE(view.intro.starts_with("Cannot write file " + program.File("Tattlo.ini")))
      << view.intro;
  EXPECT_TRUE(view.errors.empty());
  // After the failure, neither the settings in use nor the values in the dialog change, and no
  // temporary file is left behind.
  EXPECT_EQ(config.Mail.HostAddress, "mail");  // the settings in use are as they were
  EXPECT_EQ(view.values, Filled());            // and so is what the user typed
  EXPECT_EQ(FindFiles(program.Path(), "*"), Lines{"Tattlo.ini"});
}

TEST_F(SettingsFormTest, FirstStartWhenNoSenderAddressIsSet) {
  Settings config(program_.Path());
  // The machine file sets no sender address, so a first start is needed.
  EXPECT_TRUE(SettingsForm::NeedsFirstStart(config));
  FakeSettingsView view;
  SettingsForm form(config, view, templates_);
  // Unlike Load, this shows the first-start intro and puts the focus on the first empty field.
  form.LoadForFirstStart();
  EXPECT_EQ(view.intro, kTextFirstStart);
  EXPECT_EQ(view.focus, SettingsField::kFromAddress);
  view.values = Filled();
  ASSERT_TRUE(form.Accept());
  EXPECT_FALSE(SettingsForm::NeedsFirstStart(config));
}

// The focus goes where typing should start: the first empty field the mail page uses.
// With no own servers set, the servers of the message open now are offered (on the first
// start in the line at the top too) and taken on request; a list that is set needs none.
TEST_F(SettingsFormTest, TheOwnServersOfTheMessageOpenNowAreOffered) {
  const std::string message =
      "Received: from relay.bad.example (relay.bad.example [185.234.72.91])\r\n"
      "\tby mx.example.co.uk with ESMTP id 1\r\n\r\nbody\r\n";
  // The file sets no own servers, so there is something to offer.
  program_.Write("Tattlo.ini", "[MailOptions]\r\nHostAddress=mail\r\n");
  Settings config(program_.Path());
  FakeSettingsView view;
  SettingsForm form(config, view, templates_);
  form.LoadForFirstStart();
  EXPECT_EQ(view.own_servers_note, kTextOwnServersEmpty);
  EXPECT_FALSE(view.servers_offered);
  form.OfferOwnServers(message);
  // The domain taken from mx.example.co.uk is example.co.uk, not co.uk.
  const std::string offer = std::string(kTextOwnServersOffered) +
                            "mx.example.co.uk, example.co.uk" + kTextOwnServersOfferedFrom;
  EXPECT_EQ(view.own_servers_note, offer);
  EXPECT_TRUE(view.servers_offered);
  // On a first start the offer is added to the intro, naming the page where the list is.
  EXPECT_EQ(view.intro, std::string(kTextFirstStart) + "\n" + offer + " (Lookups page).");
  form.UseOfferedServers();
  // Use writes the host, the domain, and the domain with a leading dot, one per line, and takes
  // the offer back.
  EXPECT_EQ(view.values.own_mail_servers, "mx.example.co.uk\nexample.co.uk\n.example.co.uk");
  EXPECT_EQ(view.own_servers_note, "");
  EXPECT_FALSE(view.servers_offered);

  // A list that is set: nothing is offered.
  program_.Write("Tattlo.ini", "[Options]\r\nPopMailHostList=pop.isp.example\r\n");
  config.LoadSettings();
  // Load reads the servers list the file now sets, so nothing is offered.
  form.Load();
  form.OfferOwnServers(message);
  EXPECT_EQ(view.own_servers_note, "");
  EXPECT_FALSE(view.servers_offered);
}

TEST_F(SettingsFormTest, TheFirstEmptyFieldInUseTakesTheFocus) {
  struct Case {
    std::string label;
    std::function<void(SettingsValues&)> change;
    SettingsField expected;
  };
  // The order checked is name, address, server, port, login name, password. A name of blanks
  // counts as empty. When nothing is empty, the address takes the focus.
  const std::vector<Case> cases = {
      {"nothing empty", [](SettingsValues&) {}, SettingsField::kFromAddress},
      {"no name", [](SettingsValues& v) { v.from_name = " "; }, SettingsField::kFromName},
      {"no address", [](SettingsValues& v) { v.from_address = ""; }, SettingsField::kFromAddress},
      {"name before address",
       [](SettingsValues& v) {
         v.from_name = "";
         v.from_address = "";
       },
       SettingsField::kFromName},
      {"no server", [](SettingsValues& v) { v.host = ""; }, SettingsField::kHost},
      {"no port", [](SettingsValues& v) { v.port = ""; }, SettingsField::kPort},
      {"no login name", [](SettingsValues& v) { v.login = ""; }, SettingsField::kLogin},
      {"no password", [](SettingsValues& v) { v.password = ""; }, SettingsField::kPassword},
      {"login off: its fields are not asked for",
       [](SettingsValues& v) {
         // With the login off, its fields are not asked for.
         v.authentication = false;
         v.login = v.password = "";
       },
       SettingsField::kFromAddress},
      {"the mail program sends: no server needed",
       [](SettingsValues& v) {
         // With the mail program sending, the server, port and login are not asked for.
         v.use_mapi = true;
         v.host = v.port = v.login = "";
       },
       SettingsField::kFromAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SettingsValues values = Filled();
    c.change(values);
    EXPECT_EQ(SettingsForm::FirstEmptyField(values), c.expected);
  }
}

// After a refused OK, mending a field takes its complaint back at once; a field still wrong
// says what is wrong now, and no field gets a complaint before the next OK.
TEST_F(SettingsFormTest, AComplaintGoesOnceItsFieldIsMended) {
  Settings config(program_.Path());
  FakeSettingsView view;
  SettingsForm form(config, view, templates_);
  form.LoadForFirstStart();
  view.values.from_address = "";
  view.values.port = "x";
  ASSERT_FALSE(form.Accept());
  ASSERT_EQ(view.errors.size(), 2u);

  // FieldsChanged checks again only the fields that complain, and a field still wrong gets its new
  // reason.
  view.values.from_address = "reporter";
  form.FieldsChanged();
  EXPECT_EQ(view.errors[SettingsField::kFromAddress], "\"reporter\" is not an e-mail address.");
  view.values.from_address = "reporter@example.org";
  form.FieldsChanged();
  EXPECT_EQ(view.errors.count(SettingsField::kFromAddress), 0u);
  EXPECT_EQ(view.errors.count(SettingsField::kPort), 1u);

  // FieldsChanged gives no new complaints; the empty host is only said by the next Accept.
  view.values.host = "";  // wrong, but not yet said
  view.values.port = "587";
  form.FieldsChanged();
  EXPECT_TRUE(view.errors.empty());
  EXPECT_FALSE(form.Accept());
  EXPECT_EQ(view.errors.count(SettingsField::kHost), 1u);

  // The login switch decides whether an empty login name is wrong.
  view.values.host = "mail";
  view.values.authentication = true;
  view.values.login = "";
  EXPECT_FALSE(form.Accept());
  EXPECT_EQ(view.errors.count(SettingsField::kLogin), 1u);
  view.values.authentication = false;
  // Turning the login off makes the empty login name right, and its complaint goes without an OK.
  form.FieldsChanged();
  EXPECT_TRUE(view.errors.empty());
  EXPECT_TRUE(form.Accept());
}

// The Test button against real servers: nothing is sent, the login is tried as set.
TEST_F(SettingsFormTest, ConnectionTestGreetsStartsTlsAndLogsIn) {
  testing::TestCertificates certificates({"127.14.3.1"}, "smtp.tattlo.test");
  if (!certificates.Error().empty()) GTEST_SKIP() << certificates.Error();
  // A plain server without login, and a server requiring STARTTLS and a login; either one failing
  // to start skips the test.
  AiosmtpdServer plain("127.14.3.2", 25);
  AiosmtpdServer tls(
      "127.14.3.1", 587, /*auth_required=*/true,
      {testing::AiosmtpdTls::kRequireStartTls, certificates.Good(), certificates.Key()});
  if (!plain.Running()) GTEST_SKIP() << plain.Error();
  if (!tls.Running()) GTEST_SKIP() << tls.Error();
  // Offers neither STARTTLS nor AUTH: a report with the login on would fail there.
  testing::SmtpScript no_auth_script;
  // An EHLO answer offering neither STARTTLS nor AUTH.
  no_auth_script.ehlo = "250-bare.test\r\n250 8BITMIME\r\n";
  testing::ScriptedSmtpServer no_auth("127.14.3.4", no_auth_script);
  // The scripted server picks its own port, which the cases use as text.
  const std::string no_auth_port = std::to_string(no_auth.Port());

  struct Case {
    std::string label, host, port, security, password;
    bool login;
    std::vector<std::string> last_lines;
  };
  // Each case gives the last two lines the test has to write.
  const std::vector<Case> cases = {
      {"no login, no TLS offered",
       "127.14.3.2",
       "25",
       "starttls-if-offered",
       "",
       false,
       {"Disconnected.",
        "The server answered, but offers no STARTTLS: reports would go "
        "unencrypted."}},
      {"plain text chosen",
       "127.14.3.2",
       "25",
       "none",
       "",
       false,
       {"Disconnected.", "The server answered."}},
      {"STARTTLS required, none offered",
       "127.14.3.2",
       "25",
       "starttls",
       "",
       false,
       {"The SMTP server 127.14.3.2 does not offer STARTTLS, which the security choice "
        "\"STARTTLS required\" requires.",
        "The test failed."}},
      {"no port number",
       "127.14.3.2",
       "x",
       "starttls-if-offered",
       "",
       false,
       {"The port is not a number from 1 to 65535.", "The test failed."}},
      {"STARTTLS and the right password",
       "127.14.3.1",
       "587",
       "starttls",
       "secret",
       true,
       {"Disconnected.", "The server answered over TLS and accepted the login."}},
      {"STARTTLS and a wrong password",
       "127.14.3.1",
       "587",
       "starttls",
       "wrong",
       true,
       {"5.7.8 Authentication credentials invalid", "The test failed."}},
      {"login over plain text refused",
       "127.14.3.2",
       "25",
       "starttls-if-offered",
       "secret",
       true,
       {"The password was not sent: the SMTP server 127.14.3.2 does not offer STARTTLS, so the "
        "login would cross the network as plain text. Choose the security \"None: plain text, "
        "password included\" to allow that.",
        "The test failed."}},
      {"login on, no AUTH offered",
       "127.14.3.4",
       no_auth_port,
       "starttls-if-offered",
       "secret",
       true,
       {"The server answered, but offers no LOGIN.", "The test failed."}},
      {"login on over plain text, no AUTH offered",
       "127.14.3.4",
       no_auth_port,
       "none",
       "secret",
       true,
       {"The server answered, but offers no LOGIN.", "The test failed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Settings config(program_.Path());
    FakeSettingsView view;
    SettingsForm form(config, view, templates_);
    view.values = Filled();
    view.values.host = c.host;
    view.values.port = c.port;
    view.values.security = c.security;
    // The test authority lets the TLS server's certificate be verified.
    view.values.ca_file = certificates.Authority();
    view.values.authentication = c.login;
    view.values.password = c.password;
    // Test runs to its end before returning, so its lines are all there.
    form.Test();
    ASSERT_GE(view.test_lines.size(), 2u);
    EXPECT_EQ(Lines(view.test_lines.end() - 2, view.test_lines.end()), c.last_lines)
        << ::testing::PrintToString(view.test_lines);
    // The testing state goes on once and off once, also when the test fails.
    EXPECT_EQ(view.testing_changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(form.Testing());
    // The test only tries: the file is as it was.
    EXPECT_EQ(testing::ReadFile(program_.File("Tattlo.ini")), kMachineFile);
  }
  EXPECT_TRUE(plain.Messages().empty());
  EXPECT_TRUE(tls.Messages().empty());
}

// Before the investigation window (whose pump serves every other wait) exists, the test
// brings a pump of its own: the windows are served while the server is slow to greet.
TEST_F(SettingsFormTest, TheWindowsStayLiveWhileTheTestWaits) {
  // The server waits 600 ms before greeting, answers EHLO with a bare 250 offering nothing, then
  // reads until the client leaves.
  testing::LoopbackServer slow("127.14.3.3", 0, [](testing::LoopbackPeer& peer) {
    usleep(600 * 1000);
    peer.Send("220 slow.test ESMTP\r\n");
    peer.ReadLine();
    peer.Send("250 slow.test\r\n");
    peer.ReadAll();
  });
  // No pump is registered at first, so the test has to bring its own.
  ASSERT_EQ(AntiFreeze::Registered(), nullptr);
  int pumped = 0;
  // Counts each call to the dispatcher instead of serving windows.
  AntiFreeze::SetDispatcher([&pumped](PumpAmount) { ++pumped; });
  Settings config(program_.Path());
  FakeSettingsView view;
  SettingsForm form(config, view, templates_);
  view.values = Filled();
  view.values.host = "127.14.3.3";
  view.values.port = std::to_string(slow.Port());
  view.values.security = "starttls-if-offered";
  view.values.authentication = false;
  form.Test();
  // Taken away again, so the dispatcher and its reference to pumped do not outlive this test.
  AntiFreeze::SetDispatcher(nullptr);
  EXPECT_EQ(view.test_lines.back(),
            "The server answered, but offers no STARTTLS: reports would go unencrypted.");
  // The pump is called at least twice during the slow greeting.
  EXPECT_GE(pumped, 2);
  // The test's own pump is taken away when it ends.
  EXPECT_EQ(AntiFreeze::Registered(), nullptr);
}

}  // namespace
}  // namespace tattlo

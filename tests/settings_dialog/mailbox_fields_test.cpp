// A mailbox of the Mailboxes page: which fields keep it from being saved, and what its Test
// says for the answers a server gives.
#include "settings_dialog/mailbox_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "settings_dialog/settings_form.h"
#include "support/temp_dir.h"
#include "text/errors.h"

namespace tattlo {
namespace {

using testing::TempDir;

// A complete IMAP account over TLS on port 993, with no password and no CA file; each case starts
// from it, so any complaint a case finds comes from that case's own change.
MailboxFieldValues Imap() {
  MailboxFieldValues v;
  v.host = "imap.provider.example";
  v.port = "993";
  v.security = kImapSecurityTls;
  v.user = "reporter";
  return v;
}

// Replaces every value, so host, port and user fall back to their defaults. The "a Maildir" and
// "an mbox" cases expect no complaint, which shows that a local mailbox is judged by its kind and
// path alone.
MailboxFieldValues Local(MailboxKind kind, const std::string& path) {
  MailboxFieldValues v;
  v.kind = kind;
  v.path = path;
  return v;
}

TEST(MailboxFields, TheFieldsThatKeepAnAccountFromBeingSaved) {
  TempDir dir;
  // The mbox starts with a "From " separator line. "Maildir" has a cur subfolder and "plain" has
  // none, which is the difference the "no Maildir" and "Maildir chosen as an mbox" cases rest on.
  dir.Write("spam.mbox", "From a@b Mon Jan  1 00:00:00 2024\nSubject: x\n\nbody\n");
  dir.MakeDir("Maildir");
  dir.MakeDir("Maildir/cur");
  dir.MakeDir("plain");
  struct Case {
    const char* what;
    std::function<void(MailboxFieldValues&)> change;
    std::set<MailboxField> bad;
  };
  const Case cases[] = {
      {"a whole account", [](MailboxFieldValues&) {}, {}},
      {"no host", [](MailboxFieldValues& v) { v.host = "  "; }, {MailboxField::kHost}},
      {"a URL for a host",
       [](MailboxFieldValues& v) { v.host = "imaps://imap.x"; },
       {MailboxField::kHost}},
      {"port 0", [](MailboxFieldValues& v) { v.port = "0"; }, {MailboxField::kPort}},
      {"port 65536", [](MailboxFieldValues& v) { v.port = "65536"; }, {MailboxField::kPort}},
      {"no login", [](MailboxFieldValues& v) { v.user = ""; }, {MailboxField::kUser}},
      {"a CA file that is missing",
       [&](MailboxFieldValues& v) { v.ca_file = dir.File("none.pem"); },
       {MailboxField::kCAFile}},
      {"a Maildir",
       [&](MailboxFieldValues& v) { v = Local(MailboxKind::kMaildir, dir.File("Maildir")); },
       {}},
      {"an mbox",
       [&](MailboxFieldValues& v) { v = Local(MailboxKind::kMbox, dir.File("spam.mbox")); },
       {}},
      {"a folder that is no Maildir",
       [&](MailboxFieldValues& v) { v = Local(MailboxKind::kMaildir, dir.File("plain")); },
       {MailboxField::kPath}},
      {"a Maildir chosen as an mbox",
       [&](MailboxFieldValues& v) { v = Local(MailboxKind::kMbox, dir.File("Maildir")); },
       {MailboxField::kPath}},
      {"no path",
       [](MailboxFieldValues& v) { v = Local(MailboxKind::kMbox, ""); },
       {MailboxField::kPath}},
  };
  // Complaints are gathered into a set of fields, so two complaints on one field count once and
  // their order does not matter; each must still carry some text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MailboxFieldValues v = Imap();
    c.change(v);
    std::set<MailboxField> bad;
    for (const auto& [field, text] : MailboxComplaints(v)) {
      EXPECT_NE(text, "");
      bad.insert(field);
    }
    EXPECT_EQ(bad, c.bad);
  }
}

TEST(MailboxFields, ThePortFollowsTheSecurityOnlyFromTheOtherStandardPort) {
  // The port changes only when it is the standard port of the other choice: 993 becomes 143 for
  // STARTTLS or none, and 143 becomes 993 for TLS. A typed 10143 and an empty port are left as
  // they are.
  EXPECT_EQ(PortForSecurity(kImapSecurityStartTls, "993"), "143");
  EXPECT_EQ(PortForSecurity(kImapSecurityNone, "993"), "143");
  EXPECT_EQ(PortForSecurity(kImapSecurityTls, "143"), "993");
  EXPECT_EQ(PortForSecurity(kImapSecurityTls, "10143"), "10143");
  EXPECT_EQ(PortForSecurity(kImapSecurityStartTls, ""), "");
}

// The account a Test logs in with is the one the fields describe, trimmed.
TEST(MailboxFields, TheAccountIsTheFieldsTrimmed) {
  MailboxFieldValues v = Imap();
  v.host = " imap.provider.example ";
  v.port = " 10993 ";
  v.password = " with blanks ";
  // A path left over on an IMAP account does not reach the account, as the check below shows.
  v.path = "/left/over";
  const MailboxAccount a = AccountOf(v);
  EXPECT_EQ(a.host, "imap.provider.example");
  EXPECT_EQ(a.port, 10993);
  EXPECT_EQ(a.password, " with blanks ");  // a password is as typed
  EXPECT_EQ(a.path, "");
  // FieldsOf turns the account back into field text: the number 10993 becomes "10993", without the
  // blanks that were typed.
  EXPECT_EQ(FieldsOf(a).port, "10993");
}

TEST(MailboxFields, TheTestSaysTheFoldersAndTheJunkFolder) {
  // Only junk carries the \Junk flag. named is called Junk but has no flag and no message count,
  // so its line has no "(n messages)". In the first case the flagged INBOX.Spam wins even though
  // INBOX.Junk is listed before it.
  const MailboxFolder inbox{"INBOX", '.', {}, 12, true};
  const MailboxFolder junk{"INBOX.Spam", '.', {"\\Junk"}, 1, true};
  const MailboxFolder named{"INBOX.Junk", '.', {}, {}, true};
  struct Case {
    const char* what;
    FolderLister lister;
    std::string folder;  // the account's own folder to report
    std::string last;    // the Test's last line
  };
  // Wraps a fixed list of folders into a FolderLister that ignores the account it is given.
  auto listing = [](std::vector<MailboxFolder> folders) {
    return [folders](const MailboxAccount&) { return folders; };
  };
  const Case cases[] = {
      {"a marked Junk folder", listing({inbox, named, junk}), "",
       "The server accepted the login and lists 3 folders; the Junk folder is \"INBOX.Spam\" "
       "(1 message)."},
      {"a folder named Junk", listing({inbox, named}), "",
       "The server accepted the login and lists 2 folders; the Junk folder is \"INBOX.Junk\"."},
      {"no Junk folder", listing({inbox}), "",
       "The server accepted the login and lists 1 folder, none of them a Junk folder: name the "
       "folder to report."},
      {"the account's folder is missing", listing({inbox, junk}), "INBOX.Quarantine",
       kTextTestFailed},
      {"the login refused",
       [](const MailboxAccount&) -> std::vector<MailboxFolder> {
         // A lister that throws TattloError makes the Test fail; the text of this error is checked
         // at the end of the test.
         throw TattloError("imap.provider.example refused the login: NO [AUTHENTICATIONFAILED]");
       },
       "", kTextTestFailed},
      {"no IMAP client", {}, "", kTextTestFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh account holding that case's folder. "INBOX.Quarantine" is not among
    // the listed folders, so that case ends in the failed verdict.
    MailboxAccount account = AccountOf(Imap());
    account.folder = c.folder;
    const Lines lines = TestMailbox(account, c.lister);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last);
  }
  // A failure says the server's own words above the verdict.
  const Lines refused =
      TestMailbox(AccountOf(Imap()), [](const MailboxAccount&) -> std::vector<MailboxFolder> {
        throw TattloError("imap.provider.example refused the login: NO [AUTHENTICATIONFAILED]");
      });
  // The error's own text sits on the line just above the verdict, so at least two lines are
  // needed.
  ASSERT_GE(refused.size(), 2u);
  EXPECT_EQ(refused[refused.size() - 2],
            "imap.provider.example refused the login: NO [AUTHENTICATIONFAILED]");
}

}  // namespace
}  // namespace tattlo

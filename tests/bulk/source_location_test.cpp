// The names of a bulk run's sources, the claims that share a mailbox out, and the runs'
// memory in the cache file.
#include "bulk/source_location.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include "bulk/message_claim.h"
#include "bulk/source_progress.h"
#include "config/settings.h"
#include "contacts/contact_cache.h"
#include "investigate/investigation.h"
#include "support/history_fixture.h"
#include "support/recording_notifier.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// One row of the naming table: the text as typed and the fields ParseSourceLocation must give
// back. The path is checked for every kind; the account fields only matter for IMAP rows, so the
// other rows leave them empty or zero.
struct LocationCase {
  const char* text;
  SourceKind kind;
  const char* path;      // folder, Maildir, mbox
  const char* host;      // IMAP
  const char* user;
  int port;
  const char* security;
  const char* folder;
};

TEST(SourceLocationTest, NamesGiveTheirSource) {
  // TATTLO_IMAP_PASSWORD is held at no value for this test's scope, so no row's password can come
  // from the environment.
  const ScopedEnv no_password("TATTLO_IMAP_PASSWORD", std::nullopt);
  const LocationCase cases[] = {
      {"/home/a/spam", SourceKind::kFolder, "/home/a/spam", "", "", 0, "", ""},
      {"maildir:/home/a/Maildir/.Junk", SourceKind::kMaildir, "/home/a/Maildir/.Junk", "", "",
       0, "", ""},
      {"mbox:/home/a/mail/Junk", SourceKind::kMbox, "/home/a/mail/Junk", "", "", 0, "", ""},
      {"imaps://a@example.org/Junk", SourceKind::kImap, "", "example.org", "a", 993, "tls",
       "Junk"},
      {"IMAPS://a@example.org", SourceKind::kImap, "", "example.org", "a", 993, "tls", ""},
      {"imap://a@example.org:1143/Spam", SourceKind::kImap, "", "example.org", "a", 1143,
       "starttls", "Spam"},
      // A login that is an address itself, a folder with special characters, IPv6.
      {"imaps://me@gmail.com@imap.gmail.com/%5BGmail%5D/Spam", SourceKind::kImap, "",
       "imap.gmail.com", "me@gmail.com", 993, "tls", "[Gmail]/Spam"},
      {"imaps://a%40b.org@[::1]:9993/INBOX.Junk", SourceKind::kImap, "", "::1", "a@b.org", 9993,
       "tls", "INBOX.Junk"},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    // The empty braces pass no saved accounts, so every account field comes from the name alone;
    // why is only read when parsing fails.
    const auto location = ParseSourceLocation(c.text, {}, why);
    ASSERT_TRUE(location) << why;
    EXPECT_EQ(location->kind, c.kind);
    EXPECT_EQ(location->path, c.path);
    // Folder, Maildir and mbox sources carry only a path, so the account comparison stops here for
    // them.
    if (c.kind != SourceKind::kImap) continue;
    EXPECT_EQ(location->account.host, c.host);
    EXPECT_EQ(location->account.user, c.user);
    EXPECT_EQ(location->account.port, c.port);
    EXPECT_EQ(location->account.security, c.security);
    EXPECT_EQ(location->account.folder, c.folder);
  }
}

TEST(SourceLocationTest, MalformedNamesAreRefusedWithAReason) {
  // Each text breaks one rule: no login, an empty login, no host, a port above 65535, a port that
  // is no number, an unclosed IPv6 bracket, a cut-off percent escape, and a maildir or mbox prefix
  // with no path.
  for (const char* text : {"imaps://example.org/Junk", "imaps://@example.org/Junk",
                           "imaps://a@/Junk", "imaps://a@host:99999/Junk", "imaps://a@host:x/J",
                           "imaps://a@[::1/Junk", "imaps://a@host/Ju%4", "maildir:", "mbox:"}) {
    SCOPED_TRACE(text);
    std::string why;
    EXPECT_FALSE(ParseSourceLocation(text, {}, why));
    // A refusal must always come with a reason the user can read.
    EXPECT_FALSE(why.empty());
  }
}

TEST(SourceLocationTest, AnImapNameTakesTheSavedAccountOfItsLoginAndHost) {
  MailboxAccount saved;
  saved.host = "Mail.Example.org";
  saved.user = "a";
  saved.port = 10993;
  saved.password = "secret";
  saved.reported_folder = "Done";
  saved.flag_only = true;
  // other differs from saved only in login and password, so choosing by host alone could return
  // the wrong password.
  MailboxAccount other = saved;
  other.user = "b";
  other.password = "other";
  std::string why;
  // The name's host is lower case while the saved one is not, so hosts match regardless of case;
  // other comes first in the list, so a wrong pick would yield "other".
  auto location = ParseSourceLocation("imaps://a@mail.example.org/Junk", {other, saved}, why);
  ASSERT_TRUE(location) << why;
  EXPECT_EQ(location->account.password, "secret");
  EXPECT_EQ(location->account.port, 10993);
  EXPECT_EQ(location->account.reported_folder, "Done");
  EXPECT_TRUE(location->account.flag_only);
  // The saved port is the implicit-TLS one: a STARTTLS name takes the plain port.
  location = ParseSourceLocation("imap://a@mail.example.org/Junk", {saved}, why);
  ASSERT_TRUE(location) << why;
  // The saved 10993 is not carried over to the plain scheme; the default 143 is used instead.
  EXPECT_EQ(location->account.port, 143);
  EXPECT_EQ(location->account.security, "starttls");
  // Without a saved account, the password of the environment.
  const ScopedEnv password("TATTLO_IMAP_PASSWORD", "from-env");
  // Login c matches no saved account, so the password is taken from the environment.
  location = ParseSourceLocation("imaps://c@mail.example.org/Junk", {saved}, why);
  ASSERT_TRUE(location) << why;
  EXPECT_EQ(location->account.password, "from-env");
}

TEST(MessageClaimTest, ARunHoldsAMessageUntilItLetsGoOrEnds) {
  const TempDir dir;
  const std::string claims = dir.Path() + ".claims/";
  // Two claimers on one claims folder stand for two runs working the same mailbox at once.
  MessageClaim first(claims), second(claims);
  ASSERT_TRUE(first.Claim("imaps://a@h/Junk", "1"));
  EXPECT_FALSE(second.Claim("imaps://a@h/Junk", "1"));
  EXPECT_TRUE(second.HeldElsewhere("imaps://a@h/Junk", "1"));
  // The holder itself does not count as elsewhere.
  EXPECT_FALSE(first.HeldElsewhere("imaps://a@h/Junk", "1"));
  // Another message, or the same key of another source, is free.
  EXPECT_TRUE(second.Claim("imaps://a@h/Junk", "2"));
  EXPECT_TRUE(second.Claim("imaps://a@h/Spam", "1"));
  // After first lets go, second can take the message it held.
  first.Release();
  EXPECT_TRUE(second.Claim("imaps://a@h/Junk", "1"));
  second.Release();

  // A run killed while it held a claim leaves its file; the next run takes it over.
  const pid_t child = ::fork();
  if (child == 0) {
    MessageClaim held(claims);
    if (held.Claim("mbox:/m", "k")) ::_exit(0);  // ends without letting go
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The dead run's claim file remains, but it is not counted as held, so the claim can be taken
  // over.
  EXPECT_FALSE(first.HeldElsewhere("mbox:/m", "k"));
  EXPECT_TRUE(first.Claim("mbox:/m", "k"));
}

TEST(SourceProgressTest, KeptMessagesAndUidValidityOutliveTheRun) {
  const TempDir dir;
  Settings config(dir.Path());
  testing::StatusRecorder status;
  testing::RecordingNotifier notifier;
  Investigation investigation(config, status);
  testing::StillClock clock;
  const auto open = [&] {
    return std::make_unique<ContactCache>(dir.Path(), notifier, investigation, clock,
                                          dir.File("Tattlo.db"));
  };
  {
    // The inner scope closes this cache, so the second open must read the records back from
    // Tattlo.db.
    const auto cache = open();
    SourceProgress progress(*cache);
    // A message with no record has the empty string as its fate.
    EXPECT_EQ(progress.Fate("maildir:/m", "1"), "");
    EXPECT_FALSE(progress.UidValidity("imaps://a@h/Junk"));
    progress.Record("maildir:/m", "1", kProgressKept);
    // 4000000000 is above 2147483647, so the read-back checks that it is stored without losing its
    // unsigned value.
    progress.SetUidValidity("imaps://a@h/Junk", 4000000000u);
  }
  const auto cache = open();
  SourceProgress progress(*cache);
  EXPECT_EQ(progress.Fate("maildir:/m", "1"), kProgressKept);
  // Fates are kept per source: the same key under another source has none.
  EXPECT_EQ(progress.Fate("maildir:/other", "1"), "");
  EXPECT_EQ(progress.UidValidity("imaps://a@h/Junk"), 4000000000u);
  // Forget clears the source's record, so its fate reads empty again.
  progress.Forget("maildir:/m");
  EXPECT_EQ(progress.Fate("maildir:/m", "1"), "");
}

}  // namespace
}  // namespace tattlo

// The choices of the mailbox dialog without the dialog: the folders offered with the Junk
// folder first, the messages counted, where the reported ones go, the run's location, and the
// local mailboxes found in a home folder.
#include "bulk/mailbox_form.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "text/errors.h"

namespace tattlo {
namespace {

using testing::TempDir;

// Builds a MailboxFolder in the field order name, delimiter, uses, messages, selectable. The
// defaults give a selectable folder with '/' as its delimiter, no special-use marks and no known
// message count.
MailboxFolder Folder(std::string name, std::vector<std::string> uses = {},
                     std::optional<size_t> messages = {}, char delimiter = '/',
                     bool selectable = true) {
  return {std::move(name), delimiter, std::move(uses), messages, selectable};
}

// Reduces a folder list to its names, so the order JunkFirst gives can be compared as plain
// strings.
std::vector<std::string> Names(const std::vector<MailboxFolder>& folders) {
  std::vector<std::string> names;
  for (const MailboxFolder& f : folders) names.push_back(f.name);
  return names;
}

TEST(MailboxFolders, TheJunkFolderIsOfferedFirst) {
  struct Case {
    const char* what;
    std::vector<MailboxFolder> listed;
    std::vector<std::string> offered;
    std::optional<std::string> junk;
  };
  // Each case pairs the folders as the server lists them with the order JunkFirst must offer and
  // the name JunkFolderName must find. A folder marked "\Junk" wins over one only named Junk, and
  // the lowercase "\junk" of the second case counts too. A Junk node that cannot be selected is
  // not taken, and the listing then keeps its own order.
  const Case cases[] = {
      {"Gmail's, marked",
       {Folder("INBOX"), Folder("[Gmail]", {}, {}, '/', false),
        Folder("[Gmail]/Sent Mail", {"\\Sent"}), Folder("[Gmail]/Spam", {"\\Junk"})},
       {"[Gmail]/Spam", "INBOX", "[Gmail]", "[Gmail]/Sent Mail"},
       "[Gmail]/Spam"},
      {"a marked folder before one only named so",
       {Folder("INBOX.Junk", {}, {}, '.'), Folder("INBOX.Bulk", {"\\junk"}, {}, '.')},
       {"INBOX.Bulk", "INBOX.Junk"},
       "INBOX.Bulk"},
      {"Outlook.com's, by its name",
       {Folder("Inbox"), Folder("Junk Email")},
       {"Junk Email", "Inbox"},
       "Junk Email"},
      {"a flat name without delimiter", {Folder("Spam", {}, {}, '\0')}, {"Spam"}, "Spam"},
      {"no Junk folder at all",
       {Folder("INBOX"), Folder("Archive")},
       {"INBOX", "Archive"},
       std::nullopt},
      {"a Junk node that holds no messages",
       {Folder("Junk", {}, {}, '/', false), Folder("INBOX")},
       {"Junk", "INBOX"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the Junk folder moves to the front; the rest keep the server's order, as the Gmail case
    // shows with INBOX, [Gmail] and Sent Mail.
    EXPECT_EQ(Names(JunkFirst(c.listed)), c.offered);
    EXPECT_EQ(JunkFolderName(c.listed), c.junk);
  }
}

// Gives a Gmail IMAP account and a lister that stands in for the server, so the form is tested
// without a network.
class MailboxFormTest : public ::testing::Test {
 protected:
  // An empty folder means no folder is saved, so after Choose the form takes the Junk folder from
  // the listing.
  MailboxAccount Account(const std::string& folder = "") const {
    MailboxAccount a;
    a.host = "imap.gmail.com";
    a.user = "reporter@gmail.com";
    a.folder = folder;
    return a;
  }
  // Ignores the account and lists INBOX with 40 messages, the unselectable [Gmail] node, and
  // [Gmail]/Spam marked \Junk with 5 messages.
  FolderLister Gmail() const {
    return [](const MailboxAccount&) {
      return std::vector<MailboxFolder>{Folder("INBOX", {}, 40),
                                        Folder("[Gmail]", {}, {}, '/', false),
                                        Folder("[Gmail]/Spam", {"\\Junk"}, 5)};
    };
  }
};

TEST_F(MailboxFormTest, AnImapAccountGivesItsJunkFolderAndWhereReportedMessagesGo) {
  MailboxForm form({Account()}, Gmail());
  // Until an account is chosen, there is nothing to report from.
  EXPECT_FALSE(form.CanReport());
  // Choosing account 0 calls the lister; with no saved folder, the Junk folder becomes the chosen
  // one.
  form.Choose(0);
  EXPECT_EQ(form.Error(), "");
  EXPECT_EQ(Names(form.Folders()), (std::vector<std::string>{"[Gmail]/Spam", "INBOX", "[Gmail]"}));
  EXPECT_EQ(form.Folder(), "[Gmail]/Spam");
  // The count is the chosen folder's listed message count, 5 for [Gmail]/Spam.
  EXPECT_EQ(form.CountText(), "5 messages in [Gmail]/Spam");
  // The default reported folder is the chosen folder's name followed by "/Reported".
  EXPECT_EQ(form.ReportedFolder(), "[Gmail]/Spam/Reported");
  std::optional<SourceLocation> location = form.Location();
  ASSERT_TRUE(location);
  EXPECT_EQ(location->kind, SourceKind::kImap);
  EXPECT_EQ(location->account.host, "imap.gmail.com");
  EXPECT_EQ(location->account.folder, "[Gmail]/Spam");
  EXPECT_EQ(location->account.reported_folder, "[Gmail]/Spam/Reported");
  EXPECT_FALSE(location->account.flag_only);

  // Another folder brings its own default, until the user types one; a node without
  // messages cannot be chosen.
  form.ChooseFolder("INBOX");
  // The default follows the newly chosen folder as long as the user has typed none.
  EXPECT_EQ(form.ReportedFolder(), "INBOX/Reported");
  // [Gmail] is listed as not selectable, so choosing it is ignored and INBOX stays chosen.
  form.ChooseFolder("[Gmail]");
  EXPECT_EQ(form.Folder(), "INBOX");
  // Once typed, the reported folder stops following the chosen folder: after going back to Spam it
  // is still "Reported spam".
  form.SetReportedFolder("Reported spam");
  form.ChooseFolder("[Gmail]/Spam");
  EXPECT_EQ(form.Location()->account.reported_folder, "Reported spam");

  // Flagging only moves nothing.
  form.SetFlagOnly(true);
  // With flagging only, no reported folder applies, and Location carries an empty reported_folder.
  EXPECT_FALSE(form.ReportedFolderApplies());
  EXPECT_TRUE(form.Location()->account.flag_only);
  EXPECT_EQ(form.Location()->account.reported_folder, "");
}

TEST_F(MailboxFormTest, WhatTheServerCannotGiveIsSaidAndNothingCanBeReported) {
  struct Case {
    const char* what;
    FolderLister lister;
    std::string folder;
    std::string error;
  };
  // Each case must end with an error and no reporting. A lister that throws has its TattloError
  // text passed through unchanged, an empty listing gives kTextNoFolders, an empty FolderLister
  // gives kTextNoLister, and a saved folder the server does not list is named in the error.
  const Case cases[] = {
      {"the login refused",
       [](const MailboxAccount&) -> std::vector<MailboxFolder> {
         throw TattloError(
             "imap.gmail.com, port 993, refused the login: NO [ALERT] Application-specific "
             "password required");
       },
       "",
       "imap.gmail.com, port 993, refused the login: NO [ALERT] Application-specific password "
       "required"},
      {"no folders", [](const MailboxAccount&) { return std::vector<MailboxFolder>{}; }, "",
       kTextNoFolders},
      {"no IMAP client", {}, "", kTextNoLister},
      {"the account's folder is gone", Gmail(), "Quarantine",
       "The server has no folder \"Quarantine\": choose one."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MailboxForm form({Account(c.folder)}, c.lister);
    form.Choose(0);
    EXPECT_EQ(form.Error(), c.error);
    EXPECT_FALSE(form.CanReport());
  }
  // The missing folder's complaint goes once another is chosen.
  MailboxForm form({Account("Quarantine")}, Gmail());
  form.Choose(0);
  // Choosing a folder the server lists clears the complaint about the missing one and makes
  // reporting possible.
  form.ChooseFolder("INBOX");
  EXPECT_EQ(form.Error(), "");
  EXPECT_TRUE(form.CanReport());
}

TEST_F(MailboxFormTest, LocalMailboxesAreCountedAndAnMboxIsNeverChanged) {
  TempDir dir;
  for (const char* sub : {"Junk", "Junk/cur", "Junk/new", "Junk/tmp"}) dir.MakeDir(sub);
  // Only cur/ and new/ count, so the file in tmp/ and the dot file leave 2 messages.
  dir.Write("Junk/cur/1.host:2,S", "Subject: a\n\nx\n");
  dir.Write("Junk/new/2.host", "Subject: b\n\nx\n");
  dir.Write("Junk/tmp/3.host", "Subject: being delivered\n\nx\n");
  dir.Write("Junk/cur/.hidden", "");
  // As mutt writes it (mboxrd): a quoted "From " in a body, and a line "From:" that is a
  // header, not a separator.
  dir.Write("spam.mbox",
            "From a@example.org Mon Jan  1 00:00:00 2024\nFrom: a@example.org\n\n"
            ">From the desk\nFromage\n\n"
            "From b@example.org Mon Jan  1 00:00:01 2024\nSubject: b\n\nbody\n"
            "From c@example.org Mon Jan  1 00:00:02 2024\nSubject: c\n\nbody");
  dir.MakeDir("plain");
  // Has no saved accounts and no lister, yet still accepts local paths.
  MailboxForm form({}, {});
  form.ChoosePath(dir.File("Junk"));
  EXPECT_EQ(form.CountText(), "2 messages");
  // For a Maildir the default reported folder is ".Reported", a Maildir++ subfolder name.
  EXPECT_EQ(form.ReportedFolder(), ".Reported");
  EXPECT_TRUE(form.ReportedFolderApplies());
  ASSERT_TRUE(form.Location());
  EXPECT_EQ(form.Location()->kind, SourceKind::kMaildir);
  EXPECT_EQ(form.Location()->path, dir.File("Junk"));
  EXPECT_EQ(form.Location()->account.reported_folder, ".Reported");

  form.ChoosePath(dir.File("spam.mbox"));
  // Three messages: "From:" has a colon and no space, ">From" is quoted, and "Fromage" lacks the
  // space, so only the three envelope lines separate messages.
  EXPECT_EQ(form.CountText(), "3 messages");
  // An mbox is never written, so no reported folder applies to it.
  EXPECT_FALSE(form.ReportedFolderApplies());
  ASSERT_TRUE(form.Location());
  EXPECT_EQ(form.Location()->kind, SourceKind::kMbox);
  EXPECT_EQ(form.Location()->path, dir.File("spam.mbox"));
  // Each path chosen is added to the form's mailboxes, here the Maildir and the mbox; choosing the
  // same path again adds no entry.
  ASSERT_EQ(form.Mailboxes().size(), 2u);
  form.ChoosePath(dir.File("spam.mbox"));  // chosen again, not listed twice
  EXPECT_EQ(form.Mailboxes().size(), 2u);

  form.ChoosePath(dir.File("plain"));
  // A bare folder is neither a Maildir nor an mbox; the error is its path followed by
  // kTextNotAMailbox.
  EXPECT_EQ(form.Error(), dir.File("plain") + kTextNotAMailbox);
  EXPECT_FALSE(form.CanReport());
}

// The mailboxes the common mail programs keep are offered, once, after the saved ones.
TEST(LocalMailboxes, TheMailProgramsMailboxesOfAHomeAreOffered) {
  // The top Maildir has no cur/ or new/ of its own, so only its .Junk subfolder should be found;
  // the empty evolution folder adds nothing.
  TempDir home;
  for (const char* sub : {"Maildir", "Maildir/.Junk", "Maildir/.Junk/cur", "Maildir/.Junk/new",
                          ".thunderbird", ".thunderbird/x1.default", ".thunderbird/x1.default/Mail",
                          ".thunderbird/x1.default/Mail/Local Folders", "mail", ".local",
                          ".local/share", ".local/share/evolution"}) {
    home.MakeDir(sub);
  }
  home.Write(".thunderbird/x1.default/Mail/Local Folders/Junk", "");
  home.Write("mail/spam", "");
  const std::string h = home.Path();
  // Paths are joined by plain concatenation, so h ends with a separator. The expected order is the
  // Maildir, then mail/, then the Thunderbird profile.
  EXPECT_EQ(FindLocalMailboxes(h),
            (std::vector<std::string>{h + "Maildir/.Junk", h + "mail/spam",
                                      h + ".thunderbird/x1.default/Mail/Local Folders/Junk"}));
  MailboxAccount saved;
  saved.kind = MailboxKind::kMbox;
  saved.name = "mutt";
  saved.path = h + "mail/spam";
  // Saved mailboxes come first. mail/spam is already saved as "mutt", so it is not offered twice,
  // which leaves 3: the saved mbox, the .Junk Maildir and the Thunderbird Junk mbox.
  const std::vector<MailboxAccount> offered = OfferedMailboxes({saved}, h);
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0].name, "mutt");
  EXPECT_EQ(offered[1].kind, MailboxKind::kMaildir);
  EXPECT_EQ(offered[2].kind, MailboxKind::kMbox);
  // An empty home gives no mailboxes.
  EXPECT_TRUE(FindLocalMailboxes("").empty());
}

}  // namespace
}  // namespace tattlo

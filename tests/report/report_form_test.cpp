/*
 * Tests the report form against a fake view and a recording notifier. Each test builds temporary
 * program, current and per-user folders and writes the files the form reads. It then creates a
 * session and a form, calls Show, TemplateChanged, RememberRecipients, BrowseFile or Shutdown, and
 * checks the view's fields, the notifier's boxes and the files written. For each test's lifetime,
 * XDG_CONFIG_HOME points at the empty user folder and the working directory at the current folder,
 * so settings and template lookups stay inside the temporary folders. One test checks macro
 * expansion on its own.
 */
#include "report/report_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/mail_handover.h"
#include "report/report_request.h"
#include "report/report_session.h"
#include "support/fake_report_view.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::FakeReportView;
using testing::RecordingNotifier;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::TempDir;

// A program folder, a separate current directory and an empty per-user base.
class ReportFormTest : public ::testing::Test {
 protected:
  // The form is built on *session_, so the old form is dropped first; replacing the session while
  // that form still lives would leave it with a destroyed session.
  ReportForm& Create() {
    form_.reset();
    session_ =
        std::make_unique<ReportSession>(program_.Path(), SessionPorts{notifier_, view_, view_});
    form_ = std::make_unique<ReportForm>(*session_, view_, notifier_, view_);
    return *form_;
  }

  // The folders are declared before xdg_ and cd_, so the environment and working directory are set
  // after the folders exist and restored before they are removed.
  TempDir program_;
  TempDir current_;
  TempDir user_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedCurrentDir cd_{current_.Path()};
  FakeReportView view_;
  RecordingNotifier notifier_;
  // session_ comes before form_, so on teardown the form is destroyed before the session it was
  // built on.
  std::unique_ptr<ReportSession> session_;
  std::unique_ptr<ReportForm> form_;
};

TEST_F(ReportFormTest, CreationMakesTheUnprocessableFolder) {
  Create();
  EXPECT_TRUE(DirectoryExists(program_.File("UnProcessableSpam")));
  EXPECT_FALSE(DirectoryExists(current_.File("UnProcessableSpam")));
}

TEST_F(ReportFormTest, StartUpGoesOnWhenTheFolderCannotBeMade) {
  // A file in the way stands for a program folder the user cannot write to.
  program_.Write("UnProcessableSpam", "");
  // Even with a file where the folder should be, creation and Show still fill the subject and
  // raise no box.
  ReportForm& form = Create();
  form.Show();
  EXPECT_EQ(view_.subject, "Virus report");
  EXPECT_TRUE(notifier_.boxes.empty());
}

TEST_F(ReportFormTest, ShowListsTemplatesOfTheCurrentDirectoryAndTheProgramFolder) {
  // Only names ending in Report.txt are listed, so notes.txt, SentTo.txt and Tattlo.ini stay out;
  // names from both folders are merged into one list sorted by name.
  current_.Write("VirusReport.txt", "v");
  current_.Write("SpamReport.txt", "s");
  current_.Write("notes.txt", "n");
  program_.Write("OnlyHereReport.txt", "p");
  program_.Write("SentTo.txt", "a@x.org,b@y.org\r\nc@z.org\r\n");
  program_.Write("Tattlo.ini",
                 "[MailOptions]\nCC=cc@me.org\nBCC=bcc@me.org\n"
                 "[VirusReport.txt]\nDefaultSubject=Virus from %IP%\n");
  // Stale values show that Show empties the recipients, message and attachment fields.
  view_.recipients = "old";
  view_.message = "old";
  view_.attachment = "old";

  ReportForm& form = Create();
  form.Show();
  // The program folder's templates too: a report is written from there.
  EXPECT_EQ(view_.templates, (Lines{"OnlyHereReport.txt", "SpamReport.txt", "VirusReport.txt"}));
  // Index 2 is VirusReport.txt, and its section's DefaultSubject fills the subject below.
  EXPECT_EQ(view_.selected, 2);
  // An older list's whole field texts are read as their addresses.
  EXPECT_EQ(view_.sent_to, (Lines{"a@x.org", "b@y.org", "c@z.org"}));
  EXPECT_EQ(view_.subject, "Virus from %IP%");
  EXPECT_EQ(view_.cc, "cc@me.org");
  EXPECT_EQ(view_.bcc, "bcc@me.org");
  EXPECT_EQ(view_.recipients, "");
  EXPECT_EQ(view_.message, "");
  EXPECT_EQ(view_.attachment, "");
  EXPECT_EQ(form.FileDialogFolder(), "");
}

TEST_F(ReportFormTest, SelectionIgnoresCaseAndMayBeNone) {
  user_.MakeDir("Tattlo");
  // The per-user DefaultFile differs in case from the file on disk yet still selects index 0.
  user_.Write("Tattlo/Tattlo.ini", "[MailOptions]\nDefaultFile=spamreport.TXT\n");
  current_.Write("SpamReport.txt", "s");
  Create().Show();
  EXPECT_EQ(view_.selected, 0);

  // A second form whose current directory is empty, and whose program folder holds no templates,
  // shows an empty list with no selection.
  FakeReportView empty_view;
  TempDir empty_dir;
  ScopedCurrentDir cd(empty_dir.Path());
  ReportSession session(program_.Path(), SessionPorts{notifier_, empty_view, empty_view});
  ReportForm other(session, empty_view, notifier_, empty_view);
  other.Show();
  EXPECT_TRUE(empty_view.templates.empty());
  EXPECT_EQ(empty_view.selected, -1);
}

TEST_F(ReportFormTest, PickingATemplateReplacesTheEditedFields) {
  current_.Write("VirusReport.txt", "v");
  current_.Write("AbuseReport.txt", "a");
  program_.Write(
      "Tattlo.ini",
      "[MailOptions]\nCC=cc@me.org\n[AbuseReport.txt]\nDefaultSubject=Abuse from %IP%\n");
  ReportForm& form = Create();
  form.Show();
  view_.subject = "my own subject";
  view_.cc = "edited";
  view_.bcc = "edited";
  view_.selected = 0;  // AbuseReport.txt
  form.TemplateChanged();
  // Picking a template stores its name as the default file.
  EXPECT_EQ(form.Config().Mail.DefaultFile, "AbuseReport.txt");
  EXPECT_EQ(view_.subject, "Abuse from %IP%");
  EXPECT_EQ(view_.cc, "cc@me.org");
  // CC and BCC are read from [MailOptions] again: CC comes back, and BCC, having no value there,
  // is emptied.
  EXPECT_EQ(view_.bcc, "");

  view_.selected = -1;  // no selection changes nothing
  view_.subject = "kept";
  form.TemplateChanged();
  EXPECT_EQ(view_.subject, "kept");
}

// The sent-to list holds single addresses, each once; new ones go to the top.
TEST_F(ReportFormTest, LeavingTheRecipientsFieldRemembersItsAddresses) {
  ReportForm& form = Create();
  view_.sent_to = {"a@x.org", "b@y.org"};
  // The steps run in order on the same list, so each expected list builds on the one before.
  struct Step {
    std::string typed;
    Lines after;
  } steps[] = {
      {"b@y.org", {"a@x.org", "b@y.org"}},                      // listed: stays where it is
      {"", {"a@x.org", "b@y.org"}},                             // empty
      {"new@z.org", {"new@z.org", "a@x.org", "b@y.org"}},       // new, at the top
      {"B@Y.ORG", {"new@z.org", "a@x.org", "b@y.org"}},         // listed in another case
      {"a@x", {"new@z.org", "a@x.org", "b@y.org"}},             // not a whole address
      {"Desk <c@w.org>; d@w.org, no-address, a@x.org",          // addresses only
       {"c@w.org", "d@w.org", "new@z.org", "a@x.org", "b@y.org"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.typed);
    view_.recipients = step.typed;
    form.RememberRecipients();
    EXPECT_EQ(view_.sent_to, step.after);
  }
}

TEST(ReportRequestTest, ExpandMacros) {
  // Macro names match in any case, and an empty IP expands to "unknown".
  EXPECT_EQ(ExpandMacros("Spam from %ip% (%IP%) %Ip%", ""), "Spam from unknown (unknown) unknown");
  EXPECT_EQ(ExpandMacros("Spam from %ip% (%IP%)", "10.1.2.3"), "Spam from 10.1.2.3 (10.1.2.3)");
  // A macro without its closing '%' is left as typed.
  EXPECT_EQ(ExpandMacros("%IP", "10.1.2.3"), "%IP");
  EXPECT_EQ(ExpandMacros("", "10.1.2.3"), "");
}

TEST_F(ReportFormTest, BrowseFile) {
  ReportForm& form = Create();
  form.Show();
  program_.Write("virus.zip", "PK");
  // The queued answers are, in order: an existing file, a missing one, then nullopt for a
  // cancelled dialog.
  notifier_.files = {program_.File("virus.zip"), program_.File("gone.zip"), std::nullopt};
  form.BrowseFile();
  EXPECT_EQ(view_.attachment, program_.File("virus.zip"));
  // A missing file keeps the earlier attachment and raises exactly one box.
  form.BrowseFile();
  EXPECT_EQ(view_.attachment, program_.File("virus.zip"));
  ASSERT_EQ(notifier_.boxes.size(), 1u);
  EXPECT_EQ(notifier_.boxes[0].text, program_.File("gone.zip") + " does not exist.");
  form.BrowseFile();  // cancelled
  EXPECT_EQ(view_.attachment, program_.File("virus.zip"));
  // No folder is proposed: the dialog opens where the user last was, not in the program folder.
  EXPECT_EQ(notifier_.asked.front(), "");
}

TEST_F(ReportFormTest, ShutdownWritesTheSentToListThenTheUserSettings) {
  ReportForm& form = Create();
  form.Show();
  // Entries are written as they stand, one holding a comma included, each ended with CRLF.
  view_.sent_to = {"x@y.org", "a@b.org,c@d.org"};
  form.Config().LastBulkReportPath = "/spam/";
  EXPECT_TRUE(form.Shutdown());
  EXPECT_EQ(program_.Read("SentTo.txt"), "x@y.org\r\na@b.org,c@d.org\r\n");
  EXPECT_TRUE(FileExists(user_.File("Tattlo/Tattlo.ini")));
  EXPECT_TRUE(notifier_.boxes.empty());
  EXPECT_TRUE(form.Shutdown());  // once only
}

TEST_F(ReportFormTest, AFailedSentToListSkipsTheUserSettings) {
  program_.MakeDir("SentTo.txt");  // cannot be written over
  ReportForm& form = Create();
  form.Show();
  view_.sent_to = {"x@y.org"};
  // A failed sent-to write makes Shutdown return false, shows the path in a box, and leaves the
  // per-user settings unwritten.
  EXPECT_FALSE(form.Shutdown());
  ASSERT_EQ(notifier_.boxes.size(), 1u);
  EXPECT_EQ(notifier_.boxes[0].text, "Cannot open file " + program_.File("SentTo.txt"));
  EXPECT_FALSE(FileExists(user_.File("Tattlo/Tattlo.ini")));
}

// With UseMAPI on the window looks for the mail program when it shows and when it closes.
// Without a mail program the show step ends; the close must not cost the sent-to list and
// the per-user settings.
TEST_F(ReportFormTest, MailProgramCheckedAtShowAndClose) {
  current_.Write("VirusReport.txt", "v");
  struct Case {
    const char* name;
    bool use_mapi;
    bool available;
  };
  for (const Case& c : {Case{"off", false, false}, Case{"on, available", true, true},
                        Case{"on, unavailable", true, false}}) {
    SCOPED_TRACE(c.name);
    notifier_.boxes.clear();
    TempDir handover;
    // A script exiting 0 stands in for the mail program; the unavailable case names a path that
    // does not exist.
    handover.Write("handover", "#!/bin/sh\nexit 0\n");
    ::chmod(handover.File("handover").c_str(), 0755);
    ScopedEnv program(kHandoverVariable,
                      handover.File(c.available ? "handover" : "no-such-program"));
    program_.Write("Tattlo.ini",
                   std::string("[MailOptions]\nUseMAPI=") + (c.use_mapi ? "1" : "0") + "\n");
    ::unlink(program_.File("SentTo.txt").c_str());
    MailHandover email;
    ReportForm& form = Create();
    form.SetMailHandover(&email);
    view_.templates.clear();
    if (c.use_mapi && !c.available) {
      EXPECT_THROW(form.Show(), EHandoverUnavailable);
      EXPECT_TRUE(view_.templates.empty());  // the rest of the show step is left out
    } else {
      form.Show();
      EXPECT_EQ(view_.templates, Lines{"VirusReport.txt"});
    }
    view_.sent_to = {"x@y.org"};
    // Shutdown returns false only with UseMAPI on and no mail program, yet the sent-to list is
    // still written in that case.
    EXPECT_EQ(form.Shutdown(), c.available || !c.use_mapi);
    EXPECT_EQ(program_.Read("SentTo.txt"), "x@y.org\r\n");
    if (c.use_mapi && !c.available) {
      ASSERT_EQ(notifier_.boxes.size(), 1u);
      EXPECT_EQ(notifier_.boxes[0].text, "MAPI services are not available on this system");
    } else {
      EXPECT_TRUE(notifier_.boxes.empty());
    }
    // The form was given &email, so it is destroyed before email goes out of scope at the end of
    // the iteration.
    form_.reset();
  }
}

}  // namespace
}  // namespace tattlo

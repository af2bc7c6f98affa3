// The report form's message files and recipient completion, without the window.
#include <gtest/gtest.h>

#include "report/message_file.h"
#include "report/report_form.h"
#include "report/report_session.h"
#include "support/fake_report_view.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::FakeReportView;
using testing::RecordingNotifier;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::TempDir;

// Each test gets fresh folders for the program, the current directory, the user's config and the
// saved messages, so no test sees another's files or the real user's config; the form and session
// are declared after the view and notifier they are built from, so they are destroyed before them.
class MessageOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view serves as two of the session's ports, so the same fake records what both report.
    session_ =
        std::make_unique<ReportSession>(program_.Path(), SessionPorts{notifier_, view_, view_});
    form_ = std::make_unique<ReportForm>(*session_, view_, notifier_, view_);
  }

  TempDir program_;
  TempDir current_;
  TempDir user_;
  TempDir messages_;
  // Members start in declaration order, so user_ and current_ already exist when these point the
  // environment and the current directory at them.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedCurrentDir cd_{current_.Path()};
  FakeReportView view_;
  RecordingNotifier notifier_;
  std::unique_ptr<ReportSession> session_;
  std::unique_ptr<ReportForm> form_;
};

TEST_F(MessageOpenTest, OpenMessageLoadsTheChosenFileAndStartsNextTimeInItsFolder) {
  messages_.Write("spam.eml", "Received: from x\r\n\r\nbuy\r\n");
  view_.message = "pasted before";
  // The fake dialog answers its prompts in order: first the file, then nullopt, which acts as a
  // cancelled dialog for the second OpenMessage.
  notifier_.files = {messages_.File("spam.eml"), std::nullopt};
  form_->OpenMessage();
  EXPECT_EQ(view_.message, "Received: from x\n\nbuy\n");
  EXPECT_EQ(view_.status, "Message loaded from " + messages_.File("spam.eml"));

  form_->OpenMessage();  // cancelled: nothing changes
  EXPECT_EQ(view_.message, "Received: from x\n\nbuy\n");
  ASSERT_EQ(notifier_.asked.size(), 2u);
  // The second prompt starts in the folder of the file loaded by the first.
  EXPECT_EQ(notifier_.asked[1], messages_.Path());
}

TEST_F(MessageOpenTest, AFileThatIsNoMessageChangesNothing) {
  // NUL bytes make this a refused file, so the form must throw before it touches the message or
  // the status line.
  messages_.Write("picture.eml", std::string("GIF89a\0\0", 8));
  view_.message = "the message being worked on";
  view_.status = "Found 1 complaint address for 91.215.85.77";
  notifier_.files = {messages_.File("picture.eml")};
  EXPECT_THROW(form_->OpenMessage(), EMessageFileError);
  EXPECT_EQ(view_.message, "the message being worked on");
  EXPECT_EQ(view_.status, "Found 1 complaint address for 91.215.85.77");
}

TEST_F(MessageOpenTest, CompletionLeavesOutWhatEitherExclusionListHolds) {
  view_.sent_to = {"abuse@isp.example", "spam@Bulk.example, noc@bulk.example",
                   "Desk <desk@x.org>", "hostmaster@ripe.example",
                   "no address at all", "report@ok.example"};
  const struct {
    const char* blacklist;
    const char* blocklist;
    Lines offered;
  } cases[] = {
      {"", "", view_.sent_to},
      // One listed address takes its whole item out, whatever its letter case.
      {"NOC@bulk.example\r\n",
       "",
       {"abuse@isp.example", "Desk <desk@x.org>", "hostmaster@ripe.example", "no address at all",
        "report@ok.example"}},
      {"",
       "desk@x.org\r\nabuse@isp.example\r\n",
       {"spam@Bulk.example, noc@bulk.example", "hostmaster@ripe.example", "no address at all",
        "report@ok.example"}},
      // As when finding addresses, an address that is part of an entry is excluded.
      {"old-hostmaster@ripe.example\r\n",
       "",
       {"abuse@isp.example", "spam@Bulk.example, noc@bulk.example", "Desk <desk@x.org>",
        "no address at all", "report@ok.example"}},
  };
  // Both lists are rewritten on every pass, so one case's entries never carry into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.blacklist) + "|" + c.blocklist);
    program_.Write("EmailBlacklist.txt", c.blacklist);
    program_.Write("EmailBlocklist.txt", c.blocklist);
    EXPECT_EQ(form_->CompletionItems(), c.offered);
  }
  ::unlink(program_.File("EmailBlacklist.txt").c_str());  // a missing list holds nothing
  ::unlink(program_.File("EmailBlocklist.txt").c_str());
  // With both list files gone, every sent-to item is offered again, as in the first case.
  EXPECT_EQ(form_->CompletionItems(), view_.sent_to);
}

}  // namespace
}  // namespace tattlo

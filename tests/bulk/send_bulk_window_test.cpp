// The send and bulk commands run as the user runs them: Ctrl+S and Ctrl+B in the real
// window, the folder picker answered like a person would, a real SMTP server on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <algorithm>
#include <vector>

#include "contacts/clock.h"
#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"
#include "net/anti_freeze.h"
#include "net/socket_stack.h"
#include "qt/folder_picker.h"
#include "bulk/bulk_report.h"
#include "bulk/kept_messages.h"
#include "report/message_file.h"
#include "support/aiosmtpd_peer.h"
#include "support/desktop_fixture.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::AnswerNextDialog;
using testing::Find;
using testing::TempDir;

class SendBulkWindowTest : public testing::DesktopFixture {
 protected:
  // The desktop with its registries at 127.9.41.x and the SMTP server at 127.9.42.1.
  bool Start() {
    server_ = std::make_unique<AiosmtpdServer>("127.9.42.1", 25);
    if (!server_->Running()) return false;
    program_.Write("VirusReport.txt", "Dear abuse desk,\r\nthe relay %IP% sent this:\r\n");
    current_.Write("VirusReport.txt", "");
    StartDesktop(41,
                 "[MailOptions]\nHostAddress=127.9.42.1\n"
                 "DefaultFromEMailAddress=reporter@example.org\nDefaultFromName=Abuse Reporter\n");
    return registries_ != nullptr;
  }
  std::string Info() {
    return Find<QPlainTextEdit>(window_.get(), "DisplayMemo")->toPlainText().toStdString();
  }

  std::unique_ptr<AiosmtpdServer> server_;
};

TEST_F(SendBulkWindowTest, CtrlSSendsTheFoundReportAndLogsIt) {
  if (!Start()) GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  Find<QPlainTextEdit>(window_.get(), "Memo1")
      ->setPlainText(QString::fromStdString(Fixture("relay/isp-chain.eml")));
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_EQ(Find<QComboBox>(window_.get(), "edtEMail")->currentText(), "abuse@bulk.example");
  Find<QLineEdit>(window_.get(), "edtSubj")->setText("Abuse from %IP%");

  QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(window_->Sender().LastOutcome(), SendOutcome::kAccepted);
  // The server offers no STARTTLS: the report goes all the same, and the window says so.
  EXPECT_EQ(Info(),
            "Connecting to 127.9.42.1.\nConnected.\nEncoding text\nSent without encryption: "
            "the SMTP server 127.9.42.1 does not offer STARTTLS.\nDisconnecting.\nDisconnected.\n"
            "Report sent to abuse@bulk.example (250 Message accepted for delivery)");
  const auto messages = server_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcpt_to, std::vector<std::string>{"abuse@bulk.example"});
  const testing::ReadBack back = testing::ReadBackMessage(messages[0].path);
  EXPECT_EQ(back.headers.at("Subject"), std::string("Abuse from ") + kRelay);
  EXPECT_EQ(
      back.body.rfind(
          std::string("Dear abuse desk,\nthe relay ") + kRelay + " sent this:\nReturn-Path:", 0),
      0u);
  EXPECT_NE(testing::ReadFile(program_.File("TLMail.log")).find("abuse@bulk.example"),
            std::string::npos);

  // The toolbar button runs the same command: a blank recipients field sends nothing.
  Find<QComboBox>(window_.get(), "edtEMail")->setEditText("  ");
  AnswerNextDialog([](QWidget* dialog) { qobject_cast<QMessageBox*>(dialog)->accept(); });
  Trigger(window_.get(), "tbSendReport");
  EXPECT_EQ(window_->Sender().LastOutcome(), SendOutcome::kBlankRecipients);
  EXPECT_EQ(server_->Messages().size(), 1u);
}

// A recipients field that is not addresses: a box names the text before any traffic, and
// nothing reaches the server.
TEST_F(SendBulkWindowTest, ARecipientThatIsNoAddressIsNamedBeforeSending) {
  if (!Start()) GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  Find<QPlainTextEdit>(window_.get(), "Memo1")
      ->setPlainText(QString::fromStdString(Fixture("relay/isp-chain.eml")));
  Find<QComboBox>(window_.get(), "edtEMail")->setEditText("abuse@one.example junk");
  std::string shown;
  AnswerNextDialog([&shown](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    shown = box->text().toStdString();
    box->accept();
  });
  QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
  const std::string kept = window_->Sender().LastKeptFile();
  EXPECT_EQ(shown,
            "Not sent: \"junk\" is not an e-mail address.\nThe message is kept in " + kept + ".");
  EXPECT_EQ(Info(), "Not sent: \"junk\" is not an e-mail address; the message is kept in " + kept);
  EXPECT_TRUE(server_->Messages().empty());
}

TEST_F(SendBulkWindowTest, CtrlBReportsAFolderChosenInThePicker) {
  if (!Start()) GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  TempDir folder;
  for (const char* name : {"a.eml", "b.eml", "c.eml"}) {
    folder.Write(name, Fixture("relay/isp-chain.eml"));
  }
  folder.Write("no-relay.eml", "Subject: no relay\r\n\r\nbody");
  window_->Form().Config().LastBulkReportPath = folder.Path();  // ends in a separator

  std::string preselected;
  AnswerNextDialog([&](QWidget* dialog) {
    auto* picker = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(picker, nullptr);
    preselected = picker->directory().absolutePath().toStdString();
    static_cast<QDialog*>(picker)->accept();
  });
  std::vector<std::pair<int, int>> progress;
  auto* bar = Find<QProgressBar>(window_.get(), "BulkProgress");
  QObject::connect(bar, &QProgressBar::valueChanged,
                   [&](int value) { progress.emplace_back(value, bar->maximum()); });
  QTest::keyClick(window_.get(), Qt::Key_B, Qt::ControlModifier);

  EXPECT_EQ(preselected, PreselectedFolder(folder.Path()));
  // Not every message was sent, so the final status line counts them.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return window_->StatusText() == "Finished bulk reporting: 3 sent, 1 kept in " +
                                            window_->Form().Config().AppPath +
                                            "UnProcessableSpam/, 0 skipped, 0 left.";
      },
      30000))
      << window_->StatusText();
  EXPECT_EQ(server_->Messages().size(), 3u);
  EXPECT_TRUE(FindFiles(folder.Path(), "*.*").empty());
  EXPECT_EQ(
      FindFiles(window_->Form().Config().AppPath + "UnProcessableSpam/", kKeptFileMask).size(), 1u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }));  // hidden once the run is over
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(4, 4));
  EXPECT_FALSE(window_->Bulk().Active());
}

// A folder as a person keeps it: a picture, a note, an empty and a huge file beside the
// messages. Those are skipped, left as they were and named; a message the server refuses
// is kept as its file was, and the last line says where. While the run waits on the
// network, the status line names the file in hand or shows the search's own progress.
TEST_F(SendBulkWindowTest, CtrlBLeavesFilesThatAreNoMessagesAndKeepsTheRefusedOneWhole) {
  if (!Start()) GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  // The refused message's relay, cached with a mailbox the server does not have.
  const std::string refused_relay = "185.234.218.77";
  contact_cache_->IsCached(refused_relay);  // makes the tables
  {
    SqliteDb db(current_.File(kCacheFileName), SqliteDb::Mode::kReadWriteCreate);
    SqliteStatement insert = db.Prepare("INSERT INTO IPList VALUES (?1, ?2, ?3, '', ?3, 0)");
    insert.Bind(1, refused_relay)
        .Bind(2, "unknown@refusing.example")
        .Bind(3, DateText(SystemClock().Now().date));
    insert.Run();
  }
  std::string refused = Fixture("relay/isp-chain.eml");  // CR LF line ends
  refused.replace(refused.find(kRelay), std::string(kRelay).size(), refused_relay);
  static const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01";
  const std::string png(kPng, sizeof kPng - 1);
  TempDir folder;
  folder.Write("a.eml", Fixture("relay/isp-chain.eml"));
  folder.Write("refused.eml", refused);
  folder.Write("picture.png", png);
  folder.Write("notes.txt", "milk\r\nbread\r\n");
  folder.Write("empty.eml", "");
  folder.Write("huge.eml", "");
  ASSERT_EQ(::truncate(folder.File("huge.eml").c_str(), kMessageFileLimit + 1), 0);
  window_->Form().Config().LastBulkReportPath = folder.Path();

  std::string refusal_box;
  AnswerNextDialog([&](QWidget* picker) {
    static_cast<QDialog*>(picker)->accept();
    AnswerNextDialog([&](QWidget* dialog) {
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        refusal_box = box->text().toStdString();
        box->accept();
      }
    });
  });
  std::vector<std::string> shown;  // the status line at each wait on the network
  AntiFreeze::SetDispatcher([&](PumpAmount) {
    shown.push_back(window_->StatusText());
    DispatchPendingEvents();
  });
  QTest::keyClick(window_.get(), Qt::Key_B, Qt::ControlModifier);
  const std::string kept_folder = window_->Form().Config().AppPath + "UnProcessableSpam/";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return window_->StatusText().starts_with("Finished bulk reporting: "); }, 30000))
      << window_->StatusText();
  AntiFreeze::SetDispatcher([](PumpAmount) { DispatchPendingEvents(); });  // as it was
  const std::string last = window_->StatusText();
  EXPECT_TRUE(last.starts_with("Finished bulk reporting: 1 sent, 1 kept in " + kept_folder +
                               ", 4 skipped ("))
      << last;
  for (const char* named : {"picture.png: NUL bytes, not text", "notes.txt: no header block",
                            "empty.eml: empty", "huge.eml: larger than 50 MB"}) {
    EXPECT_NE(last.find(named), std::string::npos) << named;
  }
  EXPECT_FALSE(refusal_box.empty()) << "the refused send was not said";
  const auto shows = [&](const std::string& start, const std::string& part) {
    return std::any_of(shown.begin(), shown.end(), [&](const std::string& text) {
      return text.starts_with(start) && text.find(part) != std::string::npos;
    });
  };
  EXPECT_TRUE(shows("Asking ", std::string(" about ") + kRelay)) << "the search's progress";
  EXPECT_TRUE(shows("Reporting ", " of 6: a.eml: ")) << "the file in hand, while it is sent";
  EXPECT_TRUE(shows("Reporting ", " of 6: refused.eml: ")) << "the file in hand, while it is sent";
  EXPECT_EQ(server_->Messages().size(), 1u);

  EXPECT_EQ(FindFiles(folder.Path(), "*.*"),
            (Lines{"empty.eml", "huge.eml", "notes.txt", "picture.png"}));
  EXPECT_EQ(folder.Read("picture.png"), png);
  EXPECT_EQ(folder.Read("notes.txt"), "milk\r\nbread\r\n");
  const Lines kept = FindFiles(kept_folder, kKeptFileMask);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].ends_with("-refused.eml")) << kept[0];
  EXPECT_EQ(testing::ReadFile(kept_folder + kept[0]), refused);
}

// A name server that never answers, as on a computer without network.
int NoNameServer(const char*, const char*, const addrinfo*, addrinfo**) { return EAI_AGAIN; }
int NoReverseName(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) {
  return EAI_AGAIN;
}

// Ctrl+B on a computer without network: no message leaves the folder, the lookup's error is
// said once, the run stops after three messages in a row, and the E-Mails field is not
// blamed.
TEST_F(SendBulkWindowTest, CtrlBWithoutNetworkLeavesTheMessagesInTheFolder) {
  if (!Start()) GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  Settings& config = window_->Session().Config();
  for (std::string* host :
       {&config.DefaultWhoisHost, &config.RipeWhoisHost, &config.AbuseWhoisHost}) {
    *host = "whois.arin.net";
  }
  SocketStack::SetResolverCalls({NoNameServer, NoReverseName});
  TempDir folder;
  for (const char* name : {"a.eml", "b.eml", "c.eml", "d.eml"}) {
    folder.Write(name, Fixture("relay/isp-chain.eml"));
  }
  window_->Form().Config().LastBulkReportPath = folder.Path();
  AnswerNextDialog([](QWidget* picker) { static_cast<QDialog*>(picker)->accept(); });
  QTest::keyClick(window_.get(), Qt::Key_B, Qt::ControlModifier);
  const bool stopped =
      QTest::qWaitFor([&] { return window_->StatusText().starts_with(kTextBulkStopped); }, 30000);
  SocketStack::SetResolverCalls({});
  ASSERT_TRUE(stopped) << window_->StatusText();
  EXPECT_TRUE(window_->StatusText().ends_with(
      ": 0 sent, 0 kept, 0 skipped, 4 left (3 for registries that could not be asked)."))
      << window_->StatusText();
  EXPECT_EQ(FindFiles(folder.Path(), "*.eml").size(), 4u);
  EXPECT_TRUE(server_->Messages().empty());
  const Lines info = SplitLines(Info());
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back(), kTextRegistriesUnreachable);
  const auto not_looked_up = std::count_if(info.begin(), info.end(), [](const std::string& line) {
    return line.starts_with(kTextNotLookedUp);
  });
  EXPECT_EQ(not_looked_up, 1) << Info();
  EXPECT_EQ(Info().find("E-Mails field"), std::string::npos) << Info();
}

// Nothing listens at the SMTP server: the run stops at the first report, and every message
// stays in the folder, none set aside as if the server had refused it.
TEST_F(SendBulkWindowTest, CtrlBStopsWhenTheSmtpServerCannotBeReached) {
  if (!Start()) GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  window_->Session().Config().Mail.HostAddress = "127.9.42.9";
  TempDir folder;
  for (const char* name : {"a.eml", "b.eml", "c.eml"}) {
    folder.Write(name, Fixture("relay/isp-chain.eml") + name + "\r\n");
  }
  window_->Form().Config().LastBulkReportPath = folder.Path();
  AnswerNextDialog([](QWidget* picker) { static_cast<QDialog*>(picker)->accept(); });
  QTest::keyClick(window_.get(), Qt::Key_B, Qt::ControlModifier);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window_->StatusText().starts_with(kTextBulkStopped); }, 30000))
      << window_->StatusText();
  EXPECT_TRUE(window_->StatusText().ends_with(": 0 sent, 0 kept, 0 skipped, 3 left."))
      << window_->StatusText();
  EXPECT_EQ(FindFiles(folder.Path(), "*.eml").size(), 3u);
  EXPECT_TRUE(
      FindFiles(window_->Form().Config().AppPath + "UnProcessableSpam/", kKeptFileMask).empty());
  const Lines info = SplitLines(Info());
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back(), kTextServerUnusable);
  EXPECT_NE(Info().find("refused the connection"), std::string::npos) << Info();
}

// Another connection holds the cache file's write lock: the report does not go without its
// history row, the window says why, and the message is kept.
TEST_F(SendBulkWindowTest, CtrlSWithTheCacheFileLockedSendsNothingAndSaysWhy) {
  if (!Start()) GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  Find<QPlainTextEdit>(window_.get(), "Memo1")
      ->setPlainText(QString::fromStdString(Fixture("relay/isp-chain.eml")));
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_EQ(Find<QComboBox>(window_.get(), "edtEMail")->currentText(), "abuse@bulk.example");
  SqliteDb holder(current_.File(kCacheFileName), SqliteDb::Mode::kReadWriteCreate);
  holder.Exec("BEGIN IMMEDIATE");
  std::string shown;
  AnswerNextDialog([&shown](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    shown = box->text().toStdString();
    box->accept();
  });
  QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
  holder.Exec("ROLLBACK");
  EXPECT_EQ(window_->Sender().LastOutcome(), SendOutcome::kNotRecorded);
  EXPECT_TRUE(shown.starts_with("Not sent: the report history could not be written: ")) << shown;
  const std::string kept = window_->Sender().LastKeptFile();
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(shown.ends_with("\nThe message is kept in " + kept + ".")) << shown;
  EXPECT_TRUE(server_->Messages().empty());
}

TEST(FolderPickerTest, PreselectionDropsTheTrailingSeparatorButNotTheRoot) {
  const struct {
    const char* selection;
    const char* folder;
  } cases[] = {{"/spam/", "/spam"}, {"/spam", "/spam"}, {"/spam//", "/spam"},
               {"/", "/"},          {"", ""},           {"//", "/"}};
  for (const auto& c : cases) EXPECT_EQ(PreselectedFolder(c.selection), c.folder) << c.selection;
}

}  // namespace
}  // namespace tattlo

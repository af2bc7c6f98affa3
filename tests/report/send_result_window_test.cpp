// What the report window says at the end of a send, as a new user meets it after Ctrl+S:
// the report that went, each way a send fails (in plain words, with the server and where
// the message was kept), the inputs refused before any connection, and the File menu's way
// to the kept messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bulk/kept_messages.h"
#include "support/aiosmtpd_peer.h"
#include "support/desktop_fixture.h"
#include "support/scripted_smtp_server.h"
#include "support/test_certificates.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::AiosmtpdTls;
using testing::AnswerNextDialog;
using testing::Find;

constexpr char kSpam[] =
    "Received: from bad.example (bad.example [192.0.2.7])\nSubject: buy\n\nspam";

class SendResultWindowTest : public testing::DesktopFixture {
 protected:
  // The desktop with its registries at 127.9.95.x; SMTP servers of the tests at 127.9.96.x.
  void Start() {
    program_.Write("VirusReport.txt", "Dear abuse desk,\r\nthe relay %IP% sent this:\r\n");
    current_.Write("VirusReport.txt", "");
    StartDesktop(95,
                 "[MailOptions]\nHostAddress=127.9.96.1\n"
                 "DefaultFromEMailAddress=reporter@example.org\n");
  }

  MailSettings& Mail() { return window_->Session().Config().Mail; }

  void Fill(const std::string& recipients, const std::string& message) {
    Find<QComboBox>(window_.get(), "edtEMail")->setEditText(QString::fromStdString(recipients));
    Find<QPlainTextEdit>(window_.get(), "Memo1")->setPlainText(QString::fromStdString(message));
  }

  // Runs the command; the text of the message box it shows (answered with OK), or
  // "(no box)". The answering ends with the command, so it never answers a later box.
  static std::string BoxOf(const std::function<void()>& command) {
    std::string shown = "(no box)";
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        answer.stop();
        shown = box->text().toStdString();
        box->accept();
      }
    });
    answer.start();
    command();
    return shown;
  }

  // Ctrl+S, as the user presses it.
  std::string Send() {
    return BoxOf([this] {
      QApplication::setActiveWindow(window_.get());
      QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
    });
  }

  Lines InfoLines() {
    return SplitLines(
        Find<QPlainTextEdit>(window_.get(), "DisplayMemo")->toPlainText().toStdString());
  }
  Lines Kept() { return FindFiles(program_.File("UnProcessableSpam/"), kKeptFileMask); }
};

TEST_F(SendResultWindowTest, ASentReportNamesItsRecipientsAndTheServersReply) {
  AiosmtpdServer server("127.9.96.1", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  Start();
  if (!registries_) return;
  Fill("abuse@one.example, desk@two.example", kSpam);
  EXPECT_EQ(Send(), "(no box)");
  ASSERT_EQ(server.Messages().size(), 1u);
  const std::string status = window_->StatusText();
  EXPECT_TRUE(status.starts_with("Report sent to abuse@one.example, desk@two.example (250 "))
      << status;
  EXPECT_TRUE(status.ends_with(")")) << status;
  ASSERT_FALSE(InfoLines().empty());
  EXPECT_EQ(InfoLines().back(), status);
  EXPECT_TRUE(Kept().empty());
}

// Each way a submission fails: the box says in plain words what failed, with the server and
// its port, gives the error's own text without a Windows Sockets number, and names the
// kept file; the status line says the same in one line.
TEST_F(SendResultWindowTest, AFailedSendSaysWhatFailedWhereAndWhereTheMessageIsKept) {
  testing::TestCertificates certificates({"127.9.96.4"}, "smtp.tattlo.test");
  testing::SmtpScript silent;
  silent.replies = {{"DATA", ""}};
  testing::ScriptedSmtpServer silence("127.9.96.3", silent);
  testing::SmtpScript login;
  login.replies = {{"c2VjcmV0", "535 5.7.8 Authentication credentials invalid\r\n"}};
  testing::ScriptedSmtpServer login_refuser("127.9.96.5", login);
  testing::SmtpScript recipients;
  recipients.replies = {{"RCPT TO:", "550 5.1.1 no such user here\r\n"}};
  testing::ScriptedSmtpServer recipient_refuser("127.9.96.6", recipients);
  std::unique_ptr<AiosmtpdServer> untrusted;
  if (certificates.Error().empty()) {
    untrusted = std::make_unique<AiosmtpdServer>(
        "127.9.96.4", 465, false,
        AiosmtpdTls{AiosmtpdTls::kImplicit, certificates.Unknown(), certificates.Key()});
  }
  Start();
  if (!registries_) return;
  // A name the resolver refuses on this machine (a label longer than 63 bytes): no question
  // leaves it.
  const std::string no_such_host = std::string(64, 'a') + ".invalid";

  struct Case {
    std::string label, host;
    int port;
    std::string security;
    bool login;
    std::string says;    // the plain words, after the server and its port
    std::string detail;  // a part of the error's own text; empty: not checked
  };
  const std::vector<Case> cases = {
      {"refused", "127.9.96.2", 25, "none", false,
       "the SMTP server 127.9.96.2, port 25, refused the connection", ""},
      {"no such host", no_such_host, 25, "none", false,
       "the address of the SMTP server " + no_such_host + " cannot be found", ""},
      {"silent server", "127.9.96.3", silence.Port(), "none", false,
       "the SMTP server 127.9.96.3, port " + std::to_string(silence.Port()) +
           ", did not answer in time",
       ""},
      {"untrusted certificate", "127.9.96.4", 465, "tls", false,
       "the secure connection (TLS) with the SMTP server 127.9.96.4, port 465, failed",
       "Certificate of 127.9.96.4 could not be verified"},
      {"login refused", "127.9.96.5", login_refuser.Port(), "none", true,
       "the SMTP server 127.9.96.5, port " + std::to_string(login_refuser.Port()) +
           ", refused the login",
       "5.7.8 Authentication credentials invalid"},
      {"recipient refused", "127.9.96.6", recipient_refuser.Port(), "none", false,
       "the SMTP server 127.9.96.6, port " + std::to_string(recipient_refuser.Port()) +
           ", refused the recipients",
       "5.1.1 no such user here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.label == "untrusted certificate" && (!untrusted || !untrusted->Running())) continue;
    Mail().HostAddress = c.host;
    Mail().Port = c.port;
    Mail().Security = c.security;
    Mail().CAFile = c.security == "tls" ? certificates.Authority() : "";
    Mail().Authentication = c.login;
    Mail().EMailLoginID = "reporter";
    Mail().EMailPassword = "secret";
    window_->Sender().Smtp().ReadTimeOut = 500;
    const size_t kept_before = Kept().size();
    Fill("abuse@one.example", kSpam);

    const std::string box = Send();
    ASSERT_EQ(Kept().size(), kept_before + 1);
    const std::string kept = window_->Sender().LastKeptFile();
    EXPECT_TRUE(kept.starts_with(program_.File("UnProcessableSpam/_TL"))) << kept;
    EXPECT_EQ(testing::ReadFile(kept), kSpam);
    EXPECT_TRUE(box.starts_with("Not sent: " + c.says)) << box;
    EXPECT_NE(box.find(c.detail), std::string::npos) << box;
    EXPECT_TRUE(box.ends_with("\nThe message is kept in " + kept + ".")) << box;
    for (const char* gone : {"Socket Error", "invalid SMTP host"}) {
      EXPECT_EQ(box.find(gone), std::string::npos) << box;
    }
    const std::string status = window_->StatusText();
    EXPECT_TRUE(status.starts_with("Not sent: " + c.says)) << status;
    EXPECT_TRUE(status.ends_with("; the message is kept in " + kept)) << status;
    EXPECT_EQ(InfoLines().back(), status);
  }
}

// Inputs that cannot make a report are refused before anything goes: an empty message
// field or one without headers (nothing kept either), and an attachment that cannot be
// read (checked before connecting, with its own reason; the message is kept as after any
// failed send).
TEST_F(SendResultWindowTest, InputsThatCannotGoAreRefusedBeforeConnecting) {
  testing::SmtpScript plain;
  testing::ScriptedSmtpServer server("127.9.96.7", plain);
  Start();
  if (!registries_) return;
  Mail().HostAddress = "127.9.96.7";
  Mail().Port = server.Port();
  program_.MakeDir("evidence");

  struct Case {
    std::string label, message, attachment, says;
    bool kept;
    std::string from = "reporter@example.org";
  };
  const std::vector<Case> cases = {
      {"empty message", "", "", "Not sent: the message field holds no message: it is empty.",
       false},
      {"blank message", " \n\n", "", "Not sent: the message field holds no message: it is empty.",
       false},
      {"no header block", "Hello, I got this spam today, please help.\n", "",
       "Not sent: the message field holds no message: it does not begin with header fields", false},
      {"missing attachment", kSpam, "/nonexistent/evidence.txt",
       "Not sent: the attachment /nonexistent/evidence.txt cannot be read: No such file or "
       "directory.",
       true},
      {"attachment is a folder", kSpam, program_.File("evidence"),
       "Not sent: the attachment " + program_.File("evidence") + " is a folder, not a file.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t kept_before = Kept().size();
    Mail().FromAddress = c.from;
    Fill("abuse@one.example", c.message);
    Find<QLineEdit>(window_.get(), "edtFile")->setText(QString::fromStdString(c.attachment));
    const std::string box = Send();
    EXPECT_TRUE(box.starts_with(c.says)) << box;
    EXPECT_TRUE(window_->StatusText().starts_with(c.says.substr(0, c.says.size() - 1)))
        << window_->StatusText();
    EXPECT_EQ(Kept().size(), kept_before + (c.kept ? 1 : 0));
    for (const std::string& line : InfoLines()) {
      EXPECT_FALSE(line.starts_with("Connecting")) << line;
    }
  }
  Find<QLineEdit>(window_.get(), "edtFile")->setText("");
  Mail().FromAddress = "reporter@example.org";
  Fill("abuse@one.example", kSpam);
  Send();
  // The server's first session is the one report that could go.
  EXPECT_TRUE(server.Transcript().data_ended);
}

// An empty E-Mails field: a box says why and how to fill it, the status line says it was
// not sent, and the focus is in the field, ready for typing.
TEST_F(SendResultWindowTest, AnEmptyEMailsFieldIsSaidAndGetsTheFocus) {
  Start();
  if (!registries_) return;
  Fill("  ", kSpam);
  Find<QPlainTextEdit>(window_.get(), "Memo1")->setFocus();
  const std::string box = Send();
  EXPECT_TRUE(box.starts_with("Not sent: the E-Mails field is empty.\nType the addresses")) << box;
  EXPECT_EQ(window_->StatusText(), "Not sent: the E-Mails field is empty");
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return QApplication::focusWidget() == Find<QComboBox>(window_.get(), "edtEMail") ||
           QApplication::focusWidget() == Find<QComboBox>(window_.get(), "edtEMail")->lineEdit();
  })) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                      : "no focus");
  EXPECT_TRUE(Kept().empty());
}

// File > Show kept messages opens the folder of kept messages with the desktop's opener,
// making it when it is missing; a folder that cannot be made, or an opener that fails (no
// file manager), is said in a box.
TEST_F(SendResultWindowTest, TheFileMenuShowsTheKeptMessages) {
  Start();
  if (!registries_) return;
  testing::TempDir bin;
  bin.Write("xdg-open", "#!/bin/sh\necho \"$1\" >> " + bin.File("opened") +
                            "\n[ -e " + bin.File("fail") +
                            " ] && { echo \"xdg-open: no method available for opening '$1'\" >&2; "
                            "exit 3; }\nexit 0\n");
  ASSERT_EQ(::chmod(bin.File("xdg-open").c_str(), 0755), 0);
  testing::ScopedEnv path("PATH", bin.Path() + ":" + std::getenv("PATH"));
  const std::string folder = program_.File("UnProcessableSpam/");
  const std::string url = QUrl::fromLocalFile(QString::fromStdString(folder)).toString().toStdString();
  std::filesystem::remove_all(folder);
  Trigger(window_.get(), "ShowKeptMessages1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return FileExists(bin.File("opened")); }, 10000));
  EXPECT_EQ(bin.Read("opened"), url + "\n");
  EXPECT_TRUE(DirectoryExists(folder));

  // No file manager: the opener's failure comes after it started, and is said.
  bin.Write("fail", "");
  std::string shown;
  AnswerNextDialog([&](QWidget* dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      shown = box->text().toStdString();
      box->accept();
    }
  });
  Trigger(window_.get(), "ShowKeptMessages1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 10000));
  EXPECT_NE(shown.find("xdg-open: no method available for opening '" + url + "'"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Install a file manager, or open the folder in the one you use: " + folder),
            std::string::npos)
      << shown;

  std::filesystem::remove_all(folder);
  program_.Write("UnProcessableSpam", "a file in the folder's place");
  shown = BoxOf([this] { Trigger(window_.get(), "ShowKeptMessages1"); });
  EXPECT_EQ(shown, "Cannot create the folder of kept messages " + folder +
                       ": a file of that name is in its place.");
}

}  // namespace
}  // namespace tattlo


// The settings dialog's Test, pressed as a user does, against a server that offers no login
// while the login is on: the dialog says that the test failed.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/report_window.h"
#include "support/desktop_fixture.h"
#include "support/scripted_smtp_server.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::Find;

TEST(LoginTestWindowTest, ALoginTheServerDoesNotOfferFailsTheTest) {
  testing::TempDir program;
  testing::TempDir current;
  testing::TempDir user;
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", user.Path());
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "");  // never the user's own keyring
  testing::ScopedCurrentDir cd(current.Path());
  program.Write("Tattlo.ini", "[MailOptions]\nDefaultFromEMailAddress=me@home.example\n");
  testing::SmtpScript script;
  script.ehlo = "250-bare.test\r\n250 8BITMIME\r\n";
  testing::ScriptedSmtpServer server("127.14.4.3", script);
  ReportWindow window(program.Path());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QString result;
  AnswerNextDialog([&](QWidget* dialog) {
    Find<QLineEdit>(dialog, "edtHost")->setText("127.14.4.3");
    Find<QLineEdit>(dialog, "edtPort")->setText(QString::number(server.Port()));
    Find<QCheckBox>(dialog, "chkAuthentication")->setChecked(true);
    Find<QLineEdit>(dialog, "edtLogin")->setText("reporter");
    Find<QLineEdit>(dialog, "edtPassword")->setText("secret");
    QTest::mouseClick(Find<QPushButton>(dialog, "btnTest"), Qt::LeftButton);
    result = Find<QPlainTextEdit>(dialog, "memTest")->toPlainText();
    if (const char* folder = std::getenv("TATTLO_SHOTS")) {
      dialog->grab().save(QString(folder) + "/settings-no-login.png");
    }
    QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  });
  Find<QAction>(&window, "Settings1")->trigger();
  EXPECT_TRUE(result.startsWith("Connecting to 127.14.4.3.")) << result.toStdString();
  EXPECT_TRUE(result.endsWith("The server answered, but offers no LOGIN.\nThe test failed."))
      << result.toStdString();
  // Nothing but the greeting and the goodbye: no login was tried, nothing was sent.
  const std::vector<std::string> commands = server.Transcript().commands;
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_TRUE(commands[0].starts_with("EHLO ")) << commands[0];
  EXPECT_EQ(commands[1], "QUIT");
}

}  // namespace
}  // namespace tattlo

// Where the report window's file dialogs open: the documents folder the first time, then the
// folder the user last chose something in, in this run and the next; never the program
// folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/window_state.h"
#include "report/report_window.h"
#include "support/desktop_fixture.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::Find;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::TempDir;

QString Folder(const std::string& path) {
  return QDir(QString::fromStdString(path)).absolutePath();
}

class FileDialogWindowTest : public ::testing::Test {
 protected:
  FileDialogWindowTest() {
    home_.MakeDir("Documents");
    elsewhere_.Write("note.txt", "a note\n");
    program_.Write("Tattlo.ini", "[MailOptions]\nDefaultFromEMailAddress=me@home.example\n");
  }

  std::unique_ptr<ReportWindow> OpenWindow() {
    auto window = std::make_unique<ReportWindow>(program_.Path());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  // Runs `open`, notes the folder the dialog opened in, then chooses `choice` (a file's or
  // folder's path) or cancels when it is empty.
  QString OpenedIn(const std::function<void()>& open, const std::string& choice = "") {
    QString opened_in = "no dialog";
    AnswerNextDialog([&](QWidget* dialog) {
      auto* picker = qobject_cast<QFileDialog*>(dialog);
      ASSERT_NE(picker, nullptr);
      opened_in = picker->directory().absolutePath();
      if (choice.empty()) {
        picker->reject();
      } else {
        picker->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(choice));
        QMetaObject::invokeMethod(picker, "accept", Qt::DirectConnection);
        if (picker->isVisible()) picker->reject();  // never left open: the test would hang
      }
    });
    open();
    return opened_in;
  }

  TempDir program_;
  TempDir current_;
  TempDir user_;
  TempDir home_;
  TempDir elsewhere_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedEnv home_env_{"HOME", home_.Path()};
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", ""};
  ScopedCurrentDir cd_{current_.Path()};
};

TEST_F(FileDialogWindowTest, DialogsStartInTheDocumentsThenWhereTheUserLastWas) {
  auto window = OpenWindow();
  auto attachment = [&] {
    QTest::mouseClick(Find<QPushButton>(window.get(), "btnBrowseFile"), Qt::LeftButton);
  };
  auto open_message = [&] { Find<QAction>(window.get(), "Openmessage1")->trigger(); };
  auto bulk = [&] { Find<QAction>(window.get(), "Bulkreport1")->trigger(); };

  // The first time: the documents folder, not the program folder.
  EXPECT_EQ(OpenedIn(open_message), Folder(home_.Path() + "Documents"));
  EXPECT_EQ(OpenedIn(attachment, elsewhere_.File("note.txt")), Folder(home_.Path() + "Documents"));
  EXPECT_EQ(Find<QLineEdit>(window.get(), "edtFile")->text().toStdString(),
            elsewhere_.File("note.txt"));

  // Then every dialog opens where the user chose the attachment.
  const struct {
    const char* label;
    std::function<void()> open;
  } dialogs[] = {{"attachment", attachment}, {"open message", open_message}, {"bulk", bulk}};
  for (const auto& dialog : dialogs) {
    SCOPED_TRACE(dialog.label);
    EXPECT_EQ(OpenedIn(dialog.open), Folder(elsewhere_.Path()));
  }

  // The next run remembers it too (the per-user window-state file keeps it).
  window.reset();
  EXPECT_EQ(Folder(LoadLastFileFolder(WindowStatePath())), Folder(elsewhere_.Path()));
  window = OpenWindow();
  EXPECT_EQ(OpenedIn(open_message), Folder(elsewhere_.Path()));

  // A remembered folder that is gone, and no documents folder: the home folder.
  window.reset();
  SaveLastFileFolder(WindowStatePath(), elsewhere_.Path() + "gone");
  QDir(QString::fromStdString(home_.Path() + "Documents")).removeRecursively();
  window = OpenWindow();
  EXPECT_EQ(OpenedIn(open_message), Folder(home_.Path()));
}

}  // namespace
}  // namespace tattlo

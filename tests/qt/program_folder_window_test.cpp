// What the desktop program says about its program folder before anything else runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include "config/folders.h"
#include "qt/qt_platform.h"
#include "support/desktop_fixture.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;

// Each case gives a ProgramFolderChoice of folder and problem text: an empty folder with a
// problem, a folder with a problem, and a folder with none.
TEST(ProgramFolderBox, AFolderThatCannotBeUsedEndsTheProgramWithAnErrorBox) {
  struct Case {
    std::string label;
    ProgramFolderChoice choice;
    bool goes_on;
    QMessageBox::Icon icon;  // NoIcon: no box at all
  } cases[] = {
      {"unusable",
       {"", "Cannot create the program folder /home/u/.local/share/Tattlo/: Not a directory\n"},
       false,
       QMessageBox::Critical},
      {"made private",
       {"/home/u/.local/share/Tattlo/",
        "The program folder /home/u/.local/share/Tattlo/ could "
        "be written by other users; it is now open to you only.\n"},
       true,
       QMessageBox::Warning},
      {"ready", {"/home/u/.local/share/Tattlo/", ""}, true, QMessageBox::NoIcon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QMessageBox::Icon shown = QMessageBox::NoIcon;
    QString text;
    // A box is answered only where one is expected. In the ready case, shown staying NoIcon proves
    // no box came up.
    if (c.icon != QMessageBox::NoIcon) {
      AnswerNextDialog([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        shown = box->icon();
        text = box->text();
        box->accept();
      });
    }
    // The return value says whether the program goes on.
    EXPECT_EQ(ReportProgramFolder(c.choice), c.goes_on);
    EXPECT_EQ(shown, c.icon);
    if (c.icon != QMessageBox::NoIcon) {
      // The box text starts with the problem as given, and when the program stops it also ends
      // with the closing sentence.
      EXPECT_TRUE(text.startsWith(QString::fromStdString(c.choice.problem))) << text.toStdString();
    }
    if (!c.goes_on) {
      EXPECT_TRUE(text.endsWith("Tattlo cannot start.")) << text.toStdString();
    }
  }
}

}  // namespace
}  // namespace tattlo

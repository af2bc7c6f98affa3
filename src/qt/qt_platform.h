// Qt glue shared by the windows: text conversion, the dialogs behind UserNotifier, the
// general error handler and control anchoring.
#pragma once

#include <QIcon>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStyle>
#include <functional>
#include <string>

#include "ui/user_notifier.h"

class QWidget;

namespace tattlo {

// Core text is bytes in the locale's charset.
QString ToQ(const std::string& text);
std::string FromQ(const QString& text);

class QtUserNotifier : public UserNotifier {
 public:
  explicit QtUserNotifier(QWidget* parent) : parent_(parent) {}

  MessageResult MessageBox(const std::string& caption, const std::string& text, MessageIcon icon,
                           MessageButtons buttons) override;
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& default_text) override;
  std::optional<std::string> OpenFileDialog(const std::string& start_folder,
                                            const std::string& filter) override;
  std::optional<std::string> FolderDialog(const std::string& caption,
                                          const std::string& start_folder) override;

 private:
  QWidget* parent_;
};

// An icon of the desktop's icon theme, or the style's own where the theme has none.
QIcon ThemeIcon(const QWidget* widget, const char* name, QStyle::StandardPixmap fallback);

// The dispatcher of the network pump and of a bulk run's steps: Qt's pending events, at
// most once in 10 ms. A network exchange pumps after every line it sends; dispatching (and
// repainting) that often would cost a bulk run most of its time and show nothing a person
// could see, while 10 ms keeps the windows as live as ever.
void DispatchPendingEvents();

struct ProgramFolderChoice;

// Says what is wrong with the program folder before anything else runs: an error box when
// there is no folder to run with, else a warning box for any problem (each also on stderr).
// False when the program must end: it never runs on settings the user did not choose.
bool ReportProgramFolder(const ProgramFolderChoice& choice);

// The application's general error handler: runs a command and shows the message of any
// error that escapes it in a message box, so no exception ever reaches Qt.
void RunGuarded(QWidget* parent, const std::function<void()>& command);

// Keeps controls at their designed place as their parent is resized: a control anchored
// left and right stretches, one anchored right only moves, and likewise vertically.
class Anchors {
 public:
  enum Edge { kLeft = 1, kTop = 2, kRight = 4, kBottom = 8 };

  explicit Anchors(QSize design_size) : design_size_(design_size) {}
  void Place(QWidget* widget, QRect designed, int edges);
  void Resize(QSize size);

 private:
  struct Entry {
    QWidget* widget;
    QRect designed;
    int edges;
  };
  QSize design_size_;
  QList<Entry> entries_;
};

}  // namespace tattlo

// The help viewer: a window of the program's own that shows the HTML help file "Tattlo.hlp"
// from the program folder, at its contents or at a topic, with Back and Forward through the
// topics visited and a find bar.
#pragma once

#include <QWidget>
#include <string>

class QAction;
class QLabel;
class QLineEdit;
class QTextBrowser;
class QToolBar;
class QUrl;

namespace tattlo {

class HelpViewer : public QWidget {
 public:
  // `path`: the help file, read anew each time the viewer is asked to show something.
  explicit HelpViewer(std::string path);

  void ShowContents();
  void ShowTopic(int topic);

  // The anchor shown last ("" for the contents).
  const QString& Anchor() const { return anchor_; }

  // Opens the find bar with the focus in its field (Ctrl+F).
  void OpenFind();
  // Finds the field's text after the selection (or before it), from the other end of the
  // text when it is not found there; false when the help does not hold it.
  bool FindNext(bool backward = false);

 private:
  void CreateToolBar();
  void CreateFindBar();
  void ShowAnchor(const QString& anchor);
  // A link clicked in the help: its topic, or the desktop's browser for a web address.
  void FollowLink(const QUrl& url);
  // Escape closes the find bar when it has the focus, otherwise the viewer.
  void Escape();

  std::string path_;
  QString anchor_;
  QTextBrowser* text_view_ = nullptr;
  QToolBar* tool_bar_ = nullptr;
  QWidget* find_bar_ = nullptr;
  QLineEdit* find_edit_ = nullptr;
  QLabel* find_result_ = nullptr;
};

}  // namespace tattlo

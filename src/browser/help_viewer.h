// The help viewer: a window of the program's own that shows the HTML help file "Tattlo.hlp"
// from the program folder, at its contents or at a topic.
#pragma once

#include <QWidget>
#include <string>

class QTextBrowser;

namespace tattlo {

class HelpViewer : public QWidget {
 public:
  // `path`: the help file, read anew each time the viewer is asked to show something.
  explicit HelpViewer(std::string path);

  void ShowContents();
  void ShowTopic(int topic);

  // The anchor shown last ("" for the contents).
  const QString& Anchor() const { return anchor_; }

 private:
  void ShowAnchor(const QString& anchor);

  std::string path_;
  QString anchor_;
  QTextBrowser* text_view_ = nullptr;
};

}  // namespace tattlo

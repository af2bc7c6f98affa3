// The help viewer over QTextBrowser.
#include "browser/help_viewer.h"

#include <QFile>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "qt/qt_platform.h"
#include "qt/screen_fit.h"
#include "browser/help_topics.h"

namespace tattlo {

HelpViewer::HelpViewer(std::string path) : path_(std::move(path)) {
  setObjectName("HelpViewer");
  setWindowTitle("Tattlo Help");
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  text_view_ = new QTextBrowser(this);
  text_view_->setObjectName("HelpText");
  // Links to the web go to the desktop's browser; links within the file move to their topic.
  text_view_->setOpenExternalLinks(true);
  layout->addWidget(text_view_);
  resize(FitOnScreen(this, QSize(640, 560)));
}

void HelpViewer::ShowContents() { ShowAnchor(QString()); }

void HelpViewer::ShowTopic(int topic) { ShowAnchor(ToQ(HelpTopicAnchor(topic))); }

void HelpViewer::ShowAnchor(const QString& anchor) {
  anchor_ = anchor;
  // Shown first, so the text has its width when the topic is looked up.
  show();
  raise();
  activateWindow();
  // Read anew every time, so an edited or restored file shows without a restart.
  QFile file(ToQ(path_));
  if (file.open(QIODevice::ReadOnly)) {
    text_view_->setHtml(QString::fromUtf8(file.readAll()));
  } else {
    text_view_->setPlainText(ToQ(MissingHelpFileText(path_)));
  }
  if (anchor.isEmpty()) {
    text_view_->moveCursor(QTextCursor::Start);
  } else {
    text_view_->scrollToAnchor(anchor);
  }
}

}  // namespace tattlo

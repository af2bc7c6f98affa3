// The help viewer over QTextBrowser.
#include "browser/help_viewer.h"

#include <QFile>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/qt_platform.h"
#include "browser/help_topics.h"

namespace tattlo {

HelpViewer::HelpViewer(std::string path) : path_(std::move(path)) {
  setObjectName("HelpViewer");
  setWindowTitle("Tattlo Help");
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  HelpText = new QTextBrowser(this);
  HelpText->setObjectName("HelpText");
  // Links to the web go to the desktop's browser; links within the file move to their topic.
  HelpText->setOpenExternalLinks(true);
  layout->addWidget(HelpText);
  resize(640, 560);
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
    HelpText->setHtml(QString::fromUtf8(file.readAll()));
  } else {
    HelpText->setPlainText(ToQ(MissingHelpFileText(path_)));
  }
  if (anchor.isEmpty()) {
    HelpText->moveCursor(QTextCursor::Start);
  } else {
    HelpText->scrollToAnchor(anchor);
  }
}

}  // namespace tattlo

// The help viewer over QTextBrowser: the browser keeps the history of the topics visited.
#include "browser/help_viewer.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QMessageBox>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "browser/help_topics.h"
#include "browser/qt_web_launcher.h"
#include "browser/url_launcher.h"
#include "qt/qt_platform.h"
#include "qt/screen_fit.h"

namespace tattlo {

namespace {

constexpr char kNotFound[] = "Not found";

}  // namespace

HelpViewer::HelpViewer(std::string path) : path_(std::move(path)) {
  setObjectName("HelpViewer");
  setWindowTitle("Tattlo Help");
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  text_view_ = new QTextBrowser(this);
  text_view_->setObjectName("HelpText");
  // Links to the web go to the desktop's browser; links within the file move to their topic.
  text_view_->setOpenLinks(false);
  connect(text_view_, &QTextBrowser::anchorClicked, this, &HelpViewer::FollowLink);
  connect(text_view_, &QTextBrowser::sourceChanged, this,
          [this](const QUrl& url) { anchor_ = url.fragment(); });
  CreateToolBar();
  CreateFindBar();
  layout->addWidget(tool_bar_);
  layout->addWidget(text_view_, 1);
  layout->addWidget(find_bar_);
  resize(FitOnScreen(this, QSize(640, 560)));
  // Placed by the program, in the middle of the screen's free area: a window manager that
  // places a new window under the mouse may put part of it below the screen's edge.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

void HelpViewer::CreateToolBar() {
  tool_bar_ = new QToolBar(this);
  tool_bar_->setObjectName("HelpToolBar");
  tool_bar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto command = [this](const char* name, const QString& text, const QKeySequence& key,
                        const char* icon, QStyle::StandardPixmap fallback) {
    QAction* action = tool_bar_->addAction(ThemeIcon(this, icon, fallback), text);
    action->setObjectName(name);
    action->setShortcut(key);
    action->setToolTip(QString(text).remove('&') + " (" + key.toString(QKeySequence::NativeText) +
                       ")");
    return action;
  };
  QAction* back = command("HelpBack", "&Back", QKeySequence(Qt::ALT | Qt::Key_Left), "go-previous",
                          QStyle::SP_ArrowBack);
  QAction* forward = command("HelpForward", "F&orward", QKeySequence(Qt::ALT | Qt::Key_Right),
                             "go-next", QStyle::SP_ArrowForward);
  QAction* find = command("HelpFind", "&Find", QKeySequence(Qt::CTRL | Qt::Key_F), "edit-find",
                          QStyle::SP_FileDialogContentsView);
  back->setEnabled(false);
  forward->setEnabled(false);
  connect(back, &QAction::triggered, text_view_, &QTextBrowser::backward);
  connect(forward, &QAction::triggered, text_view_, &QTextBrowser::forward);
  connect(text_view_, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
  connect(text_view_, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);
  connect(find, &QAction::triggered, this, &HelpViewer::OpenFind);

  auto* escape = new QAction(this);
  escape->setObjectName("CloseOnEscape");
  escape->setShortcut(Qt::Key_Escape);
  connect(escape, &QAction::triggered, this, &HelpViewer::Escape);
  addAction(escape);
}

void HelpViewer::CreateFindBar() {
  find_bar_ = new QWidget(this);
  find_bar_->setObjectName("HelpFindBar");
  auto* row = new QHBoxLayout(find_bar_);
  row->setContentsMargins(4, 2, 4, 2);
  find_edit_ = new QLineEdit(find_bar_);
  find_edit_->setObjectName("HelpFindText");
  find_edit_->setClearButtonEnabled(true);
  auto* label = new QLabel("Fi&nd:", find_bar_);
  label->setBuddy(find_edit_);
  auto button = [this](const char* name, const QString& text, const QKeySequence& key,
                       bool backward) {
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setShortcut(key);
    action->setToolTip(QString(text).remove('&') + " (" + key.toString(QKeySequence::NativeText) +
                       ")");
    connect(action, &QAction::triggered, this, [this, backward] {
      if (!find_bar_->isVisible()) OpenFind();
      FindNext(backward);
    });
    addAction(action);
    auto* tool = new QToolButton(find_bar_);
    tool->setDefaultAction(action);
    return tool;
  };
  find_result_ = new QLabel(find_bar_);
  find_result_->setObjectName("HelpFindResult");
  row->addWidget(label);
  row->addWidget(find_edit_, 1);
  row->addWidget(
      button("HelpFindPrevious", "&Previous", QKeySequence(Qt::SHIFT | Qt::Key_F3), true));
  row->addWidget(button("HelpFindNext", "N&ext", QKeySequence(Qt::Key_F3), false));
  row->addWidget(find_result_);
  // Typing searches from where the match so far begins, so the match grows with the text.
  connect(find_edit_, &QLineEdit::textEdited, this, [this] {
    QTextCursor cursor = text_view_->textCursor();
    cursor.setPosition(cursor.selectionStart());
    text_view_->setTextCursor(cursor);
    FindNext();
  });
  connect(find_edit_, &QLineEdit::returnPressed, this,
          [this] { FindNext(QApplication::keyboardModifiers() & Qt::ShiftModifier); });
  find_bar_->hide();
}

void HelpViewer::OpenFind() {
  find_bar_->show();
  find_edit_->setFocus(Qt::ShortcutFocusReason);
  find_edit_->selectAll();
}

bool HelpViewer::FindNext(bool backward) {
  const QString text = find_edit_->text();
  if (text.isEmpty()) {
    find_result_->clear();
    return false;
  }
  const QTextDocument::FindFlags flags =
      backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  const QTextCursor before = text_view_->textCursor();
  bool found = text_view_->find(text, flags);
  if (!found) {
    // Once more from the other end of the text.
    QTextCursor cursor = before;
    cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    text_view_->setTextCursor(cursor);
    found = text_view_->find(text, flags);
    if (!found) text_view_->setTextCursor(before);
  }
  find_result_->setText(found ? QString() : kNotFound);
  return found;
}

void HelpViewer::Escape() {
  if (find_bar_->isVisible() && find_bar_->isAncestorOf(QApplication::focusWidget())) {
    find_bar_->hide();
    text_view_->setFocus();
    return;
  }
  close();
}

void HelpViewer::FollowLink(const QUrl& url) {
  if (url.isRelative() || url.isLocalFile()) {
    // The link clicked stays the text cursor's (a selection) unless moved off it: going Back
    // and Forward would then scroll to this link again instead of the page gone to. The
    // cursor goes to the top of the page shown, so nothing scrolls now.
    text_view_->setTextCursor(text_view_->cursorForPosition(QPoint(0, 0)));
    text_view_->setSource(url);
    return;
  }
  if (!OpenOnTheDesktop(url.toString(), this)) {
    QMessageBox::warning(this, kLaunchErrorCaption,
                         ToQ(LaunchErrorText(FromQ(url.toString()), "")));
  }
}

void HelpViewer::ShowContents() { ShowAnchor(QString()); }

void HelpViewer::ShowTopic(int topic) { ShowAnchor(ToQ(HelpTopicAnchor(topic))); }

void HelpViewer::ShowAnchor(const QString& anchor) {
  anchor_ = anchor;
  // Shown first, so the text has its width when the topic is looked up.
  show();
  raise();
  activateWindow();
  QFile file(ToQ(path_));
  if (!file.open(QIODevice::ReadOnly)) {
    text_view_->clearHistory();
    text_view_->setPlainText(ToQ(MissingHelpFileText(path_)));
    return;
  }
  const QUrl contents = QUrl::fromLocalFile(ToQ(path_));
  QUrl url = contents;
  if (!anchor.isEmpty()) url.setFragment(anchor);
  // Read anew every time, so an edited or restored file shows without a restart; the topic
  // the user was on stays in the history.
  if (text_view_->source().adjusted(QUrl::RemoveFragment) == contents) text_view_->reload();
  text_view_->setSource(url, QTextDocument::HtmlResource);
  anchor_ = anchor;
}

}  // namespace tattlo

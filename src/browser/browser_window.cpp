// The browser window: the engine's events go to BrowserForm, which decides.
#include "browser/browser_window.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QShowEvent>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace tattlo {

namespace {

constexpr QSize kClientSize(460, 298);
constexpr char kNotAnAddress[] = "This line is not a web address:";

QString ToQ(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TfrmBrowser::TfrmBrowser(const std::string& done_address)
    // A profile without a storage name is off the record: cookies, cache and history stay in
    // memory and go with the window. Each window has its own, so nothing is shared.
    : profile_(std::make_unique<QWebEngineProfile>()), form_(*this, done_address) {
  setObjectName("frmBrowser");
  setWindowTitle("Browser");
  setFont(QFont("Arial", 8));
  setAttribute(Qt::WA_DeleteOnClose);
  // Open browser windows do not keep the program running once the report window closes.
  setAttribute(Qt::WA_QuitOnClose, false);
  CreateControls();
  ConnectEngine();
  resize(kClientSize.width(), kClientSize.height() + StatusBar1->sizeHint().height());
  setWindowState(Qt::WindowMinimized);
}

TfrmBrowser::~TfrmBrowser() {
  // The page must go before its profile.
  delete WebBrowser_V11;
  WebBrowser_V11 = nullptr;
}

void TfrmBrowser::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  WebBrowser_V11 = new QWebEngineView(this);
  WebBrowser_V11->setObjectName("WebBrowser_V11");
  WebBrowser_V11->setPage(new QWebEnginePage(profile_.get(), WebBrowser_V11));
  WebBrowser_V11->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(WebBrowser_V11, &QWidget::customContextMenuRequested, this,
          &TfrmBrowser::WebBrowser_V11ContextMenu);
  layout->addWidget(WebBrowser_V11, 1);

  auto* status = new QStatusBar(this);
  status->setSizeGripEnabled(true);
  StatusBar1 = new QLabel(status);
  StatusBar1->setObjectName("StatusBar1");
  status->addWidget(StatusBar1, 1);
  layout->addWidget(status);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  QAction* copy = PopupMenu1->addAction("&Copy");
  copy->setObjectName("Copy1");
  // Copying with nothing selected copies nothing; the engine raises no error either way.
  connect(copy, &QAction::triggered, this,
          [this] { WebBrowser_V11->page()->triggerAction(QWebEnginePage::Copy); });
  QAction* select_all = PopupMenu1->addAction("Select &All");
  select_all->setObjectName("SelectAll1");
  connect(select_all, &QAction::triggered, this,
          [this] { WebBrowser_V11->page()->triggerAction(QWebEnginePage::SelectAll); });
  // The items also work from the keyboard while the menu is closed.
  addAction(copy);
  addAction(select_all);

  auto* escape = new QAction(this);
  escape->setObjectName("CloseOnEscape");
  escape->setShortcut(Qt::Key_Escape);
  escape->setShortcutContext(Qt::WindowShortcut);
  connect(escape, &QAction::triggered, this, &QWidget::close);
  addAction(escape);
}

void TfrmBrowser::ConnectEngine() {
  // Pages from spam get no downloads and no way to local files.
  connect(profile_.get(), &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* download) { download->cancel(); });
  QWebEngineSettings* settings = WebBrowser_V11->page()->settings();
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);

  QWebEnginePage* page = WebBrowser_V11->page();
  connect(page, &QWebEnginePage::linkHovered, this,
          [this](const QString& url) { form_.StatusTextChange(url.toLocal8Bit().toStdString()); });
  connect(page, &QWebEnginePage::loadStarted, this, [this] { form_.DownloadBegin(); });
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool) {
    // A failed load completes too: the engine shows its error page.
    form_.DownloadComplete();
    form_.NavigateComplete();
  });
}

void TfrmBrowser::Navigate(const std::string& address) {
  const QUrl url(ToQ(address));
  if (url.isValid() && !url.isRelative()) {
    WebBrowser_V11->load(url);
    return;
  }
  // A line with words before its link is no address; the engine would show an empty page
  // without a word. Say so in the window instead, with the line to copy the link from.
  WebBrowser_V11->setHtml("<html><body><h3>" + QString(kNotAnAddress).toHtmlEscaped() + "</h3><p>" +
                          ToQ(address).toHtmlEscaped() + "</p></body></html>");
}

std::string TfrmBrowser::LocationURL() const {
  return WebBrowser_V11->url().toString().toLocal8Bit().toStdString();
}

void TfrmBrowser::SetStatusText(const std::string& text) { StatusBar1->setText(ToQ(text)); }

void TfrmBrowser::Maximize() {
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void TfrmBrowser::CloseWindow() { close(); }

void TfrmBrowser::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  WebBrowser_V11->setFocus();
}

void TfrmBrowser::WebBrowser_V11ContextMenu(const QPoint& at) {
  PopupMenu1->popup(WebBrowser_V11->mapToGlobal(at));
}

}  // namespace tattlo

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
constexpr char kNotAnAddressTitle[] = "Not a web address";

QString ToQ(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

BrowserWindow::BrowserWindow(const std::string& done_address)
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
  resize(kClientSize.width(), kClientSize.height() + status_label_->sizeHint().height());
  setWindowState(Qt::WindowMinimized);
}

BrowserWindow::~BrowserWindow() {
  // The page must go before its profile.
  delete web_view_;
  web_view_ = nullptr;
}

void BrowserWindow::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  web_view_ = new QWebEngineView(this);
  web_view_->setObjectName("WebBrowser_V11");
  web_view_->setPage(new QWebEnginePage(profile_.get(), web_view_));
  web_view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(web_view_, &QWidget::customContextMenuRequested, this, &BrowserWindow::ShowContextMenu);
  layout->addWidget(web_view_, 1);

  auto* status = new QStatusBar(this);
  status->setSizeGripEnabled(true);
  status_label_ = new QLabel(status);
  status_label_->setObjectName("StatusBar1");
  status->addWidget(status_label_, 1);
  layout->addWidget(status);

  context_menu_ = new QMenu(this);
  context_menu_->setObjectName("PopupMenu1");
  QAction* copy = context_menu_->addAction("&Copy");
  copy->setObjectName("Copy1");
  // Copying with nothing selected copies nothing; the engine raises no error either way.
  connect(copy, &QAction::triggered, this,
          [this] { web_view_->page()->triggerAction(QWebEnginePage::Copy); });
  QAction* select_all = context_menu_->addAction("Select &All");
  select_all->setObjectName("SelectAll1");
  connect(select_all, &QAction::triggered, this,
          [this] { web_view_->page()->triggerAction(QWebEnginePage::SelectAll); });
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

void BrowserWindow::ConnectEngine() {
  // Pages from spam get no downloads and no way to local files.
  connect(profile_.get(), &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* download) { download->cancel(); });
  QWebEngineSettings* settings = web_view_->page()->settings();
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);

  QWebEnginePage* page = web_view_->page();
  // Titled by the page's host and title as they change.
  auto retitle = [this, page] {
    // Without a title of its own the engine gives the page's address (with or without its
    // scheme): the host says it.
    QString title = page->title();
    const QString address = page->url().toString();
    if (title == address || address.endsWith("//" + title)) title.clear();
    setWindowTitle(QString::fromStdString(
        BrowserTitle(page->url().host().toStdString(), title.toStdString())));
  };
  connect(page, &QWebEnginePage::titleChanged, this, retitle);
  connect(page, &QWebEnginePage::urlChanged, this, retitle);
  connect(page, &QWebEnginePage::linkHovered, this,
          [this](const QString& url) { form_.StatusTextChange(url.toLocal8Bit().toStdString()); });
  connect(page, &QWebEnginePage::loadStarted, this, [this] { form_.DownloadBegin(); });
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool) {
    // A failed load completes too: the engine shows its error page.
    form_.DownloadComplete();
    form_.NavigateComplete();
  });
}

void BrowserWindow::Navigate(const std::string& address) {
  const QUrl url(ToQ(address));
  if (IsWebAddress(address) && url.isValid()) {
    web_view_->load(url);
    return;
  }
  // Any other line ("Unsubscribe: http://...", which reads as a scheme of its own) would
  // leave the engine on an empty page without a word. Say so in the window instead, with
  // the line to copy the link from.
  web_view_->setHtml("<html><head><title>" + QString(kNotAnAddressTitle).toHtmlEscaped() +
                     "</title></head><body><h3>" + QString(kNotAnAddress).toHtmlEscaped() +
                     "</h3><p>" + ToQ(address).toHtmlEscaped() + "</p></body></html>");
}

std::string BrowserWindow::LocationURL() const {
  return web_view_->url().toString().toLocal8Bit().toStdString();
}

void BrowserWindow::SetStatusText(const std::string& text) { status_label_->setText(ToQ(text)); }

void BrowserWindow::Maximize() {
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void BrowserWindow::CloseWindow() { close(); }

void BrowserWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  web_view_->setFocus();
}

void BrowserWindow::ShowContextMenu(const QPoint& at) {
  context_menu_->popup(web_view_->mapToGlobal(at));
}

}  // namespace tattlo

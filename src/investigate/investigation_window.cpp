// The investigation window: address and whois fields on top, the command bar on the left,
// one tab per command run, and its status line.
#include "investigate/investigation_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <exception>

#include "investigate/investigation.h"

namespace tattlo {

namespace {

constexpr QSize kWindowSize(539, 407);
constexpr int kTopBarHeight = 33;
// How often a window closed during a wait looks whether the wait has ended.
constexpr int kCloseRetryMs = 50;

class TextTabPage : public ResultPage {
 public:
  explicit TextTabPage(QPlainTextEdit* edit) : edit_(edit) {}
  void SetText(const std::string& text) override {
    if (edit_) edit_->setPlainText(ToQ(text));
  }

 private:
  QPointer<QPlainTextEdit> edit_;
};

class TraceTabTable : public TraceTable {
 public:
  explicit TraceTabTable(QTreeWidget* tree) : tree_(tree) {}

  void ClearRows() override {
    if (tree_) tree_->clear();
  }
  void SetRow(int hop, const TraceRow& row) override {
    if (!tree_) return;
    const QString number = QString::number(hop);
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < tree_->topLevelItemCount() && !item; ++i) {
      if (tree_->topLevelItem(i)->text(0) == number) item = tree_->topLevelItem(i);
    }
    if (!item) item = new QTreeWidgetItem(tree_, QStringList{number});
    item->setText(1, ToQ(row.ip));
    item->setText(2, ToQ(row.note));
    item->setText(3, ToQ(row.rdns));
  }
  bool Removed() const override { return tree_.isNull(); }

 private:
  QPointer<QTreeWidget> tree_;
};

}  // namespace

TfrmTrovelaMain::TfrmTrovelaMain(const TConfig& config, ReportState& state, ReportView& report,
                                 StatusLine& report_status, QWidget* parent)
    : QMainWindow(parent), notifier_(this) {
  setObjectName("frmTrovelaMain");
  setWindowTitle("Trovela");
  setFont(QFont("Arial", 8));
  form_ =
      std::make_unique<TrovelaForm>(config, state, report, report_status, *this, *this, notifier_);
  CreateControls();
  CreateMenus();
  resize(kWindowSize);
  close_timer_ = new QTimer(this);
  close_timer_->setInterval(kCloseRetryMs);
  connect(close_timer_, &QTimer::timeout, this, &TfrmTrovelaMain::FinishPendingClose);
}

TfrmTrovelaMain::~TfrmTrovelaMain() = default;

void TfrmTrovelaMain::CreateControls() {
  auto* top = new QToolBar(this);
  top->setObjectName("TopBar");
  top->setMovable(false);
  top->setFixedHeight(kTopBarHeight);
  addToolBar(Qt::TopToolBarArea, top);
  auto* bar = new QWidget(top);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(4, 0, 4, 0);
  edUrl = new QLineEdit(bar);
  edUrl->setObjectName("edUrl");
  edUrl->setFixedSize(281, 24);
  edUrl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  edUrl->setMaximumWidth(QWIDGETSIZE_MAX);
  edUrl->setMinimumWidth(120);
  cboWhois = new QComboBox(bar);
  cboWhois->setObjectName("cboWhois");
  cboWhois->setEditable(true);
  cboWhois->setFixedWidth(145);
  cboWhois->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& host : form_->WhoisHostList()) cboWhois->addItem(ToQ(host));
  cboWhois->setCurrentText(ToQ(form_->InitialWhoisHost()));
  edtArgs = new QLineEdit(bar);
  edtArgs->setObjectName("edtArgs");
  edtArgs->setFixedWidth(23);
  row->addWidget(edUrl, 1);
  row->addWidget(new QLabel(" Whois:", bar));
  row->addWidget(cboWhois);
  row->addWidget(new QLabel("Args:", bar));
  row->addWidget(edtArgs);
  top->addWidget(bar);

  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setMovable(false);
  ToolBar1->setOrientation(Qt::Vertical);
  ToolBar1->setIconSize(QSize(20, 20));
  addToolBar(Qt::LeftToolBarArea, ToolBar1);
  auto command = [this](const char* name, const QString& hint, const char* icon,
                        QStyle::StandardPixmap fallback, void (TrovelaForm::*handler)()) {
    QAction* action = ToolBar1->addAction(ThemeIcon(this, icon, fallback), hint);
    action->setObjectName(name);
    action->setToolTip(hint);
    connect(action, &QAction::triggered, this, [this, handler] { Run(handler); });
    if (QWidget* button = ToolBar1->widgetForAction(action)) button->setFixedSize(27, 26);
  };
  command("btnMagicWhois", "Magic whois", "system-search", QStyle::SP_FileDialogContentsView,
          &TrovelaForm::MagicWhois);
  command("btnTraceRoute", "Traceroute", "network-wired", QStyle::SP_DriveNetIcon,
          &TrovelaForm::TraceRouteCommand);
  command("btnWhois", "WhoIs", "dialog-information", QStyle::SP_MessageBoxInformation,
          &TrovelaForm::WhoIs);
  command("btnIPBlock", "IP Block", "network-server", QStyle::SP_ComputerIcon,
          &TrovelaForm::IPBlock);
  command("btnAbuse", "Abuse@", "mail-message-new", QStyle::SP_MessageBoxWarning,
          &TrovelaForm::Abuse);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  PageControl1->setDocumentMode(true);
  setCentralWidget(PageControl1);

  StatusBar1 = new QLabel;
  StatusBar1->setObjectName("StatusBar1");
  statusBar()->addWidget(StatusBar1, 1);
}

void TfrmTrovelaMain::CreateMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
  auto item = [this, file](const char* name, const QString& text, const QKeySequence& shortcut,
                           const std::function<void()>& handler) {
    QAction* action = file->addAction(text);
    action->setObjectName(name);
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, [this, handler] { RunGuarded(this, handler); });
  };
  item("Pasteemail1", "&Paste e-mail", QKeySequence("Ctrl+E"), [this] { form_->PasteEmail(); });
  item("Pasteemailhard1", "&Paste e-mail hard", QKeySequence("Ctrl+R"),
       [this] { form_->PasteEmailHard(); });
  item("Deletetab1", "&Delete tab", QKeySequence("Ctrl+F4"), [this] { form_->DeleteTab(); });
  item("Close1", "&Close", QKeySequence(), [this] { close(); });
}

void TfrmTrovelaMain::Run(void (TrovelaForm::*command)()) {
  // The form stays alive while the command waits: a close meanwhile only hides the window.
  RunGuarded(this, [this, command] { (form_.get()->*command)(); });
  FinishPendingClose();
}

void TfrmTrovelaMain::closeEvent(QCloseEvent* event) {
  event->ignore();  // destroyed below, once nothing waits on its parts
  try {
    while (form_->DeleteTab()) {
    }
  } catch (const std::exception& e) {
    notifier_.MessageBox("Trovela", e.what(), MessageIcon::kError, MessageButtons::kOk);
    hide();
    return;
  }
  hide();
  close_pending_ = true;
  FinishPendingClose();
}

void TfrmTrovelaMain::FinishPendingClose() {
  if (!close_pending_) return;
  if (form_->Busy()) {
    if (!close_timer_->isActive()) close_timer_->start();
    return;
  }
  close_timer_->stop();
  deleteLater();
}

void TfrmTrovelaMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  raise();
  activateWindow();
}

std::string TfrmTrovelaMain::Url() const { return FromQ(edUrl->text()); }
void TfrmTrovelaMain::SetUrl(const std::string& text) { edUrl->setText(ToQ(text)); }
std::string TfrmTrovelaMain::WhoisHost() const { return FromQ(cboWhois->currentText()); }
std::string TfrmTrovelaMain::Args() const { return FromQ(edtArgs->text()); }

std::unique_ptr<ResultPage> TfrmTrovelaMain::AddTextTab(const std::string& caption) {
  auto* edit = new QPlainTextEdit;
  edit->setReadOnly(true);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  PageControl1->setCurrentIndex(PageControl1->addTab(edit, ToQ(caption)));
  return std::make_unique<TextTabPage>(edit);
}

std::unique_ptr<TraceTable> TfrmTrovelaMain::AddTraceTab() {
  auto* tree = new QTreeWidget;
  tree->setObjectName("TraceTable");
  tree->setRootIsDecorated(false);
  tree->setUniformRowHeights(true);
  tree->setHeaderLabels({"Hop #", "IP", "Note", "rDNS"});
  tree->setColumnWidth(1, 100);
  tree->setColumnWidth(2, 125);
  tree->setColumnWidth(3, 175);
  tree->header()->setStretchLastSection(false);
  PageControl1->setCurrentIndex(PageControl1->addTab(tree, "TraceRoute"));
  return std::make_unique<TraceTabTable>(tree);
}

int TfrmTrovelaMain::TabCount() const { return PageControl1->count(); }

void TfrmTrovelaMain::DeleteActiveTab() {
  // Deleted at once, so a command still waiting for this tab finds it gone.
  delete PageControl1->currentWidget();
}

std::optional<std::string> TfrmTrovelaMain::ClipboardText() const {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return std::nullopt;
  return FromQ(data->text());
}

void TfrmTrovelaMain::SetStatus(const std::string& text) { StatusBar1->setText(ToQ(text)); }
std::string TfrmTrovelaMain::StatusText() const { return FromQ(StatusBar1->text()); }

TrovelaWindowHost::TrovelaWindowHost(const TConfig& config, ReportState& state, ReportView& report,
                                     StatusLine& report_status)
    : config_(config), state_(state), report_(report), report_status_(report_status) {}

TrovelaWindowHost::~TrovelaWindowHost() { Close(); }

TfrmTrovelaMain& TrovelaWindowHost::Window() {
  if (!window_ || window_->ClosePending()) {
    window_ = new TfrmTrovelaMain(config_, state_, report_, report_status_);
    ++created_;
  }
  return *window_;
}

Investigation& TrovelaWindowHost::Investigator() { return Window().Form().Investigator(); }

void TrovelaWindowHost::Show(const std::string& address) {
  TfrmTrovelaMain& window = Window();
  window.SetUrl(address);
  window.show();
  window.raise();
  window.activateWindow();
}

TfrmTrovelaMain* TrovelaWindowHost::Current() const {
  return window_ && !window_->ClosePending() ? window_.data() : nullptr;
}

void TrovelaWindowHost::Close() { delete window_.data(); }

}  // namespace tattlo

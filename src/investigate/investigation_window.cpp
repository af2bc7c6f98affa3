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
#include <QKeyEvent>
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
#include "qt/screen_fit.h"
#include "qt/window_place.h"

namespace tattlo {

namespace {

// Room for a whois answer's lines and the five commands' tabs side by side.
constexpr QSize kWindowSize(780, 540);
// Fixed height of the top tool bar that carries the address, whois host and argument row.
constexpr int kTopBarHeight = 33;
// The section of the per-user file of window places.
constexpr char kWindowPlaceName[] = "InvestigationWindow";
// How often a window closed during a wait looks whether the wait has ended.

// Lets the window's menu keys through a text field that would take them for its own
// editing keys (Ctrl+E is "end of line" in a line edit), so that the menu item runs
// wherever the focus is.
class MenuKeysFirst : public QObject {
 public:
  // The actions are copied once, so only those present when the filter is made are let through;
  // the parent owns the filter.
  MenuKeysFirst(QObject* parent, const QList<QAction*>& actions)
      : QObject(parent), actions_(actions) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride) {
      // Built from key and modifiers, so Ctrl+E matches an action whose shortcut is Ctrl+E; only
      // each action's primary shortcut is compared.
      const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
      for (const QAction* action : actions_) {
        // Left unaccepted, the key goes on to the window's shortcut.
        if (action->shortcut() == pressed) return true;
      }
    }
    // Every other event, and any key no action uses, reaches the field as usual.
    return QObject::eventFilter(watched, event);
  }

 private:
  QList<QAction*> actions_;
};

// Holds the text area through a QPointer: once Delete tab or a close destroys the tab, the pointer
// turns null and a late SetText writes nothing.
class TextTabPage : public ResultPage {
 public:
  explicit TextTabPage(QPlainTextEdit* edit) : edit_(edit) {}
  void SetText(const std::string& text) override {
    if (edit_) edit_->setPlainText(ToQ(text));
  }

 private:
  QPointer<QPlainTextEdit> edit_;
};

// Rows are found by the hop number in column 0, so a hop set again is updated in place and a new
// hop is appended in the order it arrives.
class TraceTabTable : public TraceTable {
 public:
  explicit TraceTabTable(QTreeWidget* tree) : tree_(tree) {}

  void ClearRows() override {
    if (tree_) tree_->clear();
  }
  void SetRow(int hop, const TraceRow& row) override {
    if (!tree_) return;
    const QString number = QString::number(hop);
    // Linear search, e.g. with rows "1" and "2" shown, SetRow(2, ...) rewrites columns 1 to 3 of
    // row "2", while SetRow(3, ...) adds row "3" at the end.
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < tree_->topLevelItemCount() && !item; ++i) {
      if (tree_->topLevelItem(i)->text(0) == number) item = tree_->topLevelItem(i);
    }
    if (!item) item = new QTreeWidgetItem(tree_, QStringList{number});
    item->setText(1, ToQ(row.ip));
    item->setText(2, ToQ(row.note));
    item->setText(3, ToQ(row.rdns));
  }
  // True once the tree widget is gone, so the trace can tell that its tab was deleted.
  bool Removed() const override { return tree_.isNull(); }

 private:
  QPointer<QTreeWidget> tree_;
};

}  // namespace

// The window is both the form's view and its status line; the form is made before the controls
// because CreateControls reads its whois host list and initial host.
InvestigationWindow::InvestigationWindow(const Settings& config, Investigation& investigation,
                                         RecipientsField& report, QWidget* parent)
    : QMainWindow(parent), notifier_(this) {
  setObjectName("frmTrovelaMain");
  setWindowTitle(kInvestigationTitle);
  setFont(QFont("Arial", 8));
  form_ =
      std::make_unique<InvestigationForm>(config, investigation, report, *this, *this, notifier_);
  CreateControls();
  CreateMenus();
  // The fitted default size comes first; a saved place restored next may replace it.
  resize(FitOnScreen(this, kWindowSize));
  RestoreWindowPlace(this, kWindowPlaceName);
}

// Destroying form_ runs the form's destructor, which takes this window's status line back from the
// investigation service.
InvestigationWindow::~InvestigationWindow() = default;

void InvestigationWindow::CreateControls() {
  auto* top = new QToolBar(this);
  top->setObjectName("TopBar");
  top->setMovable(false);
  top->setFixedHeight(kTopBarHeight);
  addToolBar(Qt::TopToolBarArea, top);
  auto* bar = new QWidget(top);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(4, 0, 4, 0);
  address_edit_ = new QLineEdit(bar);
  address_edit_->setObjectName("edUrl");
  address_edit_->setPlaceholderText("IP address or host name");
  // setFixedSize pins both dimensions to 281x24; the next three lines free the width again (at
  // least 120, no maximum, stretch 1 in the row), so only the height stays fixed.
  address_edit_->setFixedSize(281, 24);
  address_edit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  address_edit_->setMaximumWidth(QWIDGETSIZE_MAX);
  address_edit_->setMinimumWidth(120);
  whois_host_box_ = new QComboBox(bar);
  whois_host_box_->setObjectName("cboWhois");
  whois_host_box_->setEditable(true);
  whois_host_box_->setFixedWidth(145);
  // Hosts typed into the box are used as typed but never added to its list.
  whois_host_box_->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& host : form_->WhoisHostList()) whois_host_box_->addItem(ToQ(host));
  // An editable box shows this text even when the list lacks it, e.g. when WhoisList.txt is
  // missing.
  whois_host_box_->setCurrentText(ToQ(form_->InitialWhoisHost()));
  args_edit_ = new QLineEdit(bar);
  args_edit_->setObjectName("edtArgs");
  args_edit_->setToolTip(
      "Whois flags that WhoIs puts before the address, for example -B or -T inetnum");
  // Wide enough for the usual flags.
  args_edit_->setFixedWidth(args_edit_->fontMetrics().horizontalAdvance("-T inetnum -B") + 16);
  row->addWidget(address_edit_, 1);
  row->addWidget(new QLabel(" Whois:", bar));
  row->addWidget(whois_host_box_);
  row->addWidget(new QLabel("Args:", bar));
  row->addWidget(args_edit_);
  top->addWidget(bar);

  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("ToolBar1");
  toolbar_->setMovable(false);
  toolbar_->setOrientation(Qt::Vertical);
  toolbar_->setIconSize(QSize(20, 20));
  addToolBar(Qt::LeftToolBarArea, toolbar_);
  // One action per command serves the toolbar button and the Lookup menu item.
  auto command = [this](const char* name, const QString& hint, const QString& item,
                        const char* shortcut, const char* icon, QStyle::StandardPixmap fallback,
                        void (InvestigationForm::*handler)()) {
    // The same action is later added to the Lookup menu, so button, menu item and shortcut share
    // one trigger.
    QAction* action = toolbar_->addAction(ThemeIcon(this, icon, fallback), item);
    action->setObjectName(name);
    action->setShortcut(QKeySequence(shortcut));
    action->setToolTip(hint);
    // Every command runs through Run, which also retries a pending delete once the command
    // returns.
    connect(action, &QAction::triggered, this, [this, handler] { Run(handler); });
    if (QWidget* button = toolbar_->widgetForAction(action)) button->setFixedSize(27, 26);
    // CreateMenus reads lookups_, so it must run after CreateControls.
    lookups_ << action;
  };
  command("btnMagicWhois", "Magic whois", "&Magic whois", "Ctrl+1", "system-search",
          QStyle::SP_FileDialogContentsView, &InvestigationForm::MagicWhois);
  command("btnTraceRoute", "Traceroute", "&Traceroute", "Ctrl+2", "network-wired",
          QStyle::SP_DriveNetIcon, &InvestigationForm::TraceRouteCommand);
  command("btnWhois", "WhoIs", "&WhoIs", "Ctrl+3", "dialog-information",
          QStyle::SP_MessageBoxInformation, &InvestigationForm::WhoIs);
  command("btnIPBlock", "IP Block", "IP &Block", "Ctrl+4", "network-server",
          QStyle::SP_ComputerIcon, &InvestigationForm::IPBlock);
  command("btnAbuse", "Abuse@", "&Abuse@", "Ctrl+5", "mail-message-new",
          QStyle::SP_MessageBoxWarning, &InvestigationForm::Abuse);
  // Enter in the address field asks the registries about it.
  connect(address_edit_, &QLineEdit::returnPressed, this,
          [this] { Run(&InvestigationForm::MagicWhois); });

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("PageControl1");
  tabs_->setDocumentMode(true);
  // With many result tabs the bar scrolls instead of squeezing titles.
  tabs_->setUsesScrollButtons(true);
  setCentralWidget(tabs_);

  // Stretch factor 1 lets the label take the whole status bar; SetStatus and StatusText use it.
  status_label_ = new QLabel;
  status_label_->setObjectName("StatusBar1");
  statusBar()->addWidget(status_label_, 1);
}

void InvestigationWindow::CreateMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
  auto item = [this, file](const char* name, const QString& text, const QKeySequence& shortcut,
                           const std::function<void()>& handler) {
    QAction* action = file->addAction(text);
    action->setObjectName(name);
    // An empty sequence leaves the action without a shortcut, as for Close.
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, [this, handler] { RunGuarded(this, handler); });
  };
  item("Pasteemail1", "&Add copied e-mail to the report", QKeySequence("Ctrl+E"),
       [this] { form_->PasteEmail(); });
  item("Pasteemailhard1", "&Replace the report's e-mails with the copied one",
       QKeySequence("Ctrl+R"), [this] { form_->PasteEmailHard(); });
  item("Deletetab1", "&Delete tab", QKeySequence("Ctrl+F4"), [this] { form_->DeleteTab(); });
  item("Close1", "&Close", QKeySequence(), [this] { close(); });
  // The address field has the focus when the window opens; the keys work there too.
  auto* menu_keys = new MenuKeysFirst(this, file->actions());
  for (QWidget* field : {static_cast<QWidget*>(address_edit_), static_cast<QWidget*>(args_edit_),
                         static_cast<QWidget*>(whois_host_box_)}) {
    field->installEventFilter(menu_keys);
  }
  // An editable combo box types into an inner line edit, which receives the keys itself and so
  // needs the filter as well.
  if (QLineEdit* typed = whois_host_box_->lineEdit()) typed->installEventFilter(menu_keys);

  QMenu* lookup = menuBar()->addMenu("&Lookup");
  lookup->setObjectName("Lookup1");
  lookup->addActions(lookups_);

  auto* escape = new QAction(this);
  escape->setObjectName("CloseOnEscape");
  escape->setShortcut(Qt::Key_Escape);
  // Escape closes the window from any of its widgets.
  escape->setShortcutContext(Qt::WindowShortcut);
  connect(escape, &QAction::triggered, this, &QWidget::close);
  addAction(escape);
}

// A command may wait on the network while events are served; if the window is closed meanwhile,
// closeEvent only requests the delete, and Retry here lets it go ahead once the command has
// returned.
void InvestigationWindow::Run(void (InvestigationForm::*command)()) {
  // The form stays alive while the command waits: a close meanwhile only hides the window.
  RunGuarded(this, [this, command] { (form_.get()->*command)(); });
  deferred_delete_.Retry();
}

void InvestigationWindow::closeEvent(QCloseEvent* event) {
  // The close is always refused; the window hides and its deletion is deferred.
  event->ignore();  // destroyed below, once nothing waits on its parts
  // A window hidden already, e.g. closed a second time, keeps the place saved when it was shown.
  if (isVisible()) SaveWindowPlace(this, kWindowPlaceName);
  try {
    // Deletes tabs one at a time until none is left, so commands still waiting write into null
    // pages.
    while (form_->DeleteTab()) {
    }
  } catch (const std::exception& e) {
    // A failure while removing tabs is shown and the window hidden, but no deletion is requested.
    notifier_.MessageBox(kInvestigationTitle, e.what(), MessageIcon::kError, MessageButtons::kOk);
    hide();
    return;
  }
  hide();
  // Requested only after every tab is gone and the window is hidden.
  deferred_delete_.Request();
}

void InvestigationWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The frame is known once the window is up: it too must lie on the screen.
  QTimer::singleShot(0, this, [this] { KeepWindowOnScreen(this); });
  // Each show brings the window to the front, including when the host shows it for a new address.
  raise();
  activateWindow();
}

// The fields' text as typed, untrimmed; the form trims where it needs to.
std::string InvestigationWindow::Url() const { return FromQ(address_edit_->text()); }
void InvestigationWindow::SetUrl(const std::string& text) { address_edit_->setText(ToQ(text)); }
std::string InvestigationWindow::WhoisHost() const { return FromQ(whois_host_box_->currentText()); }
std::string InvestigationWindow::Args() const { return FromQ(args_edit_->text()); }

std::unique_ptr<ResultPage> InvestigationWindow::AddTextTab(const ResultTitle& title) {
  // Made without a parent; addTab reparents it into the tab widget, which owns it from then on.
  auto* edit = new QPlainTextEdit;
  edit->setReadOnly(true);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The fixed-width font keeps the columns of whois answers aligned.
  edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  AddTab(edit, title);
  // The page keeps only a guarded pointer, so a caller holding it past the tab's deletion is
  // harmless.
  return std::make_unique<TextTabPage>(edit);
}

std::unique_ptr<TraceTable> InvestigationWindow::AddTraceTab(const ResultTitle& title) {
  auto* tree = new QTreeWidget;
  tree->setObjectName("TraceTable");
  tree->setRootIsDecorated(false);
  tree->setUniformRowHeights(true);
  tree->setHeaderLabels({"Hop #", "IP", "Note", "rDNS"});
  tree->setColumnWidth(1, 100);
  tree->setColumnWidth(2, 125);
  tree->setColumnWidth(3, 175);
  // Without stretch the last column keeps its 175 pixels instead of filling the width.
  tree->header()->setStretchLastSection(false);
  AddTab(tree, title);
  return std::make_unique<TraceTabTable>(tree);
}

void InvestigationWindow::AddTab(QWidget* page, const ResultTitle& title) {
  // An "&" typed in a field is shown, not taken for a mnemonic.
  const int index = tabs_->addTab(page, ToQ(title.text).replace('&', "&&"));
  tabs_->setTabToolTip(index, ToQ(title.question));
  // The new tab becomes the current one, as the view promises.
  tabs_->setCurrentIndex(index);
}

int InvestigationWindow::TabCount() const { return tabs_->count(); }

void InvestigationWindow::DeleteActiveTab() {
  // Deleted at once, so a command still waiting for this tab finds it gone.
  delete tabs_->currentWidget();
}

std::optional<std::string> InvestigationWindow::ClipboardText() const {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  // The clipboard may offer no data or no text; both give nothing, so the paste commands leave the
  // recipients as they are.
  if (!data || !data->hasText()) return std::nullopt;
  return FromQ(data->text());
}

void InvestigationWindow::SetStatus(const std::string& text) { status_label_->setText(ToQ(text)); }
std::string InvestigationWindow::StatusText() const { return FromQ(status_label_->text()); }

InvestigationWindowHost::InvestigationWindowHost(const Settings& config,
                                                 Investigation& investigation,
                                                 RecipientsField& report)
    : config_(config), investigation_(investigation), report_(report) {}

InvestigationWindowHost::~InvestigationWindowHost() { Close(); }

// A window waiting for its deferred delete is not reused: a new one is made and created_ counts
// it.
InvestigationWindow& InvestigationWindowHost::Window() {
  if (!window_ || window_->ClosePending()) {
    window_ = new InvestigationWindow(config_, investigation_, report_);
    ++created_;
  }
  return *window_;
}

void InvestigationWindowHost::Show(const std::string& address) {
  InvestigationWindow& window = Window();
  // Each show replaces the address field with the given address.
  window.SetUrl(address);
  window.show();
  window.raise();
  window.activateWindow();
}

InvestigationWindow* InvestigationWindowHost::Current() const {
  // A window closed but not yet destroyed counts as none.
  return window_ && !window_->ClosePending() ? window_.data() : nullptr;
}

// Destroys the current window at once; with none, deleting a null pointer does nothing.
void InvestigationWindowHost::Close() { delete window_.data(); }

}  // namespace tattlo

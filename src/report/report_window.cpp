// The report window: controls, menus and toolbar; the logic lives in ReportForm.
#include "report/report_window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <stdexcept>

#include "browser/help_topics.h"
#include "browser/help_viewer.h"
#include "browser/qt_web_launcher.h"
#include "investigate/investigation_window.h"
#include "report/settings_dialog.h"

namespace tattlo {

namespace {

constexpr QSize kClientSize(678, 435);
constexpr int kStatusHeight = 19;

// The central area: everything of the client area above the status line.
class CentralArea : public QWidget {
 public:
  explicit CentralArea(Anchors* anchors) : anchors_(anchors) {}

 protected:
  void resizeEvent(QResizeEvent* event) override { anchors_->Resize(event->size()); }

 private:
  Anchors* anchors_;
};

QLabel* AddLabel(QWidget* parent, const QString& text, QRect rect, bool right_aligned = true) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(rect);
  label->setAlignment((right_aligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  return label;
}

QPlainTextEdit* OneLineMemo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setTabChangesFocus(true);
  return memo;
}

}  // namespace

void QtScheduler::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(
      owner_, [owner = owner_, call = std::move(call)] { RunGuarded(owner, call); },
      Qt::QueuedConnection);
}

TfrmMail::TfrmMail(const std::string& app_path, QWidget* parent)
    : QMainWindow(parent),
      notifier_(this),
      scheduler_(this),
      anchors_(std::make_unique<Anchors>(
          QSize(kClientSize.width(), kClientSize.height() - kStatusHeight))) {
  setObjectName("frmMail");
  setWindowTitle("Tattlo Mailer");
  setFont(QFont("Arial", 8));
  CreateControls();
  CreateMenus();
  resize(kClientSize.width(), kClientSize.height() + menuBar()->sizeHint().height());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  form_ = std::make_unique<ReportForm>(app_path, *this, notifier_);
  form_->SetMailHandover(&email_);
  sender_ = std::make_unique<ReportSender>(*form_, *this, notifier_, *this, *this, email_);
  // The mail program failed: the window closes, once the command has returned.
  sender_->OnCloseRequest = [this] {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  };
  bulk_ =
      std::make_unique<BulkReport>(*form_, *this, *sender_, notifier_, *this, *this, scheduler_);
  bulk_->OnProgress = [this](size_t done, size_t found) { ShowProgress(done, found); };
  bulk_->Dispatch = [] { DispatchPendingEvents(); };
  launcher_ =
      std::make_unique<QtWebLauncher>(form_->Config(), QtWebLauncher::DefaultModuleFolders());
}

TfrmMail::~TfrmMail() {
  if (form_) form_->Shutdown();
  launcher_.reset();  // the browser windows go before the settings they read
}

void TfrmMail::CreateControls() {
  using E = Anchors::Edge;
  auto* area = new CentralArea(anchors_.get());
  setCentralWidget(area);

  ToolBar1 = new QToolBar(area);
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setIconSize(QSize(16, 16));
  anchors_->Place(ToolBar1, QRect(0, 0, kClientSize.width(), 26), E::kLeft | E::kTop | E::kRight);

  AddLabel(area, "E-Mails:", QRect(4, 35, 56, 16));
  edtEMail = new QComboBox(area);
  edtEMail->setObjectName("edtEMail");
  edtEMail->setEditable(true);
  edtEMail->setInsertPolicy(QComboBox::NoInsert);
  edtEMail->installEventFilter(this);
  anchors_->Place(edtEMail, QRect(64, 32, 468, 22), E::kLeft | E::kTop | E::kRight);

  AddLabel(area, "Subject:", QRect(4, 59, 56, 16));
  edtSubj = new QLineEdit(area);
  edtSubj->setObjectName("edtSubj");
  anchors_->Place(edtSubj, QRect(64, 56, 468, 22), E::kLeft | E::kTop | E::kRight);

  AddLabel(area, "CC:", QRect(4, 83, 56, 16));
  edtCC = OneLineMemo(area);
  edtCC->setObjectName("edtCC");
  anchors_->Place(edtCC, QRect(64, 80, 468, 22), E::kLeft | E::kTop | E::kRight);

  AddLabel(area, "BCC:", QRect(4, 107, 56, 16));
  edtBCC = OneLineMemo(area);
  edtBCC->setObjectName("edtBCC");
  anchors_->Place(edtBCC, QRect(64, 104, 468, 22), E::kLeft | E::kTop | E::kRight);

  AddLabel(area, "Attachment:", QRect(0, 131, 60, 16));
  edtFile = new QLineEdit(area);
  edtFile->setObjectName("edtFile");
  anchors_->Place(edtFile, QRect(64, 128, 443, 22), E::kLeft | E::kTop | E::kRight);

  btnBrowseFile = new QPushButton("...", area);
  btnBrowseFile->setObjectName("btnBrowseFile");
  QFont bold("Arial", 9);
  bold.setBold(true);
  btnBrowseFile->setFont(bold);
  anchors_->Place(btnBrowseFile, QRect(509, 128, 25, 23), E::kTop | E::kRight);
  connect(btnBrowseFile, &QPushButton::clicked, this,
          [this] { RunGuarded(this, [this] { btnBrowseFileClick(); }); });

  QLabel* message_label = AddLabel(area, "Message:", QRect(544, 31, 121, 16), false);
  anchors_->Place(message_label, QRect(544, 31, 121, 16), E::kTop | E::kRight);
  cboMessageFile = new QListWidget(area);
  cboMessageFile->setObjectName("cboMessageFile");
  anchors_->Place(cboMessageFile, QRect(544, 47, 121, 105), E::kTop | E::kRight);
  // A click reloads the template's settings even on the item already selected; the
  // keyboard changes the selection without a click.
  auto template_change = [this] {
    if (!filling_templates_) RunGuarded(this, [this] { cboMessageFileChange(); });
  };
  connect(cboMessageFile, &QListWidget::itemSelectionChanged, this, template_change);
  connect(cboMessageFile, &QListWidget::itemClicked, this, template_change);

  Memo1 = new QPlainTextEdit(area);
  Memo1->setObjectName("Memo1");
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->installEventFilter(this);
  Memo1->viewport()->installEventFilter(this);
  anchors_->Place(Memo1, QRect(8, 160, 658, 172), E::kLeft | E::kTop | E::kRight | E::kBottom);

  DisplayMemo = new QPlainTextEdit(area);
  DisplayMemo->setObjectName("DisplayMemo");
  DisplayMemo->setReadOnly(true);
  DisplayMemo->setFocusPolicy(Qt::ClickFocus);
  DisplayMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  DisplayMemo->setToolTip("This memo shows info messages");
  anchors_->Place(DisplayMemo, QRect(8, 339, 658, 71), E::kLeft | E::kRight | E::kBottom);

  StatusBar1 = new QLabel;
  StatusBar1->setObjectName("StatusBar1");
  statusBar()->setSizeGripEnabled(true);
  statusBar()->setFixedHeight(kStatusHeight);
  statusBar()->addWidget(StatusBar1, 1);
  BulkProgress = new QProgressBar;
  BulkProgress->setObjectName("BulkProgress");
  BulkProgress->setMaximumWidth(160);
  BulkProgress->setFormat("%v of %m");
  BulkProgress->setVisible(false);
  statusBar()->addPermanentWidget(BulkProgress);
  progress_timer_.setSingleShot(true);
  progress_timer_.setInterval(100);
  connect(&progress_timer_, &QTimer::timeout, this, [this] { ApplyProgress(); });

  setTabOrder(edtEMail, edtSubj);
  setTabOrder(edtSubj, edtCC);
  setTabOrder(edtCC, edtBCC);
  setTabOrder(edtBCC, edtFile);
  setTabOrder(edtFile, btnBrowseFile);
  setTabOrder(btnBrowseFile, cboMessageFile);
  setTabOrder(cboMessageFile, Memo1);
}

QAction* TfrmMail::AddCommand(QMenu* menu, const QString& object_name, const QString& text,
                              const QKeySequence& shortcut, std::function<void()> handler) {
  QAction* action = menu->addAction(text);
  action->setObjectName(object_name);
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  if (handler) {
    connect(action, &QAction::triggered, this,
            [this, handler = std::move(handler)] { RunGuarded(this, handler); });
  } else {
    action->setEnabled(false);  // a command whose part is not built yet
  }
  return action;
}

void TfrmMail::CreateMenus() {
  QMenu* mail = menuBar()->addMenu("&Mail");
  mail->setObjectName("Mail1");
  QAction* send = AddCommand(mail, "Sendreport1", "&Send report", QKeySequence("Ctrl+S"),
                             [this] { sender_->Sendreport1Click(); });
  QAction* bulk = AddCommand(mail, "Bulkreport1", "&Bulk report", QKeySequence("Ctrl+B"),
                             [this] { bulk_->Bulkreport1Click(); });

  QMenu* tools = menuBar()->addMenu("&Tools");
  tools->setObjectName("Tools1");
  QAction* trovela = AddCommand(tools, "Trovela1", "&Trovela", {}, [this] { Trovela1Click(); });
  QAction* launcher = AddCommand(tools, "URLlauncher1", "&URL launcher", QKeySequence("Ctrl+L"),
                                 [this] { URLlauncher1Click(); });
  QAction* find =
      AddCommand(tools, "Findcomplaintemails1", "&Find complaint emails", QKeySequence("Ctrl+F"),
                 [this] { form_->FindComplaintEmails(kFindLevel); });
  QAction* harder = AddCommand(tools, "Findharder1", "Find &harder", QKeySequence("F3"),
                               [this] { form_->FindComplaintEmails(kFindHarderLevel); });
  AddCommand(tools, "Addtoblacklist1", "Add to bl&acklist", QKeySequence("Alt+A"),
             [this] { form_->AddToExclusionList(ExclusionList::kBlacklist); });
  AddCommand(tools, "Addtoblocklist1", "Add to bl&ocklist", QKeySequence("Alt+O"),
             [this] { form_->AddToExclusionList(ExclusionList::kBlocklist); });
  // Hidden: editing the list files is left to a text editor.
  AddCommand(tools, "Editblacklist1", "Edit &blacklist", {}, [] {})->setVisible(false);
  AddCommand(tools, "Applyblacklist1", "A&pply blacklist", {}, [this] {
    form_->ApplyBlacklist();
  })->setVisible(false);
  tools->addSeparator();
  AddCommand(tools, "Settings1", "&Settings...", QKeySequence("Ctrl+,"),
             [this] { Settings1Click(); });

  QMenu* help = menuBar()->addMenu("&Help");
  help->setObjectName("Help1");
  QAction* how = AddCommand(help, "HowtouseTattlo1", "&How to use Tattlo", {},
                            [this] { OpenHelp().ShowContents(); });
  AddCommand(help, "Tattloontheweb1", "&Tattlo on the web", {},
             [this] { LaunchURL(form_->Config().TattloWebURL, *launcher_, notifier_); });
  AddCommand(help, "OtherQuenlabsoftware1", "&Other Quenlab software", {},
             [this] { LaunchURL(form_->Config().OtherSoftwareURL, *launcher_, notifier_); });
  help->addSeparator();
  AddCommand(help, "About1", "About", {}, [this] { About1Click(); });

  // F1: the report window's help topic.
  auto* context_help = new QAction(this);
  context_help->setObjectName("ContextHelp");
  context_help->setShortcut(Qt::Key_F1);
  connect(context_help, &QAction::triggered, this,
          [this] { RunGuarded(this, [this] { OpenHelp().ShowTopic(kReportWindowHelpTopic); }); });
  addAction(context_help);

  // Toolbar buttons run the same commands as the menu items.
  auto button = [this](const QString& name, const QString& hint, const char* icon,
                       QStyle::StandardPixmap fallback, QAction* command) {
    QAction* action = ToolBar1->addAction(ThemeIcon(this, icon, fallback), hint);
    action->setObjectName(name);
    action->setToolTip(hint);
    action->setEnabled(command->isEnabled());
    connect(command, &QAction::enabledChanged, action, &QAction::setEnabled);
    connect(action, &QAction::triggered, command, &QAction::trigger);
  };
  button("tbSendReport", "Send report", "mail-send", QStyle::SP_DialogApplyButton, send);
  button("tbBulkReport", "Bulk report", "mail-send-receive", QStyle::SP_DirOpenIcon, bulk);
  ToolBar1->addSeparator();
  button("tbTrovela", "Trovela", "system-search", QStyle::SP_FileDialogContentsView, trovela);
  button("tbURLLauncher", "URL Launcher", "web-browser", QStyle::SP_DirLinkIcon, launcher);
  button("tbFindComplaintEmails", "Find Complaint E-mails", "edit-find",
         QStyle::SP_FileDialogDetailedView, find);
  button("tbFindHarder", "Find Harder", "edit-find-replace", QStyle::SP_BrowserReload, harder);
  ToolBar1->addSeparator();
  button("tbHelp", "Help", "help-contents", QStyle::SP_DialogHelpButton, how);
}

void TfrmMail::Attach(TDM& dm, TrovelaWindowHost& host) {
  form_->Attach(dm, host, *this);
  host_ = &host;
}

void TfrmMail::Trovela1Click() {
  if (!host_) throw std::logic_error("The investigation window is not available.");
  host_->Show(form_->TakeRelayOfMessage());
}

// Files done of the files found when the run started; hidden when no run is active. The
// bar repaints at once when its value changes, so a fast run shows it ten times a second.
void TfrmMail::ShowProgress(size_t done, size_t found) {
  progress_ = {done, found};
  if (progress_timer_.isActive()) return;  // shown when the interval ends
  ApplyProgress();
  progress_timer_.start();
}

void TfrmMail::ApplyProgress() {
  BulkProgress->setMaximum(static_cast<int>(std::max<size_t>(progress_.second, 1)));
  BulkProgress->setValue(static_cast<int>(std::min(progress_.first, progress_.second)));
  BulkProgress->setVisible(form_->State().BulkActive);
}

void TfrmMail::Settings1Click(bool first_start) {
  SettingsDialog dialog(form_->Config(), ListReportTemplates(), this);
  if (first_start) dialog.Form().LoadForFirstStart();
  if (dialog.exec() == QDialog::Accepted) form_->FillMailFields();
}

void TfrmMail::OfferFirstStartSettings() {
  if (SettingsForm::NeedsFirstStart(form_->Config())) {
    RunGuarded(this, [this] { Settings1Click(true); });
  }
}

void TfrmMail::URLlauncher1Click() { LaunchURLs(MessageLines(), *launcher_); }

HelpViewer& TfrmMail::OpenHelp() {
  if (!help_) help_ = std::make_unique<HelpViewer>(HelpFilePath(form_->Config().AppPath));
  return *help_;
}

void TfrmMail::About1Click() {
  ShowAbout(FromQ(QGuiApplication::applicationDisplayName()), notifier_);
}

void TfrmMail::ShowBusy(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void TfrmMail::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  RunGuarded(this, [this] { form_->Show(); });
}

bool TfrmMail::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edtEMail && event->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
    // Opening the field's own drop-down list does not leave the field.
    RunGuarded(this, [this] { edtEMailExit(); });
  } else if (watched == Memo1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    Memo1->selectAll();  // Memo1DblClick
    return true;
  } else if (watched == Memo1 && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
      Memo1->selectAll();  // Memo1KeyDown: Ctrl+A with any other modifiers
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMail::cboMessageFileChange() { form_->TemplateChanged(); }
void TfrmMail::edtEMailExit() { form_->RecipientsExit(); }
void TfrmMail::btnBrowseFileClick() { form_->BrowseFile(); }

std::string TfrmMail::Recipients() const { return FromQ(edtEMail->currentText()); }
void TfrmMail::SetRecipients(const std::string& text) { edtEMail->setEditText(ToQ(text)); }
std::string TfrmMail::Subject() const { return FromQ(edtSubj->text()); }
void TfrmMail::SetSubject(const std::string& text) { edtSubj->setText(ToQ(text)); }
std::string TfrmMail::CC() const { return FromQ(edtCC->toPlainText()); }
void TfrmMail::SetCC(const std::string& text) { edtCC->setPlainText(ToQ(text)); }
std::string TfrmMail::BCC() const { return FromQ(edtBCC->toPlainText()); }
void TfrmMail::SetBCC(const std::string& text) { edtBCC->setPlainText(ToQ(text)); }
std::string TfrmMail::Attachment() const { return FromQ(edtFile->text()); }
void TfrmMail::SetAttachment(const std::string& path) { edtFile->setText(ToQ(path)); }
Lines TfrmMail::MessageLines() const { return SplitLines(MessageText()); }
std::string TfrmMail::MessageText() const { return FromQ(Memo1->toPlainText()); }
void TfrmMail::SetMessageText(const std::string& text) { Memo1->setPlainText(ToQ(text)); }

Lines TfrmMail::SentToItems() const {
  Lines items;
  for (int i = 0; i < edtEMail->count(); ++i) items.push_back(FromQ(edtEMail->itemText(i)));
  return items;
}

void TfrmMail::SetSentToItems(const Lines& items) {
  const QString text = edtEMail->currentText();
  edtEMail->clear();
  for (const std::string& item : items) edtEMail->addItem(ToQ(item));
  edtEMail->setEditText(text);
}

Lines TfrmMail::TemplateNames() const {
  Lines names;
  for (int i = 0; i < cboMessageFile->count(); ++i) {
    names.push_back(FromQ(cboMessageFile->item(i)->text()));
  }
  return names;
}

void TfrmMail::SetTemplateNames(const Lines& names) {
  filling_templates_ = true;
  cboMessageFile->clear();
  for (const std::string& name : names) cboMessageFile->addItem(ToQ(name));
  cboMessageFile->setCurrentRow(-1);
  filling_templates_ = false;
}

int TfrmMail::SelectedTemplate() const {
  const QList<QListWidgetItem*> selected = cboMessageFile->selectedItems();
  return selected.isEmpty() ? -1 : cboMessageFile->row(selected.front());
}

void TfrmMail::SelectTemplate(int index) {
  filling_templates_ = true;
  cboMessageFile->setCurrentRow(index);
  filling_templates_ = false;
}

void TfrmMail::SetStatus(const std::string& text) { StatusBar1->setText(ToQ(text)); }
std::string TfrmMail::StatusText() const { return FromQ(StatusBar1->text()); }
void TfrmMail::AppendInfo(const std::string& line) { DisplayMemo->appendPlainText(ToQ(line)); }
void TfrmMail::ClearInfo() { DisplayMemo->clear(); }

}  // namespace tattlo

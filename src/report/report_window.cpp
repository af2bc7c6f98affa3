// The report window: controls, menus and toolbar; the logic lives in ReportForm.
#include "report/report_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStringListModel>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <algorithm>
#include <cstdlib>

#include "browser/about_box.h"
#include "browser/help_topics.h"
#include "browser/help_viewer.h"
#include "browser/qt_web_launcher.h"
#include "investigate/investigation_window.h"
#include "qt/screen_fit.h"
#include "qt/window_place.h"
#include "bulk/kept_messages.h"
#include "bulk/mailbox_dialog.h"
#include "history/statistics_window.h"
#include "mail/imap_folders.h"
#include "settings_dialog/settings_dialog.h"

namespace tattlo {

namespace {

// The client area the control rectangles below are drawn for. Less the status line it gives the
// anchors' starting size, 678x416, and it gives the window's first size once the menu bar's height
// is added.
constexpr QSize kClientSize(678, 435);
// Used twice: the status bar is fixed to this height, and the anchors' starting size leaves it
// out. The two must agree, or the bottom-anchored fields would start offset from the status line.
constexpr int kStatusHeight = 19;
// The least room above the status line at which every control keeps its order: the
// address fields keep 230 pixels of width and the message field three lines. With the
// menu, the status line and a frame the window fits a 683x384 screen (1366x768 at 200 %).
constexpr QSize kMinimumAreaSize(kClientSize.width() - 238,
                                 kClientSize.height() - kStatusHeight - 130);
// The section of the per-user file of window places.
constexpr char kWindowPlaceName[] = "ReportWindow";

// The central area: everything of the client area above the status line.
class CentralArea : public QWidget {
 public:
  // Holds the window's anchors without owning them.
  explicit CentralArea(Anchors* anchors) : anchors_(anchors) {}

 protected:
  // Each new size of the area goes to the anchors, which move or stretch every placed control by
  // the edges it was placed with.
  void resizeEvent(QResizeEvent* event) override { anchors_->Resize(event->size()); }

 private:
  Anchors* anchors_;
};

// Labels get a fixed place and are not anchored. Right alignment makes their text end just left of
// the fields at x=64, so "&E-Mails:" in 4..60 sits against its field.
QLabel* AddLabel(QWidget* parent, const QString& text, QRect rect, bool right_aligned = true) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(rect);
  label->setAlignment((right_aligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  return label;
}

// Completes the address being typed, the text after the last separator, so that a field
// of several addresses completes its last one and never gains addresses nobody typed.
class AddressCompleter : public QCompleter {
 public:
  using QCompleter::QCompleter;

  QStringList splitPath(const QString& path) const override {
    qsizetype start = path.size();
    while (start > 0 && !IsSeparator(path[start - 1])) --start;
    typed_before_ = path.left(start);
    const QString typing = path.mid(start);
    // Nothing typed of the next address yet (just after ", "): nothing to complete. An
    // empty prefix would offer the first sent-to address as if the user had typed it.
    if (typing.isEmpty()) return {QString(QChar(0xFFFF))};
    // Only the address being typed is matched against the completion model.
    return {typing};
  }
  QString pathFromIndex(const QModelIndex& index) const override {
    return typed_before_ + QCompleter::pathFromIndex(index);
  }

 private:
  // '<' counts as a separator, so in "Name <ab" only "ab" is completed.
  static bool IsSeparator(QChar c) {
    return c == ',' || c == ';' || c == '<' || c.isSpace();
  }
  // Mutable because splitPath, which sets it, is const.
  mutable QString typed_before_;
};

// Makes a plain-text field with no scroll bars in which Tab moves the focus, as a line edit does.
// CC() and BCC() read it with toPlainText, so any line breaks typed into it stay in the text.
QPlainTextEdit* OneLineEdit(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setTabChangesFocus(true);
  return memo;
}

}  // namespace

// Queued on the owner's event loop: the call runs after the current event is handled, never inside
// the caller. Because the owner is the context object, Qt drops the call if the owner is destroyed
// first.
void QtScheduler::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(
      owner_, [owner = owner_, call = std::move(call)] { RunGuarded(owner, call); },
      Qt::QueuedConnection);
}

// The order counts. The controls come first, because the session is given the window as its status
// line and info lines and they write to those controls. The form needs the session, and the bulk
// run needs both. clock_ is read from files before files is moved into the session.
ReportWindow::ReportWindow(const std::string& app_path, SessionFiles files, QWidget* parent)
    : QMainWindow(parent),
      notifier_(this),
      scheduler_(this),
      anchors_(std::make_unique<Anchors>(
          QSize(kClientSize.width(), kClientSize.height() - kStatusHeight))),
      clock_(files.clock != nullptr ? files.clock : &ContactCache::DefaultClock()) {
  setObjectName("frmMail");
  setWindowTitle("Tattlo Mailer");
  setFont(QFont("Arial", 8));
  CreateControls();
  CreateMenus();
  // The menu bar's height is added so that the client area below it keeps kClientSize.
  resize(FitOnScreen(
      this, QSize(kClientSize.width(), kClientSize.height() + menuBar()->sizeHint().height())));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centred on the primary screen's free area first; a saved place restored next replaces this
    // position.
    move(screen->availableGeometry().center() - rect().center());
  }
  RestoreWindowPlace(this, kWindowPlaceName);
  setAcceptDrops(true);
  // The window serves as both the StatusLine and the InfoLines of every part of the session.
  session_ = std::make_unique<ReportSession>(app_path, SessionPorts{notifier_, *this, *this},
                                             std::move(files));
  form_ = std::make_unique<ReportForm>(*session_, *this, notifier_, *this);
  form_->SetMailHandover(&session_->Handover());
  bulk_ = std::make_unique<BulkReport>(*session_, *form_, notifier_, *this, *this, scheduler_);
  // The bulk run reports done and found counts here; ShowProgress keeps the bar to one repaint per
  // interval.
  bulk_->OnProgress = [this](size_t done, size_t found) { ShowProgress(done, found); };
  bulk_->Dispatch = [] { DispatchPendingEvents(); };
  ReportMailbox = [this](const SourceLocation& location) { bulk_->Start(location); };
  // Lists a mailbox's IMAP folders with the settings' secrets. The settings dialog and the mailbox
  // dialog both use it.
  ListFolders = [this](const MailboxAccount& account) {
    return ListImapFolders(account, form_->Config().Secrets());
  };
  launcher_ =
      std::make_unique<QtWebLauncher>(form_->Config(), QtWebLauncher::DefaultModuleFolders());
  investigations_ = std::make_unique<InvestigationWindowHost>(session_->Config(),
                                                              session_->Investigator(), *this);
}

ReportWindow::~ReportWindow() {
  investigations_.reset();    // before the session it shows
  delete statistics_.data();  // its readers use the session's cache file and clock
  // form_ is checked because it may be null; Shutdown runs while the session is still there.
  if (form_) form_->Shutdown();
  launcher_.reset();  // the browser windows go before the settings they read
}

// Each control is placed at its rectangle in the 678-wide layout, with the edges it keeps its
// distance to. kLeft|kRight fields stretch with the width. kTop|kRight controls move with the
// right edge. Only the message field has all four edges and takes the extra height.
void ReportWindow::CreateControls() {
  using E = Anchors::Edge;
  auto* area = new CentralArea(anchors_.get());
  area->setMinimumSize(kMinimumAreaSize);
  setCentralWidget(area);

  toolbar_ = new QToolBar(area);
  toolbar_->setObjectName("ToolBar1");
  toolbar_->setIconSize(QSize(16, 16));
  // A child of the central area rather than a main-window toolbar, so it is laid out by the
  // anchors like the fields.
  anchors_->Place(toolbar_, QRect(0, 0, kClientSize.width(), 26), E::kLeft | E::kTop | E::kRight);

  QLabel* recipients_label = AddLabel(area, "&E-Mails:", QRect(4, 35, 56, 16));
  recipients_box_ = new QComboBox(area);
  recipients_label->setBuddy(recipients_box_);
  recipients_box_->setObjectName("edtEMail");
  recipients_box_->setEditable(true);
  // Typed text is never added to the drop-down. The sent-to items change only through
  // SetSentToItems.
  recipients_box_->setInsertPolicy(QComboBox::NoInsert);
  // Lets eventFilter see the field's focus changes, which refresh completion and remember the
  // recipients.
  recipients_box_->installEventFilter(this);
  // Completion offers the sent-to list without the addresses of the exclusion lists.
  completion_model_ = new QStringListModel(recipients_box_);
  auto* completer = new AddressCompleter(completion_model_, recipients_box_);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  // Inline: the completed rest appears selected in the field itself, with no popup list.
  completer->setCompletionMode(QCompleter::InlineCompletion);
  recipients_box_->setCompleter(completer);
  anchors_->Place(recipients_box_, QRect(64, 32, 468, 22), E::kLeft | E::kTop | E::kRight);

  QLabel* subject_label = AddLabel(area, "&Subject:", QRect(4, 59, 56, 16));
  subject_edit_ = new QLineEdit(area);
  subject_label->setBuddy(subject_edit_);
  subject_edit_->setObjectName("edtSubj");
  anchors_->Place(subject_edit_, QRect(64, 56, 468, 22), E::kLeft | E::kTop | E::kRight);

  QLabel* cc_label = AddLabel(area, "&CC:", QRect(4, 83, 56, 16));
  cc_edit_ = OneLineEdit(area);
  cc_label->setBuddy(cc_edit_);
  cc_edit_->setObjectName("edtCC");
  anchors_->Place(cc_edit_, QRect(64, 80, 468, 22), E::kLeft | E::kTop | E::kRight);

  QLabel* bcc_label = AddLabel(area, "&BCC:", QRect(4, 107, 56, 16));
  bcc_edit_ = OneLineEdit(area);
  bcc_label->setBuddy(bcc_edit_);
  bcc_edit_->setObjectName("edtBCC");
  anchors_->Place(bcc_edit_, QRect(64, 104, 468, 22), E::kLeft | E::kTop | E::kRight);

  QLabel* attachment_label = AddLabel(area, "Attachme&nt:", QRect(0, 131, 60, 16));
  attachment_edit_ = new QLineEdit(area);
  attachment_label->setBuddy(attachment_edit_);
  attachment_edit_->setObjectName("edtFile");
  // This field is 25 pixels shorter than the others, leaving room for the browse button anchored
  // to the right edge.
  anchors_->Place(attachment_edit_, QRect(64, 128, 443, 22), E::kLeft | E::kTop | E::kRight);

  browse_button_ = new QPushButton("...", area);
  browse_button_->setObjectName("btnBrowseFile");
  QFont bold("Arial", 9);
  bold.setBold(true);
  browse_button_->setFont(bold);
  anchors_->Place(browse_button_, QRect(509, 128, 25, 23), E::kTop | E::kRight);
  connect(browse_button_, &QPushButton::clicked, this,
          [this] { RunGuarded(this, [this] { BrowseFile(); }); });

  QLabel* template_label = AddLabel(area, "Re&port template:", QRect(544, 31, 121, 16), false);
  // Placed a second time through the anchors, so the label moves with the right edge together with
  // its list.
  anchors_->Place(template_label, QRect(544, 31, 121, 16), E::kTop | E::kRight);
  template_list_ = new QListWidget(area);
  template_label->setBuddy(template_list_);
  template_list_->setObjectName("cboMessageFile");
  anchors_->Place(template_list_, QRect(544, 47, 121, 105), E::kTop | E::kRight);
  // A click reloads the template's settings even on the item already selected; the
  // keyboard changes the selection without a click.
  auto template_change = [this] {
    // filling_templates_ is set while SetTemplateNames or SelectTemplate change the list, so only
    // the user's changes run TemplateChanged. A click that changes the selection sends both
    // signals.
    if (!filling_templates_) RunGuarded(this, [this] { TemplateChanged(); });
  };
  connect(template_list_, &QListWidget::itemSelectionChanged, this, template_change);
  connect(template_list_, &QListWidget::itemClicked, this, template_change);

  message_edit_ = new QPlainTextEdit(area);
  message_edit_->setObjectName("Memo1");
  message_edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab and Shift+Tab move the focus; Ctrl+Tab inserts a tab (see eventFilter).
  message_edit_->setTabChangesFocus(true);
  message_edit_->installEventFilter(this);
  message_edit_->setPlaceholderText("Paste the spam here with all its headers, or open it with Ctrl+O");
  // Each change restarts the timer, so MessageChanged runs 300 ms after the last one. Typing ten
  // keys 100 ms apart gives one call, and a paste gives one call.
  message_changed_timer_.setSingleShot(true);
  message_changed_timer_.setInterval(300);
  connect(message_edit_, &QPlainTextEdit::textChanged, this,
          [this] { message_changed_timer_.start(); });
  connect(&message_changed_timer_, &QTimer::timeout, this, [this] {
    // A bulk run shows each message and then its recipients; they belong together.
    if (bulk_ && !bulk_->Active()) RunGuarded(this, [this] { form_->MessageChanged(); });
  });
  anchors_->Place(message_edit_, QRect(8, 160, 658, 172),
                  E::kLeft | E::kTop | E::kRight | E::kBottom);

  info_edit_ = new QPlainTextEdit(area);
  info_edit_->setObjectName("DisplayMemo");
  info_edit_->setReadOnly(true);
  // Reached by a click only; it is not in the Tab chain.
  info_edit_->setFocusPolicy(Qt::ClickFocus);
  info_edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  info_edit_->setToolTip("This memo shows info messages");
  info_edit_->setPlaceholderText("What Tattlo does and finds");
  anchors_->Place(info_edit_, QRect(8, 339, 658, 71), E::kLeft | E::kRight | E::kBottom);

  status_label_ = new QLabel;
  status_label_->setObjectName("StatusBar1");
  statusBar()->setSizeGripEnabled(true);
  statusBar()->setFixedHeight(kStatusHeight);
  statusBar()->addWidget(status_label_, 1);
  bulk_progress_ = new QProgressBar;
  bulk_progress_->setObjectName("BulkProgress");
  bulk_progress_->setMaximumWidth(160);
  // Shows for example "3 of 12": the value, then the maximum.
  bulk_progress_->setFormat("%v of %m");
  bulk_progress_->setVisible(false);
  bulk_progress_->setToolTip("Escape stops the bulk run after the current message");
  statusBar()->addPermanentWidget(bulk_progress_);
  // Limits bar updates to one per 100 ms; see ShowProgress.
  progress_timer_.setSingleShot(true);
  progress_timer_.setInterval(100);
  connect(&progress_timer_, &QTimer::timeout, this, [this] { ApplyProgress(); });

  setTabOrder(recipients_box_, subject_edit_);
  setTabOrder(subject_edit_, cc_edit_);
  setTabOrder(cc_edit_, bcc_edit_);
  setTabOrder(bcc_edit_, attachment_edit_);
  setTabOrder(attachment_edit_, browse_button_);
  setTabOrder(browse_button_, template_list_);
  setTabOrder(template_list_, message_edit_);

  // A file dropped on a text field is a message to load, never a path to paste there; the
  // attachment field alone takes a dropped file's path, as the file to attach.
  file_drop_fields_ = {message_edit_->viewport(), recipients_box_->lineEdit(), subject_edit_,
                       cc_edit_->viewport(), bcc_edit_->viewport()};
  for (QObject* field : file_drop_fields_) field->installEventFilter(this);
}

// Every handler runs through RunGuarded. An empty handler leaves the command disabled, so the item
// shows but cannot run.
QAction* ReportWindow::AddCommand(QMenu* menu, const QString& object_name, const QString& text,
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

void ReportWindow::CreateMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
  AddCommand(file, "ShowKeptMessages1", "Show &kept messages", {}, [this] { ShowKeptMessages(); });
  file->addSeparator();
  // close() goes through closeEvent, which saves the place and closes the other windows.
  AddCommand(file, "Quit1", "&Quit", QKeySequence("Ctrl+Q"), [this] { close(); });

  QMenu* mail = menuBar()->addMenu("&Mail");
  mail->setObjectName("Mail1");
  AddCommand(mail, "Openmessage1", "&Open message...", QKeySequence("Ctrl+O"),
             [this] { form_->OpenMessage(); });
  mail->addSeparator();
  QAction* send = AddCommand(mail, "Sendreport1", "&Send report", QKeySequence("Ctrl+S"),
                             [this] { form_->SendReport(); });
  QAction* bulk = AddCommand(mail, "Bulkreport1", "&Bulk report", QKeySequence("Ctrl+B"),
                             [this] { bulk_->ChooseFolderAndStart(); });
  AddCommand(mail, "Reportmailbox1", "Report a &mailbox...", {}, [this] { OpenMailboxDialog(); });
  // Offered while a run is on; Escape reaches the window's other keys at any other time.
  stop_bulk_ = AddCommand(mail, "StopBulk1", "S&top bulk run", QKeySequence(Qt::Key_Escape),
                          [this] { bulk_->StopAfterCurrent(); });
  // Turned on and off by ApplyProgress, following whether a bulk run is active.
  stop_bulk_->setEnabled(false);

  QMenu* tools = menuBar()->addMenu("&Tools");
  tools->setObjectName("Tools1");
  QAction* investigate =
      AddCommand(tools, "Trovela1", "&Investigate an address", {}, [this] { Investigate(); });
  QAction* launcher = AddCommand(tools, "URLlauncher1", "&URL launcher", QKeySequence("Ctrl+L"),
                                 [this] { OpenUrlLauncher(); });
  AddCommand(tools, "Statistics1", "S&tatistics", {}, [this] { OpenStatistics(); });
  QAction* find =
      AddCommand(tools, "Findcomplaintemails1", "&Find complaint emails", QKeySequence("Ctrl+F"),
                 [this] { form_->FindComplaintEmails(kFindLevel); });
  QAction* harder = AddCommand(tools, "Findharder1", "Find &harder", QKeySequence("F3"),
                               [this] { form_->FindComplaintEmails(kFindHarderLevel); });
  // Both lists keep single addresses out of every report; they differ in what they are for.
  tools->setToolTipsVisible(true);
  AddCommand(tools, "Addtoblacklist1", "Add address to bl&acklist...", QKeySequence("Alt+A"),
             [this] {
               form_->AddToExclusionList(ExclusionList::kBlacklist);
               UpdateCompletion();
             })
      ->setToolTip(
          "Never send a report to one address again: for abuse desks that bounce or refuse "
          "reports. The address also leaves the stored contacts.");
  AddCommand(tools, "Addtoblocklist1", "Add address to bl&ocklist...", QKeySequence("Alt+O"),
             [this] {
               form_->AddToExclusionList(ExclusionList::kBlocklist);
               UpdateCompletion();
             })
      ->setToolTip(
          "Never send a report to one address: for your own addresses and those of people "
          "you know. It works as the blacklist does; keeping them apart keeps the blacklist "
          "for desks.");
  // Hidden: editing the list files is left to a text editor.
  AddCommand(tools, "Editblacklist1", "Edit &blacklist", {}, [] {})->setVisible(false);
  AddCommand(tools, "Applyblacklist1", "A&pply blacklist", {}, [this] {
    form_->ApplyBlacklist();
  })->setVisible(false);
  tools->addSeparator();
  AddCommand(tools, "Settings1", "&Settings...", QKeySequence("Ctrl+,"),
             [this] { OpenSettings(); });

  QMenu* help = menuBar()->addMenu("&Help");
  help->setObjectName("Help1");
  QAction* how = AddCommand(help, "HowtouseTattlo1", "&How to use Tattlo", {},
                            [this] { OpenHelp().ShowContents(); });
  AddCommand(help, "Tattloontheweb1", "&Tattlo on the web", {},
             [this] { LaunchURL(form_->Config().TattloWebURL, *launcher_, notifier_); });
  AddCommand(help, "OtherQuenlabsoftware1", "&Other Quenlab software", {},
             [this] { LaunchURL(form_->Config().OtherSoftwareURL, *launcher_, notifier_); });
  help->addSeparator();
  AddCommand(help, "About1", "&About", {}, [this] { ShowAboutBox(); });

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
    QAction* action = toolbar_->addAction(ThemeIcon(this, icon, fallback), hint);
    action->setObjectName(name);
    action->setToolTip(hint);
    action->setEnabled(command->isEnabled());
    connect(command, &QAction::enabledChanged, action, &QAction::setEnabled);
    connect(action, &QAction::triggered, command, &QAction::trigger);
  };
  button("tbSendReport", "Send report", "mail-send", QStyle::SP_DialogApplyButton, send);
  button("tbBulkReport", "Bulk report", "mail-send-receive", QStyle::SP_DirOpenIcon, bulk);
  toolbar_->addSeparator();
  button("tbTrovela", "Investigate an address", "system-search", QStyle::SP_FileDialogContentsView,
         investigate);
  button("tbURLLauncher", "URL Launcher", "web-browser", QStyle::SP_DirLinkIcon, launcher);
  button("tbFindComplaintEmails", "Find Complaint E-mails", "edit-find",
         QStyle::SP_FileDialogDetailedView, find);
  button("tbFindHarder", "Find Harder", "edit-find-replace", QStyle::SP_BrowserReload, harder);
  toolbar_->addSeparator();
  button("tbHelp", "Help", "help-contents", QStyle::SP_DialogHelpButton, how);
}

// The investigation window opens on the relay of the message now in the field.
void ReportWindow::Investigate() { investigations_->Show(form_->RelayOfMessage()); }

// Files done of the files found when the run started; hidden when no run is active. The
// bar repaints at once when its value changes, so a fast run shows it ten times a second.
void ReportWindow::ShowProgress(size_t done, size_t found) {
  // The latest counts are always stored, so the value shown when the interval ends is the newest.
  // With calls at 0, 30 and 60 ms, the first is shown at once and the 60 ms counts at 100 ms.
  progress_ = {done, found};
  if (progress_timer_.isActive()) return;  // shown when the interval ends
  ApplyProgress();
  progress_timer_.start();
}

void ReportWindow::ApplyProgress() {
  // Kept at least 1: a QProgressBar whose minimum and maximum are both 0 shows a busy indicator
  // instead of a value.
  bulk_progress_->setMaximum(static_cast<int>(std::max<size_t>(progress_.second, 1)));
  // The value is clamped to the maximum: 5 done of 3 found shows 3 of 3.
  bulk_progress_->setValue(static_cast<int>(std::min(progress_.first, progress_.second)));
  // The bar and the stop command follow whether a run is active at the moment the counts are
  // applied.
  bulk_progress_->setVisible(bulk_->Active());
  stop_bulk_->setEnabled(bulk_->Active());
}

void ReportWindow::OpenSettings(bool first_start) {
  // The dialog gets the template list and the folder lister; on a first start it is filled for a
  // new setup.
  SettingsDialog dialog(form_->Config(), ListReportTemplates(form_->Config().AppPath), this,
                        ListFolders);
  if (first_start) dialog.Form().LoadForFirstStart();
  // The dialog is offered the current message's text.
  dialog.Form().OfferOwnServers(MessageText());
  // Taken before the dialog runs, so ApplyNewMailDefaults can compare the accepted settings with
  // those in force before.
  const MailDefaults before = form_->CurrentMailDefaults();
  if (dialog.exec() == QDialog::Accepted) form_->ApplyNewMailDefaults(before);
}

void ReportWindow::OpenMailboxDialog() {
  // With HOME unset, an empty home folder is passed.
  const char* home = std::getenv("HOME");
  MailboxDialog dialog(OfferedMailboxes(form_->Config().Mailboxes, home ? home : ""), ListFolders,
                       this);
  // Runs only when the dialog was accepted, gave a location and a mailbox handler is set.
  if (dialog.exec() == QDialog::Accepted && dialog.Location() && ReportMailbox) {
    ReportMailbox(*dialog.Location());
  }
}

void ReportWindow::OfferFirstStartSettings() {
  if (SettingsForm::NeedsFirstStart(form_->Config())) {
    // Opens the settings in first-start mode only when the form's settings need it.
    RunGuarded(this, [this] { OpenSettings(true); });
  }
}

void ReportWindow::OpenUrlLauncher() { LaunchURLs(MessageLines(), *launcher_); }

void ReportWindow::OpenStatistics() {
  // A statistics window is reused rather than built again; a closing one is taken back before it
  // goes.
  if (statistics_ && statistics_->ClosePending()) {
    statistics_->CancelClose();  // closed a moment ago and still reading: it serves again
  } else if (!statistics_) {
    // Reads the history through the cache file's path, the investigation and the window's clock.
    statistics_ =
        new StatisticsWindow(HistoryFiles{form_->Config().AppPath, session_->Cache().DatabasePath(),
                                          session_->Investigator(), *clock_});
  }
  statistics_->show();
  statistics_->raise();
  statistics_->activateWindow();
}

void ReportWindow::ShowKeptMessages() {
  const std::string folder = KeptMessagesFolder(form_->Config().AppPath);
  // A desktop without a file manager is said in a box, also when the opener fails later.
  const std::string advice =
      "Install a file manager, or open the folder in the one you use: " + folder;
  // The heading and advice are passed on as well, because the opener can also fail after
  // returning.
  if (!OpenOnTheDesktop(QUrl::fromLocalFile(ToQ(folder)).toString(), this,
                        kTextCannotShowKept, advice)) {
    notifier_.MessageBox(kTextCannotShowKept, LaunchErrorText(folder, "", advice),
                         MessageIcon::kError, MessageButtons::kOk);
  }
}

StatisticsWindow* ReportWindow::Statistics() const {
  // A window that is closing counts as absent, so callers do not close or use it again.
  return statistics_ && !statistics_->ClosePending() ? statistics_.data() : nullptr;
}

HelpViewer& ReportWindow::OpenHelp() {
  // Built on first use from the settings' program folder and kept for later calls.
  if (!help_) help_ = std::make_unique<HelpViewer>(HelpFilePath(form_->Config().AppPath));
  return *help_;
}

void ReportWindow::ShowAboutBox() { OpenAboutBox(this, form_->Config().TattloWebURL); }

void ReportWindow::ShowBusy(bool busy) {
  if (busy) {
    // Qt stacks override cursors: each ShowBusy(true) must be matched by one ShowBusy(false), or
    // the hourglass stays.
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void ReportWindow::FocusRecipients() {
  activateWindow();
  recipients_box_->setFocus(Qt::OtherFocusReason);
}

void ReportWindow::EndProgramWhenClosed() {
  // Not the last window: a window whose close waits on the network, or that ignored its
  // close, would keep the program running without a window.
  QApplication::setQuitOnLastWindowClosed(false);
  // Queued, so quit runs only after closeEvent has returned and the window has closed.
  connect(this, &ReportWindow::Closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void ReportWindow::OpenMessageFile(const std::string& path) {
  // The form loads the file into the window's fields under the guard.
  RunGuarded(this, [this, &path] { form_->LoadMessageFile(path); });
}

void ReportWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The form's Show and the screen check run on the first show only, not each time the window is
  // shown again.
  if (shown_) return;
  shown_ = true;
  // The frame is known once the window is up: it too must lie on the screen.
  QTimer::singleShot(0, this, [this] { KeepWindowOnScreen(this); });
  RunGuarded(this, [this] { form_->Show(); });
}

void ReportWindow::closeEvent(QCloseEvent* event) {
  // The place is saved before the other windows close and before the base accepts the close.
  SaveWindowPlace(this, kWindowPlaceName);
  CloseOtherWindows();
  QMainWindow::closeEvent(event);
  // The connection set up by EndProgramWhenClosed turns this into quitting the program.
  emit Closed();
}

void ReportWindow::CloseOtherWindows() {
  // A window whose command still waits on the network hides now and goes once it returns.
  if (InvestigationWindow* investigation = investigations_->Current()) investigation->close();
  for (QWidget* browser : launcher_->Windows()) browser->close();
  if (help_) help_->close();
  if (StatisticsWindow* statistics = Statistics()) statistics->close();
}

bool ReportWindow::TakesDrop(const QMimeData* data) {
  // Only a single local file is taken. Several files, or a link that is not a local file, are
  // refused.
  if (!data->hasUrls()) return false;
  const QList<QUrl> urls = data->urls();
  return urls.size() == 1 && urls.front().isLocalFile();
}

void ReportWindow::DropMessageFile(const QMimeData* data) {
  const QString path = data->urls().front().toLocalFile();
  // The path is made absolute before loading, then the focus goes to the message field.
  OpenMessageFile(FromQ(QFileInfo(path).absoluteFilePath()));
  activateWindow();
  message_edit_->setFocus();
}

void ReportWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Accepting here is what lets the drop arrive later.
  if (TakesDrop(event->mimeData())) event->acceptProposedAction();
}

void ReportWindow::dropEvent(QDropEvent* event) {
  if (!TakesDrop(event->mimeData())) return;
  event->acceptProposedAction();
  DropMessageFile(event->mimeData());
}

void ReportWindow::UpdateCompletion() {
  QStringList items;
  // The form gives the sent-to addresses, leaving out those of the exclusion lists.
  for (const std::string& item : form_->CompletionItems()) items << ToQ(item);
  completion_model_->setStringList(items);
}

bool ReportWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Filters are installed during CreateControls before the message field exists, and their events
  // pass straight to the base until then.
  if (!message_edit_) return QMainWindow::eventFilter(watched, event);  // still being built
  if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) &&
      file_drop_fields_.contains(watched)) {
    auto* drop = static_cast<QDropEvent*>(event);
    // Accepting a drag or a drop and returning true keeps the field from pasting the file's path
    // itself; the message is loaded instead.
    if (TakesDrop(drop->mimeData())) {
      drop->acceptProposedAction();
      if (type == QEvent::Drop) DropMessageFile(drop->mimeData());
      // Handled: the watched field never sees the event.
      return true;
    }
  }
  if (watched == recipients_box_ && type == QEvent::FocusIn) {
    // The lists may have been edited since: completion reads them anew.
    RunGuarded(this, [this] { UpdateCompletion(); });
  } else if (watched == recipients_box_ && event->type() == QEvent::FocusOut &&
             static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
    // Opening the field's own drop-down list does not leave the field.
    RunGuarded(this, [this] { RememberRecipients(); });
  } else if (watched == message_edit_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    // Selects the whole message, not the word under the pointer; the event is consumed.
    message_edit_->selectAll();  // a double click
    return true;
  } else if (watched == message_edit_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
      message_edit_->selectAll();  // Ctrl+A with any other modifiers
      return true;
    }
    if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
      // Only Ctrl alone inserts a tab; with Shift added the key goes on to the field.
      message_edit_->insertPlainText("\t");  // Tab itself moves the focus
      return true;
    }
  }
  // Every other event goes on to its usual handler.
  return QMainWindow::eventFilter(watched, event);
}

void ReportWindow::TemplateChanged() { form_->TemplateChanged(); }
void ReportWindow::RememberRecipients() { form_->RememberRecipients(); }
void ReportWindow::BrowseFile() { form_->BrowseFile(); }

std::string ReportWindow::Recipients() const { return FromQ(recipients_box_->currentText()); }
void ReportWindow::SetRecipients(const std::string& text) {
  recipients_box_->setEditText(ToQ(text));
}
std::string ReportWindow::Subject() const { return FromQ(subject_edit_->text()); }
void ReportWindow::SetSubject(const std::string& text) { subject_edit_->setText(ToQ(text)); }
std::string ReportWindow::CC() const { return FromQ(cc_edit_->toPlainText()); }
void ReportWindow::SetCC(const std::string& text) { cc_edit_->setPlainText(ToQ(text)); }
std::string ReportWindow::BCC() const { return FromQ(bcc_edit_->toPlainText()); }
void ReportWindow::SetBCC(const std::string& text) { bcc_edit_->setPlainText(ToQ(text)); }
std::string ReportWindow::Attachment() const { return FromQ(attachment_edit_->text()); }
void ReportWindow::SetAttachment(const std::string& path) { attachment_edit_->setText(ToQ(path)); }
// Split from the stored text, so the lines are the logical ones, not the field's wrapped rows.
Lines ReportWindow::MessageLines() const { return SplitLines(MessageText()); }
std::string ReportWindow::MessageText() const { return FromQ(message_edit_->toPlainText()); }
void ReportWindow::SetMessageText(const std::string& text) {
  message_edit_->setPlainText(ToQ(text));
}

Lines ReportWindow::SentToItems() const {
  Lines items;
  for (int i = 0; i < recipients_box_->count(); ++i)
    items.push_back(FromQ(recipients_box_->itemText(i)));
  return items;
}

void ReportWindow::SetSentToItems(const Lines& items) {
  // clear() would empty the edit text, so the typed text is saved here and put back after the
  // items are refilled.
  const QString text = recipients_box_->currentText();
  recipients_box_->clear();
  for (const std::string& item : items) recipients_box_->addItem(ToQ(item));
  recipients_box_->setEditText(text);
  // The new sent-to items become the completion list at once.
  UpdateCompletion();
}

Lines ReportWindow::TemplateNames() const {
  Lines names;
  for (int i = 0; i < template_list_->count(); ++i) {
    names.push_back(FromQ(template_list_->item(i)->text()));
  }
  return names;
}

void ReportWindow::SetTemplateNames(const Lines& names) {
  filling_templates_ = true;
  template_list_->clear();
  for (const std::string& name : names) template_list_->addItem(ToQ(name));
  // No row is current afterwards, so SelectedTemplate gives -1 until one is chosen.
  template_list_->setCurrentRow(-1);
  filling_templates_ = false;
}

int ReportWindow::SelectedTemplate() const {
  const QList<QListWidgetItem*> selected = template_list_->selectedItems();
  // Reads the selection, not the current row: a current row with no selection gives -1.
  return selected.isEmpty() ? -1 : template_list_->row(selected.front());
}

void ReportWindow::SelectTemplate(int index) {
  filling_templates_ = true;
  // The guard keeps this programmatic change from running TemplateChanged.
  template_list_->setCurrentRow(index);
  filling_templates_ = false;
}

void ReportWindow::SetStatus(const std::string& text) { status_label_->setText(ToQ(text)); }
std::string ReportWindow::StatusText() const { return FromQ(status_label_->text()); }
// Each info line is added below the earlier ones.
void ReportWindow::AppendInfo(const std::string& line) { info_edit_->appendPlainText(ToQ(line)); }
void ReportWindow::ClearInfo() { info_edit_->clear(); }

}  // namespace tattlo

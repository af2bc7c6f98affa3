// The report window, the program's main window.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>

#include "investigate/investigation_window.h"
#include "qt/qt_platform.h"
#include "bulk/bulk_report.h"
#include "bulk/source_location.h"
#include "mail/mailbox_folders.h"
#include "report/report_form.h"
#include "report/report_sender.h"
#include "report/report_session.h"
#include "report/report_view.h"
#include "report/scheduler.h"
#include "ui/text_outputs.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMimeData;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStringListModel;
class QToolBar;

namespace tattlo {

inline constexpr char kTextCannotShowKept[] = "Cannot show the kept messages";

class HelpViewer;
class QtWebLauncher;
class StatisticsWindow;

// Posts each step of a long run to the event loop of the window that owns it; a step that
// raises goes to the general error handler. Steps pending when the window goes are dropped.
class QtScheduler : public Scheduler {
 public:
  explicit QtScheduler(QWidget* owner) : owner_(owner) {}
  void Post(std::function<void()> call) override;

 private:
  QWidget* owner_;
};

class ReportWindow : public QMainWindow, public ReportView, public StatusLine, public InfoLines {
  Q_OBJECT

 public:
  // Opens the report session of the program folder; `files` places its cache.
  explicit ReportWindow(const std::string& app_path, SessionFiles files = {},
                        QWidget* parent = nullptr);
  // The destruction step: closes the investigation window, then writes the sent-to list
  // and the per-user settings.
  ~ReportWindow() override;

  ReportSession& Session() { return *session_; }
  ReportForm& Form() { return *form_; }
  ReportSender& Sender() { return session_->Sender(); }
  BulkReport& Bulk() { return *bulk_; }
  InvestigationWindowHost& Investigations() { return *investigations_; }
  // The program's start: opens the settings dialog, with a line saying what is missing,
  // when no sender address is set.
  void OfferFirstStartSettings();
  // Makes the window the program's life: the event loop ends when it closes (it closes the
  // other windows first), whatever other window is still open or waits to close.
  void EndProgramWhenClosed();
  // A saved message into the message field (a file named on the command line, a file
  // dropped on the window); a file that is no text message is said in a box.
  void OpenMessageFile(const std::string& path);

  // ReportView
  std::string Recipients() const override;
  void SetRecipients(const std::string& text) override;
  std::string Subject() const override;
  void SetSubject(const std::string& text) override;
  std::string CC() const override;
  void SetCC(const std::string& text) override;
  std::string BCC() const override;
  void SetBCC(const std::string& text) override;
  std::string Attachment() const override;
  void SetAttachment(const std::string& path) override;
  Lines MessageLines() const override;
  std::string MessageText() const override;
  void SetMessageText(const std::string& text) override;
  Lines SentToItems() const override;
  void SetSentToItems(const Lines& items) override;
  Lines TemplateNames() const override;
  void SetTemplateNames(const Lines& names) override;
  int SelectedTemplate() const override;
  void SelectTemplate(int index) override;
  void ShowBusy(bool busy) override;
  void FocusRecipients() override;

  // StatusLine, InfoLines
  void SetStatus(const std::string& text) override;
  void AppendInfo(const std::string& line) override;
  void ClearInfo() override;
  std::string StatusText() const;

  // The browser windows and the help viewer that the window's commands opened.
  QtWebLauncher& Launcher() { return *launcher_; }
  HelpViewer* Help() const { return help_.get(); }
  // The statistics window open now, or null.
  StatisticsWindow* Statistics() const;

  // Lists an IMAP account's folders for Mail > "Report a mailbox..." and the settings' Test
  // of a mailbox (the IMAP client's listing; tests set another).
  FolderLister ListFolders;
  // Starts the bulk run of the mailbox that "Report a mailbox..." chose (BulkReport's run
  // on the location's source).
  std::function<void(const SourceLocation&)> ReportMailbox;

 signals:
  // The window was closed: the program ends (the other windows are closed already).
  void Closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void CreateMenus();
  // A menu command running `handler` under the general error handler; without a handler
  // the command is shown disabled.
  QAction* AddCommand(QMenu* menu, const QString& object_name, const QString& text,
                      const QKeySequence& shortcut = {}, std::function<void()> handler = {});

  void TemplateChanged();
  void RememberRecipients();
  // The completion of the recipients field anew from the sent-to list and exclusion lists.
  void UpdateCompletion();
  // A drag of one local file is taken as a message file to load; true when taken.
  static bool TakesDrop(const QMimeData* data);
  void DropMessageFile(const QMimeData* data);
  // Closes the investigation window, the browser windows and the help viewer.
  void CloseOtherWindows();
  void BrowseFile();
  void Investigate();
  void ShowProgress(size_t done, size_t found);
  void ApplyProgress();
  // The settings dialog; first_start adds the line that says what is missing.
  void OpenSettings(bool first_start = false);
  void OpenUrlLauncher();
  // Mail > "Report a mailbox...": the saved mailboxes and those found on this computer.
  void OpenMailboxDialog();
  void OpenStatistics();
  // The folder of kept messages in the desktop's file manager, created when missing.
  void ShowKeptMessages();
  HelpViewer& OpenHelp();
  void ShowAboutBox();

  QtUserNotifier notifier_;
  QtScheduler scheduler_;
  std::unique_ptr<ReportSession> session_;
  std::unique_ptr<ReportForm> form_;
  std::unique_ptr<BulkReport> bulk_;
  std::unique_ptr<InvestigationWindowHost> investigations_;
  std::unique_ptr<Anchors> anchors_;
  std::unique_ptr<QtWebLauncher> launcher_;
  std::unique_ptr<HelpViewer> help_;       // made on first use
  const Clock* clock_;                     // of the session, for the statistics' ranges
  QPointer<StatisticsWindow> statistics_;  // made when opened, gone when closed
  bool shown_ = false;
  bool filling_templates_ = false;

  QToolBar* toolbar_ = nullptr;
  QComboBox* recipients_box_ = nullptr;
  QStringListModel* completion_model_ = nullptr;
  QList<QObject*> file_drop_fields_;  // where a dropped file is loaded as the message
  QLineEdit* subject_edit_ = nullptr;
  QPlainTextEdit* cc_edit_ = nullptr;
  QPlainTextEdit* bcc_edit_ = nullptr;
  QLineEdit* attachment_edit_ = nullptr;
  QPushButton* browse_button_ = nullptr;
  QListWidget* template_list_ = nullptr;
  QPlainTextEdit* message_edit_ = nullptr;
  QPlainTextEdit* info_edit_ = nullptr;
  QLabel* status_label_ = nullptr;
  QProgressBar* bulk_progress_ = nullptr;
  QAction* stop_bulk_ = nullptr;
  QTimer progress_timer_;
  // A changed message is looked at once the typing or pasting pauses.
  QTimer message_changed_timer_;
  std::pair<size_t, size_t> progress_;
};

}  // namespace tattlo

// The investigation window, which shows the session's investigation service, and the desktop
// program's keeper of the one window.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <string>

#include "investigate/investigation_form.h"
#include "investigate/investigation_view.h"
#include "qt/deferred_delete.h"
#include "qt/qt_platform.h"
#include "ui/text_outputs.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QToolBar;

namespace tattlo {

class InvestigationWindow : public QMainWindow, public InvestigationView, public StatusLine {
  Q_OBJECT

 public:
  InvestigationWindow(const Settings& config, Investigation& investigation, RecipientsField& report,
                      QWidget* parent = nullptr);
  ~InvestigationWindow() override;

  InvestigationForm& Form() { return *form_; }
  // Closed by the user while a command or a network call still waited: hidden, and
  // destroyed as soon as nothing waits any more.
  bool ClosePending() const { return deferred_delete_.Pending(); }

  // InvestigationView
  std::string Url() const override;
  void SetUrl(const std::string& text) override;
  std::string WhoisHost() const override;
  std::string Args() const override;
  std::unique_ptr<ResultPage> AddTextTab(const ResultTitle& title) override;
  std::unique_ptr<TraceTable> AddTraceTab(const ResultTitle& title) override;
  int TabCount() const override;
  void DeleteActiveTab() override;
  std::optional<std::string> ClipboardText() const override;

  // StatusLine
  void SetStatus(const std::string& text) override;
  std::string StatusText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void CreateMenus();
  // The new tab at the end, titled, made the active one.
  void AddTab(QWidget* page, const ResultTitle& title);
  // Runs a command under the general error handler, then finishes a pending close.
  void Run(void (InvestigationForm::*command)());

  QtUserNotifier notifier_;
  std::unique_ptr<InvestigationForm> form_;
  DeferredDelete deferred_delete_{*this, [this] { return form_->Busy(); }};

  QLineEdit* address_edit_ = nullptr;
  QComboBox* whois_host_box_ = nullptr;
  QLineEdit* args_edit_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QList<QAction*> lookups_;  // the five commands, for the toolbar and the Lookup menu
  QTabWidget* tabs_ = nullptr;
  QLabel* status_label_ = nullptr;
};

// Keeps the one investigation window: created when the Trovela command first shows it. A
// window closed by the user is forgotten at once, so the next use creates a fresh one.
class InvestigationWindowHost {
 public:
  InvestigationWindowHost(const Settings& config, Investigation& investigation,
                          RecipientsField& report);
  ~InvestigationWindowHost();
  InvestigationWindowHost(const InvestigationWindowHost&) = delete;
  InvestigationWindowHost& operator=(const InvestigationWindowHost&) = delete;

  // The window, created hidden when there is none.
  InvestigationWindow& Window();
  // The Trovela command's last steps: the address into its field, the window shown in front.
  void Show(const std::string& address);
  // The window now, or null.
  InvestigationWindow* Current() const;
  // Destroys the window at once (the program is ending).
  void Close();
  int Created() const { return created_; }

 private:
  const Settings& config_;
  Investigation& investigation_;
  RecipientsField& report_;
  QPointer<InvestigationWindow> window_;
  int created_ = 0;
};

}  // namespace tattlo

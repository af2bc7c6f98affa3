// The settings dialog: a thin window over SettingsForm.
#pragma once

#include <QDialog>
#include <map>

#include "mail/mailbox_folders.h"
#include "settings_dialog/settings_form.h"
#include "settings_dialog/settings_view.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QDialogButtonBox;

namespace tattlo {

class SettingsDialog : public QDialog, public SettingsView {
  Q_OBJECT

 public:
  // `templates` are the report templates whose subjects the dialog edits; `lister` serves
  // the Test of a mailbox.
  SettingsDialog(Settings& config, const Lines& templates, QWidget* parent = nullptr,
                 FolderLister lister = {});

  SettingsForm& Form() { return form_; }

  // SettingsView
  SettingsValues Values() const override;
  void SetValues(const SettingsValues& values) override;
  void SetPort(const std::string& port) override;
  void ShowFieldError(SettingsField field, const std::string& text) override;
  void ShowIntro(const std::string& text) override;
  void FocusField(SettingsField field) override;
  void ClearTestLines() override;
  void AppendTestLine(const std::string& line) override;
  void SetTesting(bool testing) override;
  void ShowOwnServersNote(const std::string& text, bool offered) override;
  void SetOwnMailServers(const std::string& servers) override;

  void accept() override;
  void reject() override;
  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* MailPage();
  QWidget* ReportsPage();
  QWidget* LookupsPage();
  QWidget* MailboxesPage();
  // The list of mailboxes from mailboxes_, the row `select` current.
  void ShowMailboxes(int select);
  // Opens the editor on `account`; true when it was accepted into it.
  bool EditMailbox(MailboxAccount& account);
  // The field with its complaint label below it.
  QWidget* WithError(QWidget* field, SettingsField kind, const char* error_name);
  // Its page shown and scrolled so that `widget` is in sight.
  void ShowOnItsPage(QWidget* widget);
  void UpdateEnabled();
  // The options of the template in `row` into the option fields (none: the fields off),
  // after the fields' values were kept for the template shown before.
  void ShowTemplateOptions(int row);
  TemplateOptionValues ShownOptions() const;
  // The option fields on while a template is shown; the copy's place off for ARF, "headers
  // only" on for ARF alone.
  void EnableOptionFields();
  // With masking on, the note that the report itself still names the sender address, and
  // the offer to leave out the read-receipt request, which names it too.
  void UpdateMaskSenderNote();
  // Every edit of a field lets the logic take back complaints that no longer hold.
  void WatchEdits();

  SettingsForm form_;
  std::map<SettingsField, QLabel*> errors_;
  std::map<SettingsField, QWidget*> fields_;
  bool filling_ = false;  // SetValues is at work: no change is the user's
  bool sized_ = false;    // the size for the screen is chosen at the first show

  QTabWidget* tabs_ = nullptr;
  QLabel* intro_label_ = nullptr;
  QLineEdit* host_edit_ = nullptr;
  QLineEdit* port_edit_ = nullptr;
  QComboBox* security_box_ = nullptr;
  QLineEdit* ca_file_edit_ = nullptr;
  QPushButton* browse_ca_file_button_ = nullptr;
  QRadioButton* own_client_button_ = nullptr;
  QRadioButton* mail_program_button_ = nullptr;
  QCheckBox* authentication_box_ = nullptr;
  QLineEdit* login_edit_ = nullptr;
  QLineEdit* password_edit_ = nullptr;
  QPushButton* test_button_ = nullptr;
  QPlainTextEdit* test_output_ = nullptr;
  QLineEdit* from_name_edit_ = nullptr;
  QLineEdit* from_address_edit_ = nullptr;
  QLineEdit* own_addresses_edit_ = nullptr;
  QLineEdit* cc_edit_ = nullptr;
  QLineEdit* bcc_edit_ = nullptr;
  QCheckBox* forward_box_ = nullptr;
  QLineEdit* forward_address_edit_ = nullptr;
  QCheckBox* pause_box_ = nullptr;
  QCheckBox* repeat_guard_box_ = nullptr;
  QSpinBox* repeat_days_box_ = nullptr;
  QTableWidget* subjects_table_ = nullptr;
  QLabel* template_options_label_ = nullptr;
  QComboBox* format_box_ = nullptr;
  QCheckBox* headers_only_box_ = nullptr;
  QComboBox* copy_box_ = nullptr;
  QLineEdit* max_copy_edit_ = nullptr;
  QCheckBox* receipt_box_ = nullptr;
  QCheckBox* mask_box_ = nullptr;
  QLabel* mask_sender_note_ = nullptr;
  QPushButton* no_receipt_button_ = nullptr;
  // The templates' options; the option fields show those of options_row_ (-1: none).
  std::vector<TemplateOptionValues> template_options_;
  int options_row_ = -1;
  QPlainTextEdit* own_servers_edit_ = nullptr;
  QLabel* own_servers_note_ = nullptr;
  QPushButton* use_offered_button_ = nullptr;
  QLineEdit* whois_name_edit_ = nullptr;
  QLineEdit* whois_host_edit_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  FolderLister lister_;
  std::vector<MailboxAccount> mailboxes_;
  QListWidget* mailbox_list_ = nullptr;
  QPushButton* edit_mailbox_button_ = nullptr;
  QPushButton* remove_mailbox_button_ = nullptr;
};

}  // namespace tattlo

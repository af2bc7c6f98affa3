// The settings dialog: a thin window over SettingsForm.
#pragma once

#include <QDialog>
#include <map>

#include "report/settings_form.h"
#include "report/settings_view.h"

// Forward declarations suffice because the class keeps only pointers to these widgets.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QDialogButtonBox;

namespace tattlo {

// A QDialog that is also the SettingsView its own form_ works through: the form reads and fills
// the widgets only through the overrides below.
class SettingsDialog : public QDialog, public SettingsView {
  Q_OBJECT

 public:
  // `templates` are the report templates whose subjects the dialog edits.
  SettingsDialog(TConfig& config, const Lines& templates, QWidget* parent = nullptr);

  // The reference is valid only as long as the dialog lives.
  SettingsForm& Form() { return form_; }

  // SettingsView
  SettingsValues Values() const override;
  void SetValues(const SettingsValues& values) override;
  void SetPort(const std::string& port) override;
  void ShowFieldError(SettingsField field, const std::string& text) override;
  void ShowIntro(const std::string& text) override;
  void ClearTestLines() override;
  void AppendTestLine(const std::string& line) override;
  void SetTesting(bool testing) override;

  // accept and reject are overridden so OK goes through the form and a running test cannot be
  // dismissed.
  void accept() override;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* MailPage();
  QWidget* ReportsPage();
  QWidget* LookupsPage();
  // The field with its complaint label below it.
  QWidget* WithError(QWidget* field, SettingsField kind, const char* error_name);
  void UpdateEnabled();

  // Declared before every widget pointer and built first, holding *this as its view while those
  // pointers are still null.
  SettingsForm form_;
  // One complaint label per field, filled by WithError; the map's order is the order accept
  // searches for the first complaint.
  std::map<SettingsField, QLabel*> errors_;
  bool filling_ = false;  // SetValues is at work: no change is the user's

  // Each pointer is null until the constructor builds its page; the widgets themselves are owned
  // through Qt's parent chain, not by these fields.
  QTabWidget* tabs = nullptr;
  QLabel* lblIntro = nullptr;
  QLineEdit* edtHost = nullptr;
  QLineEdit* edtPort = nullptr;
  QComboBox* cboSecurity = nullptr;
  QLineEdit* edtCAFile = nullptr;
  QPushButton* btnBrowseCAFile = nullptr;
  QRadioButton* rbOwnClient = nullptr;
  QRadioButton* rbMailProgram = nullptr;
  QCheckBox* chkAuthentication = nullptr;
  QLineEdit* edtLogin = nullptr;
  QLineEdit* edtPassword = nullptr;
  QPushButton* btnTest = nullptr;
  QPlainTextEdit* memTest = nullptr;
  QLineEdit* edtFromName = nullptr;
  QLineEdit* edtFromAddress = nullptr;
  QLineEdit* edtCC = nullptr;
  QLineEdit* edtBCC = nullptr;
  QCheckBox* chkForward = nullptr;
  QLineEdit* edtForwardAddress = nullptr;
  QCheckBox* chkPause = nullptr;
  QTableWidget* tblSubjects = nullptr;
  QPlainTextEdit* memOwnServers = nullptr;
  QLineEdit* edtWhoisName = nullptr;
  QLineEdit* edtWhoisHost = nullptr;
  QDialogButtonBox* buttons = nullptr;
};

}  // namespace tattlo

// The editor of one mailbox of the settings' Mailboxes page: an IMAP account (with its Test)
// or a local Maildir or mbox. A thin window over the checks of mailbox_fields.
#pragma once

#include <QDialog>
#include <map>

#include "settings_dialog/mailbox_fields.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tattlo {

class MailboxAccountDialog : public QDialog {
  Q_OBJECT

 public:
  // Edits `account` (its kind decides which fields are shown); `lister` serves the Test.
  MailboxAccountDialog(const MailboxAccount& account, FolderLister lister,
                       QWidget* parent = nullptr);

  // The account as the fields say (call after the dialog was accepted).
  MailboxAccount Account() const { return AccountOf(Values()); }
  MailboxFieldValues Values() const;

  void accept() override;
  void reject() override;

 private:
  void AddImapFields(QFormLayout* form);
  void AddLocalFields(QFormLayout* form);
  QWidget* WithError(QWidget* shown, MailboxField field, const char* name);
  void ShowComplaints(const std::map<MailboxField, std::string>& complaints);
  // The focus into the field, scrolled into sight.
  void FocusField(MailboxField field);
  void SecurityChanged();
  void Test();
  void ChoosePath();

  FolderLister lister_;
  class PageArea* area_ = nullptr;
  MailboxKind kind_;
  std::string local_reported_;  // a local mailbox's folder of reported messages, as saved
  std::map<MailboxField, QLabel*> errors_;
  std::map<MailboxField, QWidget*> fields_;

  QLineEdit* name_edit_ = nullptr;
  QLineEdit* host_edit_ = nullptr;
  QLineEdit* port_edit_ = nullptr;
  QComboBox* security_box_ = nullptr;
  QLabel* security_note_ = nullptr;
  QLineEdit* user_edit_ = nullptr;
  QLineEdit* password_edit_ = nullptr;
  QLineEdit* ca_file_edit_ = nullptr;
  QLineEdit* folder_edit_ = nullptr;
  QLineEdit* reported_edit_ = nullptr;
  QCheckBox* flag_only_box_ = nullptr;
  QPushButton* test_button_ = nullptr;
  QPlainTextEdit* test_output_ = nullptr;
  QComboBox* local_kind_box_ = nullptr;
  QLineEdit* path_edit_ = nullptr;
};

}  // namespace tattlo

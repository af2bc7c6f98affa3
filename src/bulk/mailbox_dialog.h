// The dialog of Mail > "Report a mailbox...": a thin window over MailboxForm.
#pragma once

#include <QDialog>
#include <optional>

#include "bulk/mailbox_form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

namespace tattlo {

class MailboxDialog : public QDialog {
  Q_OBJECT

 public:
  // `mailboxes`: the saved ones and those found on this computer; the first is chosen once
  // the dialog shows.
  MailboxDialog(std::vector<MailboxAccount> mailboxes, FolderLister lister,
                QWidget* parent = nullptr);

  MailboxForm& Form() { return form_; }
  // The run chosen (after Report).
  std::optional<SourceLocation> Location() const { return form_.Location(); }

  void accept() override;
  void reject() override;

 private:
  void ShowMailboxes();
  // Runs a choice that may wait on the server, then shows what it gave.
  void Choose(const std::function<void()>& choice);
  void ShowChoice();
  void ShowFolders();
  void PickPath(bool maildir);

  MailboxForm form_;
  bool busy_ = false;
  QListWidget* mailbox_list_ = nullptr;
  QTreeWidget* folder_tree_ = nullptr;
  QLabel* count_label_ = nullptr;
  QLabel* error_label_ = nullptr;
  QLineEdit* reported_edit_ = nullptr;
  QLabel* reported_note_ = nullptr;
  QCheckBox* flag_only_box_ = nullptr;
  QPushButton* report_button_ = nullptr;
};

}  // namespace tattlo

// The mailbox editor's widgets; the checks and the Test are mailbox_fields'.
#include "settings_dialog/mailbox_account_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "qt/file_dialogs.h"
#include "qt/form_rows.h"
#include "qt/qt_platform.h"
#include "qt/screen_fit.h"
#include "settings_dialog/settings_form.h"

namespace tattlo {

namespace {

// A line edit with a "..." button beside it.
QWidget* WithButton(QLineEdit* edit, QPushButton* button) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(edit);
  layout->addWidget(button);
  return row;
}

}  // namespace

// kind_ is fixed by the account and chooses which fields are built; local_reported_ keeps the
// saved reported folder, which a local mailbox does not show, so Values can hand it back
// unchanged.
MailboxAccountDialog::MailboxAccountDialog(const MailboxAccount& account, FolderLister lister,
                                           QWidget* parent)
    : QDialog(parent),
      lister_(std::move(lister)),
      kind_(account.kind),
      local_reported_(account.reported_folder) {
  setObjectName("dlgMailbox");
  const bool imap = kind_ == MailboxKind::kImap;
  setWindowTitle(imap ? "IMAP account" : "Local mailbox");
  auto* layout = new QVBoxLayout(this);
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  // The whole form sits in area_, which FocusField asks to bring a field into view.
  area_ = new PageArea(page);
  layout->addWidget(area_, 1);
  name_edit_ = NamedLineEdit("edtMailboxName");
  name_edit_->setPlaceholderText(imap ? "user@host when empty" : "the path when empty");
  AddFormRow(form, "&Name:", name_edit_, name_edit_);
  // Only one kind's fields are built, so the IMAP and the local widgets are each reached only
  // where kind_ says they exist.
  if (imap) {
    AddImapFields(form);
  } else {
    AddLocalFields(form);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setObjectName("buttons");
  buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
  buttons->button(QDialogButtonBox::Ok)->setText("OK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("btnCancel");
  buttons->button(QDialogButtonBox::Cancel)->setText("Cancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &MailboxAccountDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &MailboxAccountDialog::reject);
  layout->addWidget(buttons);

  // The widgets are filled only once all fields and buttons exist, from the text form of the
  // account.
  const MailboxFieldValues v = FieldsOf(account);
  name_edit_->setText(ToQ(v.name));
  if (imap) {
    host_edit_->setText(ToQ(v.host));
    // A security name that is no entry's data makes findData return -1, and std::max turns that
    // into the first entry, the TLS one.
    security_box_->setCurrentIndex(std::max(0, security_box_->findData(ToQ(v.security))));
    port_edit_->setText(ToQ(v.port));
    user_edit_->setText(ToQ(v.user));
    password_edit_->setText(ToQ(v.password));
    ca_file_edit_->setText(ToQ(v.ca_file));
    folder_edit_->setText(ToQ(v.folder));
    reported_edit_->setText(ToQ(v.reported_folder));
    flag_only_box_->setChecked(v.flag_only);
    // The connection is made after the saved security is set, so loading does not run
    // SecurityChanged and rewrite the saved port.
    connect(security_box_, &QComboBox::currentIndexChanged, this, [this] { SecurityChanged(); });
    security_note_->setVisible(v.security == kImapSecurityNone);
  } else {
    local_kind_box_->setCurrentIndex(local_kind_box_->findData(static_cast<int>(v.kind)));
    // Setting the path fires the textChanged handler from AddLocalFields, so a path whose kind
    // LocalMailboxKind can tell overrides the saved kind set just above.
    path_edit_->setText(ToQ(v.path));
  }
  resize(FitOnScreen(this, sizeHint()));
}

void MailboxAccountDialog::AddImapFields(QFormLayout* form) {
  host_edit_ = NamedLineEdit("edtMailboxHost");
  host_edit_->setPlaceholderText("imap.provider.example");
  // WithError records both the complaint label and the field to focus for this MailboxField.
  AddFormRow(form, "&Host:", host_edit_,
             WithError(host_edit_, MailboxField::kHost, "errMailboxHost"));
  security_box_ = new QComboBox;
  security_box_->setObjectName("cboMailboxSecurity");
  security_box_->addItem(kLabelImapTls, kImapSecurityTls);
  security_box_->addItem(kLabelImapStartTls, kImapSecurityStartTls);
  security_box_->addItem(kLabelNoSecurity, kImapSecurityNone);
  AddFormRow(form, "&Security:", security_box_, security_box_);
  security_note_ = new QLabel(kTextImapNoSecurity);
  security_note_->setObjectName("lblMailboxSecurityNote");
  security_note_->setWordWrap(true);
  security_note_->setStyleSheet("color: #b00020");
  form->addRow("", security_note_);
  port_edit_ = NamedLineEdit("edtMailboxPort");
  port_edit_->setMaximumWidth(80);
  AddFormRow(form, "P&ort:", port_edit_,
             WithError(port_edit_, MailboxField::kPort, "errMailboxPort"));
  user_edit_ = NamedLineEdit("edtMailboxUser");
  AddFormRow(form, "Log&in name:", user_edit_,
             WithError(user_edit_, MailboxField::kUser, "errMailboxUser"));
  password_edit_ = NamedLineEdit("edtMailboxPassword");
  password_edit_->setEchoMode(QLineEdit::Password);
  password_edit_->setToolTip(
      "Kept in the desktop's keyring; where there is none, scrambled in a settings file only "
      "you can read. Many providers want an app password here.");
  AddFormRow(form, "Pass&word:", password_edit_, password_edit_);
  ca_file_edit_ = NamedLineEdit("edtMailboxCAFile");
  ca_file_edit_->setPlaceholderText("the system's trusted authorities");
  auto* browse = new QPushButton("...");
  browse->setObjectName("btnBrowseMailboxCAFile");
  browse->setToolTip("Choose a PEM file of trusted authorities");
  browse->setMaximumWidth(32);
  AddFormRow(
      form, "CA &file:", ca_file_edit_,
      WithError(WithButton(ca_file_edit_, browse), MailboxField::kCAFile, "errMailboxCAFile"));
  // WithError recorded the row with the button as the field to focus; this points it at the edit
  // itself, so FocusField puts the cursor there.
  fields_[MailboxField::kCAFile] = ca_file_edit_;
  connect(browse, &QPushButton::clicked, this, [this] {
    const auto path =
        ChooseFileToOpen(this, "Trusted authorities", "PEM files (*.pem *.crt);;All files (*)",
                         FromQ(ca_file_edit_->text()));
    if (path) ca_file_edit_->setText(ToQ(*path));
  });
  folder_edit_ = NamedLineEdit("edtMailboxFolder");
  folder_edit_->setPlaceholderText("the Junk folder");
  AddFormRow(form, "Fol&der to report:", folder_edit_, folder_edit_);
  reported_edit_ = NamedLineEdit("edtMailboxReported");
  reported_edit_->setPlaceholderText("Reported, under the folder reported");
  AddFormRow(form, "&Move reported to:", reported_edit_, reported_edit_);
  flag_only_box_ = new QCheckBox("Only f&lag reported messages ($Reported), never move them");
  flag_only_box_->setObjectName("chkMailboxFlagOnly");
  form->addRow("", flag_only_box_);
  // This connection exists before the constructor calls setChecked, so a saved flag-only account
  // opens with the reported folder disabled.
  connect(flag_only_box_, &QCheckBox::toggled, reported_edit_, &QWidget::setDisabled);
  test_button_ = new QPushButton("&Test");
  test_button_->setObjectName("btnMailboxTest");
  test_button_->setToolTip("Logs in, lists the folders and names the Junk folder; moves nothing");
  auto* test_row = new QHBoxLayout;
  test_row->addWidget(test_button_);
  test_row->addStretch();
  form->addRow("", test_row);
  test_output_ = new QPlainTextEdit;
  test_output_->setObjectName("memMailboxTest");
  test_output_->setReadOnly(true);
  test_output_->setMaximumHeight(90);
  test_output_->setTabChangesFocus(true);
  form->addRow("", test_output_);
  connect(test_button_, &QPushButton::clicked, this,
          [this] { RunGuarded(this, [this] { Test(); }); });
}

void MailboxAccountDialog::AddLocalFields(QFormLayout* form) {
  local_kind_box_ = new QComboBox;
  local_kind_box_->setObjectName("cboMailboxKind");
  local_kind_box_->addItem("Maildir folder", static_cast<int>(MailboxKind::kMaildir));
  local_kind_box_->addItem("mbox file", static_cast<int>(MailboxKind::kMbox));
  AddFormRow(form, "&Kind:", local_kind_box_, local_kind_box_);
  path_edit_ = NamedLineEdit("edtMailboxPath");
  path_edit_->setPlaceholderText("~/Maildir/.Junk or ~/.thunderbird/.../Junk");
  auto* browse = new QPushButton("...");
  browse->setObjectName("btnBrowseMailboxPath");
  browse->setToolTip("Choose the Maildir folder or the mbox file");
  browse->setMaximumWidth(32);
  AddFormRow(form, "&Path:", path_edit_,
             WithError(WithButton(path_edit_, browse), MailboxField::kPath, "errMailboxPath"));
  fields_[MailboxField::kPath] = path_edit_;
  connect(browse, &QPushButton::clicked, this,
          [this] { RunGuarded(this, [this] { ChoosePath(); }); });
  // A path typed or chosen tells its kind.
  connect(path_edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (const auto kind = LocalMailboxKind(FromQ(text.trimmed()))) {
      local_kind_box_->setCurrentIndex(local_kind_box_->findData(static_cast<int>(*kind)));
    }
  });
}

// The kind chosen now decides between a folder chooser for Maildir and a file chooser for mbox;
// both start at the current path, and a cancelled choice leaves the field unchanged.
void MailboxAccountDialog::ChoosePath() {
  const auto kind = static_cast<MailboxKind>(local_kind_box_->currentData().toInt());
  const std::string current = FromQ(path_edit_->text().trimmed());
  const auto path = kind == MailboxKind::kMaildir
                        ? ChooseFolder(this, "Maildir folder", current)
                        : ChooseFileToOpen(this, "mbox file", "All files (*)", current);
  if (path) path_edit_->setText(ToQ(*path));
}

// WithErrorLine hands the complaint label back through its reference argument; the label and the
// shown widget are both stored under field, and a later call for the same field replaces them.
QWidget* MailboxAccountDialog::WithError(QWidget* shown, MailboxField field, const char* name) {
  QLabel* error = nullptr;
  QWidget* box = WithErrorLine(shown, name, error);
  errors_[field] = error;
  fields_[field] = shown;
  return box;
}

MailboxFieldValues MailboxAccountDialog::Values() const {
  MailboxFieldValues v;
  v.kind = kind_;
  v.name = FromQ(name_edit_->text());
  if (kind_ == MailboxKind::kImap) {
    v.host = FromQ(host_edit_->text());
    v.port = FromQ(port_edit_->text());
    v.security = FromQ(security_box_->currentData().toString());
    v.user = FromQ(user_edit_->text());
    v.password = FromQ(password_edit_->text());
    v.ca_file = FromQ(ca_file_edit_->text());
    v.folder = FromQ(folder_edit_->text());
    v.reported_folder = FromQ(reported_edit_->text());
    v.flag_only = flag_only_box_->isChecked();
  } else {
    // For a local mailbox the kind comes from the combo, so it can differ here from the kind_ the
    // dialog opened with.
    v.kind = static_cast<MailboxKind>(local_kind_box_->currentData().toInt());
    v.path = FromQ(path_edit_->text());
    v.reported_folder = local_reported_;  // not shown: kept as saved
  }
  return v;
}

// Every label is rewritten: a field with a complaint shows it, every other label is emptied and
// hidden, and a complaint for a field that has no label is not shown.
void MailboxAccountDialog::ShowComplaints(const std::map<MailboxField, std::string>& complaints) {
  for (const auto& [field, label] : errors_) {
    const auto found = complaints.find(field);
    label->setText(found == complaints.end() ? QString() : ToQ(found->second));
    label->setVisible(found != complaints.end());
  }
}

void MailboxAccountDialog::FocusField(MailboxField field) {
  // fields_.at throws std::out_of_range for a field recorded neither by WithError nor by the
  // constructor's later entries.
  QWidget* widget = fields_.at(field);
  // A complaint shown just now has its place only once the layouts have run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  area_->ensureWidgetVisible(widget);
  widget->setFocus(Qt::OtherFocusReason);
}

void MailboxAccountDialog::SecurityChanged() {
  const std::string security = FromQ(security_box_->currentData().toString());
  // PortForSecurity gets the new security and the port as typed and gives the port text to show;
  // the warning appears only when no security is chosen.
  port_edit_->setText(ToQ(PortForSecurity(security, FromQ(port_edit_->text()))));
  security_note_->setVisible(security == kImapSecurityNone);
}

void MailboxAccountDialog::Test() {
  const MailboxFieldValues v = Values();
  const auto complaints = MailboxComplaints(v);
  ShowComplaints(complaints);
  test_output_->clear();
  // Complaints are shown and the output cleared before any network work; with a complaint the
  // focus goes to the first one in MailboxField order and nothing is tried.
  if (!complaints.empty()) {
    FocusField(complaints.begin()->first);
    return;
  }
  // The lister waits on the network: nothing here may close under it.
  setEnabled(false);
  // AccountOf turns the checked text values back into an account for TestMailbox, which is given
  // lister_; its lines are shown one by one once the dialog is enabled again.
  const Lines lines = TestMailbox(AccountOf(v), lister_);
  setEnabled(true);
  for (const std::string& line : lines) test_output_->appendPlainText(ToQ(line));
}

void MailboxAccountDialog::accept() {
  // Nothing closes while a Test has the dialog disabled; otherwise the same checks as Test decide,
  // and OK closes only when there is no complaint.
  if (!isEnabled()) return;
  const auto complaints = MailboxComplaints(Values());
  ShowComplaints(complaints);
  if (!complaints.empty()) {
    FocusField(complaints.begin()->first);
    return;
  }
  QDialog::accept();
}

// The Test waits on the network inside this dialog: it must not close under it.
void MailboxAccountDialog::reject() {
  if (isEnabled()) QDialog::reject();
}

}  // namespace tattlo

// The settings dialog's widgets; every decision is SettingsForm's.
#include "settings_dialog/settings_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "mail/smtp_options.h"
#include "qt/form_rows.h"
#include "qt/file_dialogs.h"
#include "qt/qt_platform.h"
#include "qt/screen_fit.h"
#include "settings_dialog/mailbox_account_dialog.h"

namespace tattlo {

// form_ is given the dialog itself, so SettingsForm works through this window's methods. The pages
// are built first, WatchEdits then connects the line edits that exist by that point, and Load runs
// last, once every widget and connection it may touch is in place.
SettingsDialog::SettingsDialog(Settings& config, const Lines& templates, QWidget* parent,
                               FolderLister lister)
    : QDialog(parent), form_(config, *this, templates), lister_(std::move(lister)) {
  setObjectName("dlgSettings");
  setWindowTitle("Settings");
  auto* layout = new QVBoxLayout(this);
  intro_label_ = new QLabel;
  intro_label_->setObjectName("lblIntro");
  intro_label_->setWordWrap(true);
  intro_label_->setStyleSheet("font-weight: bold");
  // The line stays hidden until ShowIntro gets text that is not empty.
  intro_label_->hide();
  layout->addWidget(intro_label_);

  tabs_ = new QTabWidget;
  tabs_->setObjectName("tabsSettings");
  // ShowOnItsPage finds a page only when its tab widget is a QScrollArea, so each page is added
  // inside its PageArea.
  tabs_->addTab(new PageArea(MailPage()), "&Mail");
  tabs_->addTab(new PageArea(ReportsPage()), "&Reports");
  tabs_->addTab(new PageArea(LookupsPage()), "&Lookups");
  tabs_->addTab(new PageArea(MailboxesPage()), "Mailbo&xes");
  layout->addWidget(tabs_, 1);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons_->setObjectName("buttons");
  // Enter and Escape are their keys. Without a mnemonic of their own (some desktops add
  // one), they cannot take a letter from the labels.
  buttons_->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
  buttons_->button(QDialogButtonBox::Ok)->setText("OK");
  buttons_->button(QDialogButtonBox::Cancel)->setObjectName("btnCancel");
  buttons_->button(QDialogButtonBox::Cancel)->setText("Cancel");
  // This goes to the accept override below, so the form's checks run before the dialog can close.
  connect(buttons_, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
  layout->addWidget(buttons_);

  WatchEdits();
  form_.Load();
}

void SettingsDialog::setVisible(bool visible) {
  // Sized when first shown, with the line on top if the first start shows one: every page
  // at its full size where the screen has room; the pages scroll on a smaller screen, while
  // OK and Cancel below them stay in sight.
  if (visible && !sized_) {
    // sized_ limits the fitting to the first showing, so a size the user chose survives later
    // hiding and showing.
    sized_ = true;
    resize(FitOnScreen(this, sizeHint()));
  }
  QDialog::setVisible(visible);
}

// Records the error label under kind in errors_ and the field in fields_, then returns the wrapped
// box to place in the form row. A caller may point fields_ elsewhere afterwards, as the CA file
// row does.
QWidget* SettingsDialog::WithError(QWidget* field, SettingsField kind, const char* error_name) {
  QLabel* error = nullptr;
  QWidget* box = WithErrorLine(field, error_name, error);
  errors_[kind] = error;
  fields_[kind] = field;
  return box;
}

QWidget* SettingsDialog::MailPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);

  auto* sending = new QGroupBox("Send reports");
  auto* sending_layout = new QVBoxLayout(sending);
  own_client_button_ = new QRadioButton("with Tattlo's own SMTP &client");
  own_client_button_->setObjectName("rbOwnClient");
  mail_program_button_ = new QRadioButton("through the desktop's mail &program");
  mail_program_button_->setObjectName("rbMailProgram");
  sending_layout->addWidget(own_client_button_);
  sending_layout->addWidget(mail_program_button_);
  layout->addWidget(sending);

  auto* sender = new QGroupBox("Sender of the reports");
  auto* sender_form = new QFormLayout(sender);
  from_name_edit_ = NamedLineEdit("edtFromName");
  // Only fields_ gets an entry here: the name has no error line, so it can take the focus but has
  // no errors_ label.
  fields_[SettingsField::kFromName] = from_name_edit_;
  AddFormRow(sender_form, "&Name:", from_name_edit_, from_name_edit_);
  from_address_edit_ = NamedLineEdit("edtFromAddress");
  AddFormRow(sender_form, "&Address:", from_address_edit_,
             WithError(from_address_edit_, SettingsField::kFromAddress, "errFromAddress"));
  own_addresses_edit_ = NamedLineEdit("edtOwnAddresses");
  own_addresses_edit_->setPlaceholderText("other addresses of yours, separated by commas");
  own_addresses_edit_->setToolTip(
      "Masked, with the sender address, in the copy of the message that a report carries, for "
      "the templates that mask your addresses (Reports page)");
  AddFormRow(sender_form, "Your other a&ddresses:", own_addresses_edit_,
             WithError(own_addresses_edit_, SettingsField::kOwnAddresses, "errOwnAddresses"));
  layout->addWidget(sender);

  auto* server = new QGroupBox("SMTP server");
  auto* form = new QFormLayout(server);
  host_edit_ = NamedLineEdit("edtHost");
  AddFormRow(form, "&Host:", host_edit_, WithError(host_edit_, SettingsField::kHost, "errHost"));
  port_edit_ = NamedLineEdit("edtPort");
  port_edit_->setMaximumWidth(80);
  AddFormRow(form, "P&ort:", port_edit_, WithError(port_edit_, SettingsField::kPort, "errPort"));
  security_box_ = new QComboBox;
  security_box_->setObjectName("cboSecurity");
  // Each item carries its security name as data. Values reads it back with currentData, and
  // SetValues finds the item by it.
  security_box_->addItem(kLabelStartTlsIfOffered, kSecurityNames[0]);
  security_box_->addItem(kLabelStartTlsRequired, kSecurityNames[1]);
  security_box_->addItem(kLabelImplicitTls, kSecurityNames[2]);
  security_box_->addItem(kLabelNoSecurity, kSecurityNames[3]);
  AddFormRow(form, "&Security:", security_box_, security_box_);
  ca_file_edit_ = NamedLineEdit("edtCAFile");
  ca_file_edit_->setPlaceholderText("the system's trusted authorities");
  browse_ca_file_button_ = new QPushButton("...");
  browse_ca_file_button_->setObjectName("btnBrowseCAFile");
  browse_ca_file_button_->setToolTip("Choose a PEM file of trusted authorities");
  browse_ca_file_button_->setMaximumWidth(32);
  auto* ca_row = new QWidget;
  auto* ca_layout = new QHBoxLayout(ca_row);
  ca_layout->setContentsMargins(0, 0, 0, 0);
  ca_layout->addWidget(ca_file_edit_);
  ca_layout->addWidget(browse_ca_file_button_);
  AddFormRow(form, "CA &file:", ca_file_edit_,
             WithError(ca_row, SettingsField::kCAFile, "errCAFile"));
  fields_[SettingsField::kCAFile] = ca_file_edit_;  // the field, not its row with the button
  // The chooser opens at the current text; cancelling it gives no path and leaves the field as it
  // was.
  connect(browse_ca_file_button_, &QPushButton::clicked, this, [this] {
    const auto path =
        ChooseFileToOpen(this, "Trusted authorities", "PEM files (*.pem *.crt);;All files (*)",
                         FromQ(ca_file_edit_->text()));
    if (path) ca_file_edit_->setText(ToQ(*path));
  });
  authentication_box_ = new QCheckBox(kLabelLogIn);
  authentication_box_->setObjectName("chkAuthentication");
  form->addRow("", authentication_box_);
  login_edit_ = NamedLineEdit("edtLogin");
  AddFormRow(form, "Log&in name:", login_edit_,
             WithError(login_edit_, SettingsField::kLogin, "errLogin"));
  password_edit_ = NamedLineEdit("edtPassword");
  password_edit_->setEchoMode(QLineEdit::Password);
  AddFormRow(form, "Pass&word:", password_edit_,
             WithError(password_edit_, SettingsField::kPassword, "errPassword"));
  test_button_ = new QPushButton("&Test");
  test_button_->setObjectName("btnTest");
  test_button_->setToolTip("Connects, greets, starts TLS and logs in as set; sends nothing");
  auto* test_row = new QHBoxLayout;
  test_row->addWidget(test_button_);
  test_row->addStretch();
  form->addRow("", test_row);
  test_output_ = new QPlainTextEdit;
  test_output_->setObjectName("memTest");
  test_output_->setReadOnly(true);
  test_output_->setMaximumHeight(90);
  test_output_->setTabChangesFocus(true);
  form->addRow("", test_output_);
  layout->addWidget(server);

  // While SetValues or ShowTemplateOptions fill the widgets, filling_ keeps the form from reacting
  // to values it is only loading.
  connect(security_box_, &QComboBox::currentIndexChanged, this, [this] {
    if (!filling_) form_.SecurityChanged();
  });
  connect(authentication_box_, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(own_client_button_, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
  connect(test_button_, &QPushButton::clicked, this,
          [this] { RunGuarded(this, [this] { form_.Test(); }); });
  return page;
}

QWidget* SettingsDialog::ReportsPage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  cc_edit_ = NamedLineEdit("edtCC");
  AddFormRow(form, "&CC:", cc_edit_, WithError(cc_edit_, SettingsField::kCC, "errCC"));
  bcc_edit_ = NamedLineEdit("edtBCC");
  AddFormRow(form, "&BCC:", bcc_edit_, WithError(bcc_edit_, SettingsField::kBCC, "errBCC"));
  forward_box_ = new QCheckBox("&Forward unprocessable messages after a bulk run");
  forward_box_->setObjectName("chkForward");
  form->addRow("", forward_box_);
  forward_address_edit_ = NamedLineEdit("edtForwardAddress");
  AddFormRow(form, "Forward &to:", forward_address_edit_,
             WithError(forward_address_edit_, SettingsField::kForwardAddress, "errForwardAddress"));
  pause_box_ = new QCheckBox("&Pause before each report of a bulk run");
  pause_box_->setObjectName("chkPause");
  form->addRow("", pause_box_);
  repeat_guard_box_ = new QCheckBox("Ask before reporting a message a&gain");
  repeat_guard_box_->setObjectName("chkRepeatGuard");
  repeat_guard_box_->setToolTip(
      "A message reported before (the same text or Message-ID): sending asks first, naming the "
      "date and recipients of that report; a bulk run sets the message aside instead");
  form->addRow("", repeat_guard_box_);
  repeat_days_box_ = new QSpinBox;
  repeat_days_box_->setObjectName("spnRepeatRelayDays");
  // At 0, the special value text shows "off" in place of "0 days".
  repeat_days_box_->setRange(0, kMaxRepeatRelayDays);
  repeat_days_box_->setSuffix(" days");
  repeat_days_box_->setSpecialValueText("off");
  repeat_days_box_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);  // a number's width
  repeat_days_box_->setToolTip(
      "Ask before reporting a relay that was reported within this many days (off: never)");
  AddFormRow(form, "Ask for a relay reported &within:", repeat_days_box_, repeat_days_box_);
  // Column 0 holds the template names, which SetValues makes read-only; column 1 holds the
  // editable subjects.
  subjects_table_ = new QTableWidget(0, 2);
  subjects_table_->setObjectName("tblSubjects");
  subjects_table_->setHorizontalHeaderLabels({"Template", "Subject"});
  subjects_table_->horizontalHeader()->setStretchLastSection(true);
  subjects_table_->verticalHeader()->hide();
  subjects_table_->setMinimumHeight(90);
  AddFormRow(form, "&Subjects:", subjects_table_,
             WithError(subjects_table_, SettingsField::kSubjects, "errSubjects"));
  // The options of the template selected in the table, which the line above them names.
  template_options_label_ = new QLabel;
  template_options_label_->setObjectName("lblTemplateOptions");
  template_options_label_->setWordWrap(true);
  // A row with a single widget spans both columns of the form.
  form->addRow(template_options_label_);
  format_box_ = new QComboBox;
  format_box_->setObjectName("cboReportFormat");
  format_box_->addItem("Plain text", static_cast<int>(FormatChoice::kPlain));
  format_box_->addItem("ARF, feedback type abuse", static_cast<int>(FormatChoice::kArfAbuse));
  format_box_->addItem("ARF, feedback type virus", static_cast<int>(FormatChoice::kArfVirus));
  format_box_->setToolTip(
      "ARF (RFC 5965): a machine-readable part and the message attached, which large abuse "
      "desks process as reports come in");
  AddFormRow(form, "Report form&at:", format_box_, format_box_);
  headers_only_box_ = new QCheckBox("ARF: the message's &headers only");
  headers_only_box_->setObjectName("chkArfHeadersOnly");
  form->addRow("", headers_only_box_);
  copy_box_ = new QComboBox;
  copy_box_->setObjectName("cboCopyAs");
  copy_box_->addItem("After the template text", static_cast<int>(CopyChoice::kInline));
  copy_box_->addItem("Attached as a mail message (message/rfc822)",
                     static_cast<int>(CopyChoice::kAttachedMessage));
  copy_box_->addItem("Attached as the text file message.txt",
                     static_cast<int>(CopyChoice::kAttachedText));
  AddFormRow(form, "Message c&opy:", copy_box_, copy_box_);
  max_copy_edit_ = NamedLineEdit("edtMaxCopyBytes");
  max_copy_edit_->setPlaceholderText("0: the whole message");
  max_copy_edit_->setMaximumWidth(120);
  auto* max_copy_row = new QWidget;
  auto* max_copy_layout = new QHBoxLayout(max_copy_row);
  max_copy_layout->setContentsMargins(0, 0, 0, 0);
  max_copy_layout->addWidget(max_copy_edit_);
  auto* max_copy_note = new QLabel("0: no limit, the whole message goes");
  max_copy_note->setObjectName("lblMaxCopyNote");
  max_copy_layout->addWidget(max_copy_note, 1);
  AddFormRow(form, "Largest cop&y (bytes):", max_copy_edit_, max_copy_row);
  receipt_box_ = new QCheckBox("Ask the desk for a read rec&eipt");
  receipt_box_->setObjectName("chkReadReceipt");
  form->addRow("", receipt_box_);
  mask_box_ = new QCheckBox("Mas&k my addresses in the copy");
  mask_box_->setObjectName("chkMaskOwn");
  form->addRow("", mask_box_);
  auto* mask_note_row = new QWidget;
  // The note over the whole field's width, the button below it: side by side the note
  // was squeezed into a narrow column and the page grew wider than the dialog.
  auto* mask_note_layout = new QVBoxLayout(mask_note_row);
  mask_note_layout->setContentsMargins(0, 0, 0, 0);
  mask_sender_note_ = new QLabel;
  mask_sender_note_->setObjectName("lblMaskSenderNote");
  mask_sender_note_->setWordWrap(true);
  mask_note_layout->addWidget(mask_sender_note_);
  no_receipt_button_ = new QPushButton("Leave out the read-receipt request");
  no_receipt_button_->setObjectName("btnNoReadReceipt");
  mask_note_layout->addWidget(no_receipt_button_, 0, Qt::AlignLeft);
  form->addRow("", mask_note_row);
  connect(no_receipt_button_, &QPushButton::clicked, this,
          [this] { receipt_box_->setChecked(false); });
  // The note depends on both boxes and on the sender address, so all three refresh it.
  for (QCheckBox* box : {mask_box_, receipt_box_}) {
    connect(box, &QCheckBox::toggled, this, [this] { UpdateMaskSenderNote(); });
  }
  connect(from_address_edit_, &QLineEdit::textChanged, this, [this] { UpdateMaskSenderNote(); });
  // currentCellChanged passes the new row first; ShowTemplateOptions stores the options of the row
  // being left before it shows the new one.
  connect(subjects_table_, &QTableWidget::currentCellChanged, this,
          [this](int row) { ShowTemplateOptions(row); });
  connect(format_box_, &QComboBox::currentIndexChanged, this, [this] { EnableOptionFields(); });
  connect(forward_box_, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  // The suffix follows the number, as in "1 day" and "2 days"; 0 shows "off" whatever the suffix.
  connect(repeat_days_box_, &QSpinBox::valueChanged, this,
          [this](int days) { repeat_days_box_->setSuffix(days == 1 ? " day" : " days"); });
  return page;
}

QWidget* SettingsDialog::LookupsPage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  own_servers_edit_ = new QPlainTextEdit;
  own_servers_edit_->setObjectName("memOwnServers");
  own_servers_edit_->setPlaceholderText("One host name per line, for example mx.provider.example");
  own_servers_edit_->setTabChangesFocus(true);
  AddFormRow(form, "Your &own mail servers:", own_servers_edit_,
             WithError(own_servers_edit_, SettingsField::kOwnMailServers, "errOwnServers"));
  own_servers_note_ = new QLabel;
  own_servers_note_->setObjectName("lblOwnServersNote");
  own_servers_note_->setWordWrap(true);
  use_offered_button_ = new QPushButton("&Use them");
  use_offered_button_->setObjectName("btnUseOfferedServers");
  use_offered_button_->setToolTip("Puts these servers into the list above");
  use_offered_button_->hide();
  auto* note_row = new QWidget;
  auto* note_layout = new QHBoxLayout(note_row);
  note_layout->setContentsMargins(0, 0, 0, 0);
  note_layout->addWidget(own_servers_note_, 1);
  note_layout->addWidget(use_offered_button_, 0, Qt::AlignTop);
  form->addRow("", note_row);
  connect(use_offered_button_, &QPushButton::clicked, this, [this] { form_.UseOfferedServers(); });
  whois_name_edit_ = NamedLineEdit("edtWhoisName");
  AddFormRow(form, "First &whois registry:", whois_name_edit_, whois_name_edit_);
  whois_host_edit_ = NamedLineEdit("edtWhoisHost");
  AddFormRow(form, "First whois &server:", whois_host_edit_,
             WithError(whois_host_edit_, SettingsField::kWhoisHost, "errWhoisHost"));
  return page;
}

QWidget* SettingsDialog::MailboxesPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* intro = new QLabel(
      "The mailboxes whose spam Mail \xe2\x80\xba Report a mailbox reports: an IMAP account's Junk "
      "folder, a Maildir or an mbox file.");
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* row = new QHBoxLayout;
  mailbox_list_ = new QListWidget;
  mailbox_list_->setObjectName("lstMailboxes");
  mailbox_list_->setMinimumHeight(120);
  row->addWidget(mailbox_list_, 1);
  auto* column = new QVBoxLayout;
  // Each button is added to the column in call order, which sets their order top to bottom.
  auto button = [column](const char* name, const char* text) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    column->addWidget(b);
    return b;
  };
  QPushButton* add_imap = button("btnAddImap", "Add &IMAP account...");
  QPushButton* add_local = button("btnAddLocal", "Add lo&cal mailbox...");
  edit_mailbox_button_ = button("btnEditMailbox", "&Edit...");
  remove_mailbox_button_ = button("btnRemoveMailbox", "Remo&ve");
  column->addStretch();
  row->addLayout(column);
  layout->addLayout(row, 1);

  // A new account holds only its kind, so "Add local" starts as kMaildir. It is appended only if
  // its editor is accepted, and the new last row is then selected.
  auto add = [this](MailboxKind kind) {
    MailboxAccount account;
    account.kind = kind;
    if (!EditMailbox(account)) return;
    mailboxes_.push_back(account);
    ShowMailboxes(static_cast<int>(mailboxes_.size()) - 1);
  };
  connect(add_imap, &QPushButton::clicked, this, [add] { add(MailboxKind::kImap); });
  connect(add_local, &QPushButton::clicked, this, [add] { add(MailboxKind::kMaildir); });
  // The editor works on a copy, so a cancelled edit leaves mailboxes_ untouched. A row of -1
  // (nothing selected) is turned away. The list is rebuilt on cancel too, keeping the same row.
  auto edit = [this] {
    const int row = mailbox_list_->currentRow();
    if (row < 0 || row >= static_cast<int>(mailboxes_.size())) return;
    MailboxAccount account = mailboxes_[static_cast<size_t>(row)];
    if (EditMailbox(account)) mailboxes_[static_cast<size_t>(row)] = account;
    ShowMailboxes(row);
  };
  connect(edit_mailbox_button_, &QPushButton::clicked, this, edit);
  connect(mailbox_list_, &QListWidget::itemActivated, this, edit);
  connect(remove_mailbox_button_, &QPushButton::clicked, this, [this] {
    const int row = mailbox_list_->currentRow();
    if (row < 0 || row >= static_cast<int>(mailboxes_.size())) return;
    mailboxes_.erase(mailboxes_.begin() + row);
    // The same index stays selected, or the new last row if the removed one was last. For example,
    // removing row 2 of 3 selects min(2, 1) = 1, and removing the only mailbox gives -1, which
    // clears the selection and disables Edit and Remove.
    ShowMailboxes(std::min(row, static_cast<int>(mailboxes_.size()) - 1));
  });
  // Edit and Remove work on the current row, so they are usable only while one is selected.
  connect(mailbox_list_, &QListWidget::currentRowChanged, this, [this](int row) {
    edit_mailbox_button_->setEnabled(row >= 0);
    remove_mailbox_button_->setEnabled(row >= 0);
  });
  return page;
}

// The modal editor lives only for this call; `account` is replaced only when the editor is
// accepted.
bool SettingsDialog::EditMailbox(MailboxAccount& account) {
  MailboxAccountDialog editor(account, lister_, this);
  if (editor.exec() != QDialog::Accepted) return false;
  account = editor.Account();
  return true;
}

// Rebuilds the whole list from mailboxes_, so list rows and vector indices always match. Any kind
// other than IMAP or Maildir is labelled mbox, and a select of -1 leaves no row current.
void SettingsDialog::ShowMailboxes(int select) {
  mailbox_list_->clear();
  for (const MailboxAccount& a : mailboxes_) {
    const char* kind = a.kind == MailboxKind::kImap      ? "IMAP"
                       : a.kind == MailboxKind::kMaildir ? "Maildir"
                                                         : "mbox";
    mailbox_list_->addItem(ToQ(a.Shown()) + "  (" + kind + ")");
  }
  mailbox_list_->setCurrentRow(select);
  edit_mailbox_button_->setEnabled(select >= 0);
  remove_mailbox_button_->setEnabled(select >= 0);
}

// findChildren sees only the line edits that exist when this runs, so it must come after every
// page is built; a line edit created later would not report changes.
void SettingsDialog::WatchEdits() {
  auto changed = [this] {
    // Filling the widgets in SetValues or ShowTemplateOptions changes text too; filling_ keeps
    // those changes from reaching the form as edits.
    if (!filling_) form_.FieldsChanged();
  };
  for (QLineEdit* edit : findChildren<QLineEdit*>())
    connect(edit, &QLineEdit::textChanged, changed);
  connect(own_servers_edit_, &QPlainTextEdit::textChanged, changed);
  connect(subjects_table_, &QTableWidget::itemChanged, changed);
  // The login and forwarding switches decide whether an empty field is wrong.
  connect(authentication_box_, &QCheckBox::toggled, changed);
  connect(forward_box_, &QCheckBox::toggled, changed);
}

// Walks the tabs for the scroll area whose page contains the widget, switches to that tab and
// scrolls the widget into sight. A widget on no page changes nothing.
void SettingsDialog::ShowOnItsPage(QWidget* widget) {
  for (int page = 0; page < tabs_->count(); ++page) {
    auto* area = qobject_cast<QScrollArea*>(tabs_->widget(page));
    if (!area || !area->widget()->isAncestorOf(widget)) continue;
    tabs_->setCurrentIndex(page);
    // A complaint shown just now has its place only once the layouts have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    area->ensureWidgetVisible(widget);
  }
}

// fields_.at throws std::out_of_range for a field never registered through WithError or fields_.
void SettingsDialog::FocusField(SettingsField field) {
  QWidget* widget = fields_.at(field);
  ShowOnItsPage(widget);
  widget->setFocus(Qt::OtherFocusReason);
}

// The SMTP fields need the own client; the login and password also need the login switch. The
// forwarding address depends only on its own switch, whatever the sending mode.
void SettingsDialog::UpdateEnabled() {
  const bool own = own_client_button_->isChecked();
  for (QWidget* w :
       std::initializer_list<QWidget*>{host_edit_, port_edit_, security_box_, ca_file_edit_,
                                       browse_ca_file_button_, authentication_box_, test_button_}) {
    w->setEnabled(own);
  }
  login_edit_->setEnabled(own && authentication_box_->isChecked());
  password_edit_->setEnabled(own && authentication_box_->isChecked());
  forward_address_edit_->setEnabled(forward_box_->isChecked());
}

// Reads every page into SettingsValues. Mailboxes come from mailboxes_ and not from the list.
SettingsValues SettingsDialog::Values() const {
  SettingsValues v;
  v.host = FromQ(host_edit_->text());
  v.port = FromQ(port_edit_->text());
  v.security = FromQ(security_box_->currentData().toString());
  v.ca_file = FromQ(ca_file_edit_->text());
  v.use_mapi = mail_program_button_->isChecked();
  v.authentication = authentication_box_->isChecked();
  v.login = FromQ(login_edit_->text());
  v.password = FromQ(password_edit_->text());
  v.from_name = FromQ(from_name_edit_->text());
  v.from_address = FromQ(from_address_edit_->text());
  v.own_addresses = FromQ(own_addresses_edit_->text());
  v.cc = FromQ(cc_edit_->text());
  v.bcc = FromQ(bcc_edit_->text());
  v.forward_unprocessed = forward_box_->isChecked();
  v.forward_address = FromQ(forward_address_edit_->text());
  v.pause_bulk = pause_box_->isChecked();
  v.repeat_guard = repeat_guard_box_->isChecked();
  v.repeat_relay_days = repeat_days_box_->value();
  v.own_mail_servers = FromQ(own_servers_edit_->toPlainText());
  v.whois_name = FromQ(whois_name_edit_->text());
  v.whois_host = FromQ(whois_host_edit_->text());
  v.mailboxes = mailboxes_;
  // Each row read here was filled by SetValues with an item in both columns.
  for (int row = 0; row < subjects_table_->rowCount(); ++row) {
    v.subjects.emplace_back(FromQ(subjects_table_->item(row, 0)->text()),
                            FromQ(subjects_table_->item(row, 1)->text()));
  }
  v.template_options = template_options_;
  // template_options_ is updated only when the selection moves, so the shown row's options are
  // taken from the widgets themselves.
  if (options_row_ >= 0 && options_row_ < static_cast<int>(v.template_options.size())) {
    v.template_options[static_cast<size_t>(options_row_)] = ShownOptions();
  }
  return v;
}

void SettingsDialog::SetPort(const std::string& port) { port_edit_->setText(ToQ(port)); }

// filling_ stays true throughout, so none of these changes reaches the form as an edit or a
// security change.
void SettingsDialog::SetValues(const SettingsValues& v) {
  filling_ = true;
  host_edit_->setText(ToQ(v.host));
  port_edit_->setText(ToQ(v.port));
  // A security name that no item holds gives findData -1, which becomes the first item.
  security_box_->setCurrentIndex(std::max(0, security_box_->findData(ToQ(v.security))));
  ca_file_edit_->setText(ToQ(v.ca_file));
  mail_program_button_->setChecked(v.use_mapi);
  own_client_button_->setChecked(!v.use_mapi);
  authentication_box_->setChecked(v.authentication);
  login_edit_->setText(ToQ(v.login));
  password_edit_->setText(ToQ(v.password));
  from_name_edit_->setText(ToQ(v.from_name));
  from_address_edit_->setText(ToQ(v.from_address));
  own_addresses_edit_->setText(ToQ(v.own_addresses));
  cc_edit_->setText(ToQ(v.cc));
  bcc_edit_->setText(ToQ(v.bcc));
  forward_box_->setChecked(v.forward_unprocessed);
  forward_address_edit_->setText(ToQ(v.forward_address));
  pause_box_->setChecked(v.pause_bulk);
  repeat_guard_box_->setChecked(v.repeat_guard);
  repeat_days_box_->setValue(v.repeat_relay_days);
  own_servers_edit_->setPlainText(ToQ(v.own_mail_servers));
  whois_name_edit_->setText(ToQ(v.whois_name));
  whois_host_edit_->setText(ToQ(v.whois_host));
  mailboxes_ = v.mailboxes;
  ShowMailboxes(mailboxes_.empty() ? -1 : 0);
  // The row count is set before the items, so every row gets both cells; the names are made
  // read-only.
  subjects_table_->setRowCount(static_cast<int>(v.subjects.size()));
  for (int row = 0; row < static_cast<int>(v.subjects.size()); ++row) {
    auto* name = new QTableWidgetItem(ToQ(v.subjects[static_cast<size_t>(row)].first));
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    subjects_table_->setItem(row, 0, name);
    subjects_table_->setItem(
        row, 1, new QTableWidgetItem(ToQ(v.subjects[static_cast<size_t>(row)].second)));
  }
  subjects_table_->resizeColumnToContents(0);
  template_options_ = v.template_options;
  // Resetting options_row_ before ShowTemplateOptions keeps it from saving the widgets' previous
  // contents over the options just loaded.
  options_row_ = -1;
  // Moving the current cell may already call ShowTemplateOptions through currentCellChanged; the
  // explicit call below also covers a current row that did not change and so emitted nothing.
  subjects_table_->setCurrentCell(v.subjects.empty() ? -1 : 0, 1);
  ShowTemplateOptions(subjects_table_->currentRow());
  // Enabled states follow the loaded switches even where setting a switch changed nothing and
  // emitted no toggled.
  UpdateEnabled();
  filling_ = false;
}

// Format and copy come back from the items' data, the same ints the items were given.
TemplateOptionValues SettingsDialog::ShownOptions() const {
  TemplateOptionValues o;
  o.format = static_cast<FormatChoice>(format_box_->currentData().toInt());
  o.arf_headers_only = headers_only_box_->isChecked();
  o.copy = static_cast<CopyChoice>(copy_box_->currentData().toInt());
  o.max_copy_bytes = FromQ(max_copy_edit_->text());
  o.read_receipt = receipt_box_->isChecked();
  o.mask_own_addresses = mask_box_->isChecked();
  return o;
}

// First stores the widgets into the row being left, then shows `row`'s options. An out-of-range
// row, such as -1, shows default options with every option field disabled.
void SettingsDialog::ShowTemplateOptions(int row) {
  if (options_row_ >= 0 && options_row_ < static_cast<int>(template_options_.size())) {
    template_options_[static_cast<size_t>(options_row_)] = ShownOptions();
  }
  const bool shown = row >= 0 && row < static_cast<int>(template_options_.size());
  options_row_ = shown ? row : -1;
  const TemplateOptionValues o =
      shown ? template_options_[static_cast<size_t>(row)] : TemplateOptionValues{};
  const QTableWidgetItem* name = shown ? subjects_table_->item(row, 0) : nullptr;
  template_options_label_->setText(
      name ? "The choices below belong to the template selected in Subjects: " + name->text()
           : "The choices below belong to the template selected in Subjects (none is).");
  // The outer value of filling_ is restored rather than cleared, so a call from inside SetValues
  // keeps its guard on.
  const bool filling = filling_;
  filling_ = true;
  format_box_->setCurrentIndex(std::max(0, format_box_->findData(static_cast<int>(o.format))));
  headers_only_box_->setChecked(o.arf_headers_only);
  copy_box_->setCurrentIndex(std::max(0, copy_box_->findData(static_cast<int>(o.copy))));
  max_copy_edit_->setText(ToQ(o.max_copy_bytes));
  receipt_box_->setChecked(o.read_receipt);
  mask_box_->setChecked(o.mask_own_addresses);
  filling_ = filling;
  EnableOptionFields();
  UpdateMaskSenderNote();
}

// For example, ARF abuse enables "headers only" and disables the copy choice, and Plain text does
// the reverse. With no template selected, all of them are disabled.
void SettingsDialog::EnableOptionFields() {
  const bool shown = options_row_ >= 0;
  // The copy's place is ARF's own; "headers only" is for ARF alone.
  const bool arf = format_box_->currentData().toInt() != static_cast<int>(FormatChoice::kPlain);
  format_box_->setEnabled(shown);
  headers_only_box_->setEnabled(shown && arf);
  copy_box_->setEnabled(shown && !arf);
  for (QWidget* w : std::initializer_list<QWidget*>{max_copy_edit_, receipt_box_, mask_box_}) {
    w->setEnabled(shown);
  }
}

// The text is always rebuilt, but the note shows only while masking is ticked and a sender address
// is set. The button also needs the read-receipt request ticked.
void SettingsDialog::UpdateMaskSenderNote() {
  const QString sender = from_address_edit_->text().trimmed();
  const bool shown = mask_box_->isChecked() && !sender.isEmpty();
  const bool receipt = receipt_box_->isChecked();
  mask_sender_note_->setText(
      "A report must come from somewhere: its From: still names " + sender +
      (receipt ? ", and so does its read-receipt request (Disposition-Notification-To:)."
               : ", which is masked in the copy only."));
  mask_sender_note_->setVisible(shown);
  no_receipt_button_->setVisible(shown && receipt);
}

// errors_.at throws for a field with no error line; empty text hides the label.
void SettingsDialog::ShowFieldError(SettingsField field, const std::string& text) {
  QLabel* label = errors_.at(field);
  label->setText(ToQ(text));
  label->setVisible(!text.empty());
}

void SettingsDialog::ShowIntro(const std::string& text) {
  intro_label_->setText(ToQ(text));
  intro_label_->setVisible(!text.empty());
}

void SettingsDialog::ShowOwnServersNote(const std::string& text, bool offered) {
  own_servers_note_->setText(ToQ(text));
  own_servers_note_->setVisible(!text.empty());
  use_offered_button_->setVisible(offered);
}

void SettingsDialog::SetOwnMailServers(const std::string& servers) {
  own_servers_edit_->setPlainText(ToQ(servers));
}

void SettingsDialog::ClearTestLines() { test_output_->clear(); }
void SettingsDialog::AppendTestLine(const std::string& line) {
  test_output_->appendPlainText(ToQ(line));
}

// During a Test, OK and Cancel are disabled with it. Afterwards the Test button comes back only in
// own-client mode, as UpdateEnabled would leave it.
void SettingsDialog::SetTesting(bool testing) {
  test_button_->setEnabled(!testing && own_client_button_->isChecked());
  buttons_->setEnabled(!testing);
}

// errors_ is a std::map keyed by SettingsField, so the first visible label in its order is the one
// shown. FocusField then brings up the field's own page, which can differ from the label's only
// when fields_ points inside the row.
void SettingsDialog::accept() {
  bool accepted = false;
  RunGuarded(this, [this, &accepted] { accepted = form_.Accept(); });
  if (accepted) {
    QDialog::accept();
    return;
  }
  // The first complaint may stand on a page that is not shown, or scrolled away: show it,
  // with the focus in its field.
  for (const auto& [field, label] : errors_) {
    if (label->isHidden()) continue;
    ShowOnItsPage(label);
    FocusField(field);
    break;
  }
}

// The test waits on the network inside this dialog: it must not close under it.
void SettingsDialog::reject() {
  // Escape and the Cancel button both end here.
  if (!form_.Testing()) QDialog::reject();
}

// The window's close button takes this path, so it is refused during a Test as well.
void SettingsDialog::closeEvent(QCloseEvent* event) {
  if (form_.Testing()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace tattlo

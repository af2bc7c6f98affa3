// The settings dialog's widgets; every decision is SettingsForm's.
#include "report/settings_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/qt_platform.h"
#include "mail/smtp_options.h"

namespace tattlo {

namespace {

// Gives the edit its object name; it is made without a parent and becomes owned by the widget
// whose layout it is added to.
QLineEdit* LineEdit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  return edit;
}

}  // namespace

// form_ is built in the initializer list with this dialog as its view, before any widget exists.
// The pages are built first and form_.Load() is called last, so whatever Load asks of the view
// finds every widget in place.
SettingsDialog::SettingsDialog(TConfig& config, const Lines& templates, QWidget* parent)
    : QDialog(parent), form_(config, *this, templates) {
  setObjectName("dlgSettings");
  setWindowTitle("Settings");
  auto* layout = new QVBoxLayout(this);
  lblIntro = new QLabel;
  lblIntro->setObjectName("lblIntro");
  lblIntro->setWordWrap(true);
  lblIntro->setStyleSheet("font-weight: bold");
  // The intro stays hidden until ShowIntro gets a text that is not empty.
  lblIntro->hide();
  layout->addWidget(lblIntro);

  tabs = new QTabWidget;
  tabs->setObjectName("tabsSettings");
  tabs->addTab(MailPage(), "&Mail");
  tabs->addTab(ReportsPage(), "&Reports");
  tabs->addTab(LookupsPage(), "&Lookups");
  layout->addWidget(tabs);

  buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setObjectName("buttons");
  buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("btnCancel");
  // accepted is wired to this class's own accept, so OK goes through the form's checks rather than
  // closing at once.
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
  layout->addWidget(buttons);

  form_.Load();
}

// Puts the field above a complaint label in a box with no margins and one pixel of spacing, and
// records the label in errors_ under kind. The caller must add the returned box, not the field, to
// its layout. The label starts hidden, and a second call with the same kind replaces the earlier
// entry.
QWidget* SettingsDialog::WithError(QWidget* field, SettingsField kind, const char* error_name) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  column->addWidget(field);
  auto* error = new QLabel;
  error->setObjectName(error_name);
  error->setWordWrap(true);
  error->setStyleSheet("color: #b00020");
  error->hide();
  column->addWidget(error);
  errors_[kind] = error;
  return box;
}

QWidget* SettingsDialog::MailPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);

  auto* sending = new QGroupBox("Send reports");
  auto* sending_layout = new QVBoxLayout(sending);
  rbOwnClient = new QRadioButton("with Tattlo's own SMTP &client");
  rbOwnClient->setObjectName("rbOwnClient");
  // Both radio buttons have the group box as parent, so Qt makes them exclusive: checking one
  // unchecks the other.
  rbMailProgram = new QRadioButton("through the desktop's mail &program");
  rbMailProgram->setObjectName("rbMailProgram");
  sending_layout->addWidget(rbOwnClient);
  sending_layout->addWidget(rbMailProgram);
  layout->addWidget(sending);

  auto* sender = new QGroupBox("Sender of the reports");
  auto* sender_form = new QFormLayout(sender);
  edtFromName = LineEdit("edtFromName");
  sender_form->addRow("&Name:", edtFromName);
  edtFromAddress = LineEdit("edtFromAddress");
  sender_form->addRow("&Address:",
                      WithError(edtFromAddress, SettingsField::kFromAddress, "errFromAddress"));
  layout->addWidget(sender);

  auto* server = new QGroupBox("SMTP server");
  auto* form = new QFormLayout(server);
  edtHost = LineEdit("edtHost");
  form->addRow("&Host:", WithError(edtHost, SettingsField::kHost, "errHost"));
  edtPort = LineEdit("edtPort");
  edtPort->setMaximumWidth(80);
  form->addRow("P&ort:", WithError(edtPort, SettingsField::kPort, "errPort"));
  cboSecurity = new QComboBox;
  cboSecurity->setObjectName("cboSecurity");
  // Each entry carries a name from kSecurityNames as its data; Values stores that name and
  // SetValues looks the entry up by it, so the visible labels are never stored.
  cboSecurity->addItem("STARTTLS when offered", kSecurityNames[0]);
  cboSecurity->addItem("STARTTLS required", kSecurityNames[1]);
  cboSecurity->addItem("TLS from the start (port 465)", kSecurityNames[2]);
  cboSecurity->addItem("None: plain text, password included", kSecurityNames[3]);
  form->addRow("&Security:", cboSecurity);
  edtCAFile = LineEdit("edtCAFile");
  edtCAFile->setPlaceholderText("the system's trusted authorities");
  btnBrowseCAFile = new QPushButton("...");
  btnBrowseCAFile->setObjectName("btnBrowseCAFile");
  btnBrowseCAFile->setToolTip("Choose a PEM file of trusted authorities");
  btnBrowseCAFile->setMaximumWidth(32);
  auto* ca_row = new QWidget;
  auto* ca_layout = new QHBoxLayout(ca_row);
  ca_layout->setContentsMargins(0, 0, 0, 0);
  ca_layout->addWidget(edtCAFile);
  ca_layout->addWidget(btnBrowseCAFile);
  form->addRow("&CA file:", WithError(ca_row, SettingsField::kCAFile, "errCAFile"));
  // The chooser opens at the current text; a cancelled choice gives an empty path and leaves the
  // field as it was.
  connect(btnBrowseCAFile, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(
        this, "Trusted authorities", edtCAFile->text(), "PEM files (*.pem *.crt);;All files (*)");
    if (!path.isEmpty()) edtCAFile->setText(path);
  });
  chkAuthentication = new QCheckBox("&Log in to the server");
  chkAuthentication->setObjectName("chkAuthentication");
  form->addRow("", chkAuthentication);
  edtLogin = LineEdit("edtLogin");
  form->addRow("Login &name:", WithError(edtLogin, SettingsField::kLogin, "errLogin"));
  edtPassword = LineEdit("edtPassword");
  edtPassword->setEchoMode(QLineEdit::Password);
  form->addRow("Pass&word:", WithError(edtPassword, SettingsField::kPassword, "errPassword"));
  btnTest = new QPushButton("&Test");
  btnTest->setObjectName("btnTest");
  btnTest->setToolTip("Connects, greets, starts TLS and logs in as set; sends nothing");
  auto* test_row = new QHBoxLayout;
  test_row->addWidget(btnTest);
  test_row->addStretch();
  form->addRow("", test_row);
  memTest = new QPlainTextEdit;
  memTest->setObjectName("memTest");
  memTest->setReadOnly(true);
  memTest->setMaximumHeight(90);
  form->addRow("", memTest);
  layout->addWidget(server);

  // filling_ keeps the setCurrentIndex in SetValues from reaching form_.SecurityChanged, so only a
  // choice made by the user runs it.
  connect(cboSecurity, &QComboBox::currentIndexChanged, this, [this] {
    if (!filling_) form_.SecurityChanged();
  });
  connect(chkAuthentication, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  // Only rbOwnClient is connected: checking either radio button toggles both, so this one signal
  // sees every change.
  connect(rbOwnClient, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
  connect(btnTest, &QPushButton::clicked, this,
          [this] { RunGuarded(this, [this] { form_.Test(); }); });
  return page;
}

QWidget* SettingsDialog::ReportsPage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  edtCC = LineEdit("edtCC");
  form->addRow("&CC:", WithError(edtCC, SettingsField::kCC, "errCC"));
  edtBCC = LineEdit("edtBCC");
  form->addRow("&BCC:", WithError(edtBCC, SettingsField::kBCC, "errBCC"));
  chkForward = new QCheckBox("&Forward unprocessable messages after a bulk run");
  chkForward->setObjectName("chkForward");
  form->addRow("", chkForward);
  edtForwardAddress = LineEdit("edtForwardAddress");
  form->addRow("Forward &to:",
               WithError(edtForwardAddress, SettingsField::kForwardAddress, "errForwardAddress"));
  chkPause = new QCheckBox("&Pause before each report of a bulk run");
  chkPause->setObjectName("chkPause");
  form->addRow("", chkPause);
  // Two columns, template and subject, and no rows yet; SetValues makes one row per subject pair.
  tblSubjects = new QTableWidget(0, 2);
  tblSubjects->setObjectName("tblSubjects");
  tblSubjects->setHorizontalHeaderLabels({"Template", "Subject"});
  tblSubjects->horizontalHeader()->setStretchLastSection(true);
  tblSubjects->verticalHeader()->hide();
  tblSubjects->setMinimumHeight(90);
  form->addRow("Su&bjects:", WithError(tblSubjects, SettingsField::kSubjects, "errSubjects"));
  connect(chkForward, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  return page;
}

QWidget* SettingsDialog::LookupsPage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  memOwnServers = new QPlainTextEdit;
  memOwnServers->setObjectName("memOwnServers");
  memOwnServers->setPlaceholderText("One host name per line, for example mx.provider.example");
  form->addRow("Your own &mail servers:",
               WithError(memOwnServers, SettingsField::kOwnMailServers, "errOwnServers"));
  edtWhoisName = LineEdit("edtWhoisName");
  form->addRow("First whois &registry:", edtWhoisName);
  edtWhoisHost = LineEdit("edtWhoisHost");
  form->addRow("First whois &server:",
               WithError(edtWhoisHost, SettingsField::kWhoisHost, "errWhoisHost"));
  return page;
}

// Server fields and Test follow the choice of the own client, login name and password need that
// choice and the login box both, and the forward address follows its own box. Widgets are only
// disabled, not cleared, so their text still goes into Values.
void SettingsDialog::UpdateEnabled() {
  const bool own = rbOwnClient->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{edtHost, edtPort, cboSecurity, edtCAFile,
                                                    btnBrowseCAFile, chkAuthentication, btnTest}) {
    w->setEnabled(own);
  }
  edtLogin->setEnabled(own && chkAuthentication->isChecked());
  edtPassword->setEnabled(own && chkAuthentication->isChecked());
  edtForwardAddress->setEnabled(chkForward->isChecked());
}

// Reads every widget whether enabled or not, all as text, so the port stays a string here. Each
// subject row is read through its two items, which SetValues made for every row.
SettingsValues SettingsDialog::Values() const {
  SettingsValues v;
  v.host = FromQ(edtHost->text());
  v.port = FromQ(edtPort->text());
  v.security = FromQ(cboSecurity->currentData().toString());
  v.ca_file = FromQ(edtCAFile->text());
  v.use_mapi = rbMailProgram->isChecked();
  v.authentication = chkAuthentication->isChecked();
  v.login = FromQ(edtLogin->text());
  v.password = FromQ(edtPassword->text());
  v.from_name = FromQ(edtFromName->text());
  v.from_address = FromQ(edtFromAddress->text());
  v.cc = FromQ(edtCC->text());
  v.bcc = FromQ(edtBCC->text());
  v.forward_unprocessed = chkForward->isChecked();
  v.forward_address = FromQ(edtForwardAddress->text());
  v.pause_bulk = chkPause->isChecked();
  v.own_mail_servers = FromQ(memOwnServers->toPlainText());
  v.whois_name = FromQ(edtWhoisName->text());
  v.whois_host = FromQ(edtWhoisHost->text());
  for (int row = 0; row < tblSubjects->rowCount(); ++row) {
    v.subjects.emplace_back(FromQ(tblSubjects->item(row, 0)->text()),
                            FromQ(tblSubjects->item(row, 1)->text()));
  }
  return v;
}

void SettingsDialog::SetPort(const std::string& port) { edtPort->setText(ToQ(port)); }

void SettingsDialog::SetValues(const SettingsValues& v) {
  filling_ = true;
  edtHost->setText(ToQ(v.host));
  edtPort->setText(ToQ(v.port));
  // findData gives -1 for a name that is no entry's data, and std::max turns that into 0, the
  // first entry.
  cboSecurity->setCurrentIndex(std::max(0, cboSecurity->findData(ToQ(v.security))));
  edtCAFile->setText(ToQ(v.ca_file));
  rbMailProgram->setChecked(v.use_mapi);
  rbOwnClient->setChecked(!v.use_mapi);
  chkAuthentication->setChecked(v.authentication);
  edtLogin->setText(ToQ(v.login));
  edtPassword->setText(ToQ(v.password));
  edtFromName->setText(ToQ(v.from_name));
  edtFromAddress->setText(ToQ(v.from_address));
  edtCC->setText(ToQ(v.cc));
  edtBCC->setText(ToQ(v.bcc));
  chkForward->setChecked(v.forward_unprocessed);
  edtForwardAddress->setText(ToQ(v.forward_address));
  chkPause->setChecked(v.pause_bulk);
  memOwnServers->setPlainText(ToQ(v.own_mail_servers));
  edtWhoisName->setText(ToQ(v.whois_name));
  edtWhoisHost->setText(ToQ(v.whois_host));
  // setRowCount adds or drops rows to match the pairs; the template column is made read-only so
  // only the subject can be edited, and it is then sized to its longest name.
  tblSubjects->setRowCount(static_cast<int>(v.subjects.size()));
  for (int row = 0; row < static_cast<int>(v.subjects.size()); ++row) {
    auto* name = new QTableWidgetItem(ToQ(v.subjects[static_cast<size_t>(row)].first));
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    tblSubjects->setItem(row, 0, name);
    tblSubjects->setItem(row, 1,
                         new QTableWidgetItem(ToQ(v.subjects[static_cast<size_t>(row)].second)));
  }
  tblSubjects->resizeColumnToContents(0);
  // setChecked emits toggled only when the state changes, so the enabled states are set here
  // rather than left to the signals; filling_ is cleared only after that.
  UpdateEnabled();
  filling_ = false;
}

// errors_.at throws std::out_of_range for a field that has no label from WithError, so only those
// fields may be passed. An empty text hides the label.
void SettingsDialog::ShowFieldError(SettingsField field, const std::string& text) {
  QLabel* label = errors_.at(field);
  label->setText(ToQ(text));
  label->setVisible(!text.empty());
}

void SettingsDialog::ShowIntro(const std::string& text) {
  lblIntro->setText(ToQ(text));
  lblIntro->setVisible(!text.empty());
}

void SettingsDialog::ClearTestLines() { memTest->clear(); }
void SettingsDialog::AppendTestLine(const std::string& line) {
  memTest->appendPlainText(ToQ(line));
}

// During a test OK and Cancel are off; afterwards Test comes back only if the own client is still
// chosen.
void SettingsDialog::SetTesting(bool testing) {
  btnTest->setEnabled(!testing && rbOwnClient->isChecked());
  buttons->setEnabled(!testing);
}

void SettingsDialog::accept() {
  bool accepted = false;
  // form_.Accept decides; accepted stays false unless the call inside RunGuarded returns true.
  RunGuarded(this, [this, &accepted] { accepted = form_.Accept(); });
  if (accepted) {
    QDialog::accept();
    return;
  }
  // The first complaint may stand on a page that is not shown: show that page.
  for (const auto& [field, label] : errors_) {
    if (label->isHidden()) continue;
    for (int page = 0; page < tabs->count(); ++page) {
      // The tab whose page holds the label is brought to front, and the outer loop then stops at
      // that first complaint.
      if (tabs->widget(page)->isAncestorOf(label)) tabs->setCurrentIndex(page);
    }
    break;
  }
}

// The test waits on the network inside this dialog: it must not close under it.
void SettingsDialog::reject() {
  if (!form_.Testing()) QDialog::reject();
}

void SettingsDialog::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open while form_ reports a test under way, as reject does
  // for Escape and Cancel.
  if (form_.Testing()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace tattlo

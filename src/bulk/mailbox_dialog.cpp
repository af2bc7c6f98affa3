// The mailbox dialog's widgets; every choice is MailboxForm's.
#include "bulk/mailbox_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>

#include "qt/file_dialogs.h"
#include "qt/qt_platform.h"
#include "qt/screen_fit.h"

namespace tattlo {

namespace {

// Gives the kind's label as shown after each mailbox's name in the list. The return after the
// switch is reached only by a value outside the three kinds, and gives an empty label.
const char* KindName(MailboxKind kind) {
  switch (kind) {
    case MailboxKind::kImap:
      return "IMAP";
    case MailboxKind::kMaildir:
      return "Maildir";
    case MailboxKind::kMbox:
      return "mbox";
  }
  return "";
}

// A wrapping label with an object name, used for the count, the error and the note under the
// reported folder.
QLabel* Note(const char* name) {
  auto* label = new QLabel;
  label->setObjectName(name);
  label->setWordWrap(true);
  return label;
}

}  // namespace

MailboxDialog::MailboxDialog(std::vector<MailboxAccount> mailboxes, FolderLister lister,
                             QWidget* parent)
    : QDialog(parent), form_(std::move(mailboxes), std::move(lister)) {
  setObjectName("dlgReportMailbox");
  setWindowTitle("Report a mailbox");
  auto* layout = new QVBoxLayout(this);
  auto* columns = new QHBoxLayout;
  layout->addLayout(columns, 1);

  auto* left = new QVBoxLayout;
  auto* mailboxes_label = new QLabel("&Mailboxes:");
  left->addWidget(mailboxes_label);
  mailbox_list_ = new QListWidget;
  mailbox_list_->setObjectName("lstMailboxes");
  mailboxes_label->setBuddy(mailbox_list_);
  left->addWidget(mailbox_list_, 1);
  auto* pick_maildir = new QPushButton("Other Mail&dir folder...");
  pick_maildir->setObjectName("btnPickMaildir");
  auto* pick_mbox = new QPushButton("Other mbo&x file...");
  pick_mbox->setObjectName("btnPickMbox");
  left->addWidget(pick_maildir);
  left->addWidget(pick_mbox);
  columns->addLayout(left, 2);

  auto* right = new QVBoxLayout;
  auto* folders_label = new QLabel("&Folder:");
  right->addWidget(folders_label);
  folder_tree_ = new QTreeWidget;
  folder_tree_->setObjectName("treFolders");
  folder_tree_->setColumnCount(2);
  folder_tree_->setHeaderLabels({"Folder", "Messages"});
  folder_tree_->header()->setStretchLastSection(false);
  folder_tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  folder_tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  folders_label->setBuddy(folder_tree_);
  right->addWidget(folder_tree_, 1);
  count_label_ = Note("lblMessageCount");
  right->addWidget(count_label_);
  error_label_ = Note("lblMailboxError");
  error_label_->setStyleSheet("color: #b00020");
  error_label_->hide();
  right->addWidget(error_label_);
  auto* form = new QFormLayout;
  reported_edit_ = new QLineEdit;
  reported_edit_->setObjectName("edtReportedFolder");
  auto* reported_label = new QLabel("Move re&ported to:");
  reported_label->setBuddy(reported_edit_);
  form->addRow(reported_label, reported_edit_);
  flag_only_box_ = new QCheckBox("Only f&lag reported messages, never move them");
  flag_only_box_->setObjectName("chkFlagOnly");
  form->addRow("", flag_only_box_);
  right->addLayout(form);
  reported_note_ = Note("lblReportedNote");
  right->addWidget(reported_note_);
  columns->addLayout(right, 3);

  auto* buttons = new QDialogButtonBox;
  buttons->setObjectName("buttons");
  report_button_ = buttons->addButton("&Report", QDialogButtonBox::AcceptRole);
  report_button_->setObjectName("btnReport");
  QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  cancel->setObjectName("btnCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &MailboxDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &MailboxDialog::reject);
  layout->addWidget(buttons);

  // The busy_ test stops rows set by ShowMailboxes, or a click during a listing, from starting
  // another choice. Choosing the row already chosen again would list the server's folders a second
  // time, so it is passed over.
  connect(mailbox_list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0 || busy_) return;
    if (form_.Chosen() == static_cast<size_t>(row)) return;
    Choose([this, row] { form_.Choose(static_cast<size_t>(row)); });
  });
  // A tree node keeps the folder's full path in its user data, so nodes the server did not list
  // reach ChooseFolder too; MailboxForm ignores those.
  connect(folder_tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item == nullptr || busy_) return;
    form_.ChooseFolder(FromQ(item->data(0, Qt::UserRole).toString()));
    ShowChoice();
  });
  // The trimmed text goes to the form on each edit. Once it differs from the suggestion, the form
  // keeps it over later suggestions.
  connect(reported_edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    form_.SetReportedFolder(FromQ(text.trimmed()));
    ShowChoice();
  });
  connect(flag_only_box_, &QCheckBox::toggled, this, [this](bool on) {
    if (busy_) return;
    form_.SetFlagOnly(on);
    ShowChoice();
  });
  connect(pick_maildir, &QPushButton::clicked, this, [this] { PickPath(true); });
  connect(pick_mbox, &QPushButton::clicked, this, [this] { PickPath(false); });

  ShowMailboxes();
  ShowChoice();
  resize(FitOnScreen(this, sizeHint().expandedTo(QSize(640, 420))));
  // The first mailbox once the dialog shows: an IMAP account's listing waits on its server.
  if (!form_.Mailboxes().empty()) {
    // Deferred with a zero timer so the constructor returns and the window appears before the
    // first choice, which may block on a server listing.
    QTimer::singleShot(0, this, [this] { mailbox_list_->setCurrentRow(0); });
  }
}

// busy_ is held while the list is rebuilt, because clearing and setting the current row emit
// currentRowChanged, which would otherwise start a new choice.
void MailboxDialog::ShowMailboxes() {
  busy_ = true;
  mailbox_list_->clear();
  for (const MailboxAccount& a : form_.Mailboxes()) {
    auto* item = new QListWidgetItem(ToQ(a.Shown()) + "  (" + KindName(a.kind) + ")");
    item->setToolTip(ToQ(a.kind == MailboxKind::kImap ? a.user + "@" + a.host : a.path));
    mailbox_list_->addItem(item);
  }
  if (form_.Chosen()) mailbox_list_->setCurrentRow(static_cast<int>(*form_.Chosen()));
  busy_ = false;
}

// The dialog is disabled and busy_ is set while the choice runs. AntiFreeze may keep events
// flowing during a server listing, and this way they cannot start another choice or close the
// dialog. The folders and the choice are redrawn only afterwards, from the form's new state.
void MailboxDialog::Choose(const std::function<void()>& choice) {
  busy_ = true;
  setEnabled(false);
  choice();
  setEnabled(true);
  busy_ = false;
  ShowFolders();
  ShowChoice();
}

void MailboxDialog::PickPath(bool maildir) {
  const auto path = maildir ? ChooseFolder(this, "Maildir folder")
                            : ChooseFileToOpen(this, "mbox file", "All files (*)");
  if (!path) return;
  // The lambda captures path by reference. That is sound only because Choose runs it before
  // returning.
  Choose([this, &path] { form_.ChoosePath(*path); });
  // Rebuilt after the choice because ChoosePath may have appended a new mailbox. The list then
  // selects the form's chosen row.
  ShowMailboxes();
}

// The folders as a tree by the server's delimiter; a parent the server did not list is a
// node of its own that cannot be chosen. The first folder offered (the Junk folder) is
// current and in sight.
void MailboxDialog::ShowFolders() {
  busy_ = true;
  folder_tree_->clear();
  std::map<std::string, QTreeWidgetItem*> nodes;
  QTreeWidgetItem* current = nullptr;
  for (const MailboxFolder& folder : form_.Folders()) {
    QTreeWidgetItem* parent = nullptr;
    std::string path;
    const std::string& name = folder.name;
    size_t start = 0;
    // Each pass cuts one more level off the full name. With delimiter '.', the name
    // "INBOX.Spam.Old" gives nodes "INBOX", "INBOX.Spam" and "INBOX.Spam.Old", each under the one
    // before. A delimiter of '\0' makes the whole name a single top-level node.
    while (true) {
      const size_t cut =
          folder.delimiter == '\0' ? std::string::npos : name.find(folder.delimiter, start);
      path = name.substr(0, cut);
      const std::string part = name.substr(start, cut == std::string::npos ? cut : cut - start);
      // This is a reference into the map, so assigning it records the new node for later folders
      // that share this prefix.
      QTreeWidgetItem*& node = nodes[path];
      if (node == nullptr) {
        node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(folder_tree_);
        node->setText(0, ToQ(part));
        node->setData(0, Qt::UserRole, ToQ(path));
        node->setFlags(Qt::ItemIsEnabled);  // a parent only, until the server lists it
      }
      if (cut == std::string::npos) break;
      parent = node;
      start = cut + 1;
    }
    // The last pass of the loop used the full name as its path, so this entry always exists.
    QTreeWidgetItem* item = nodes[name];
    std::string text = folder.ShortName();
    for (const std::string& use : folder.special_uses) text += "  " + use;
    item->setText(0, ToQ(text));
    if (folder.messages) item->setText(1, QString::number(*folder.messages));
    // Only folders the server marks selectable can become current. The others stay as enabled
    // parents only.
    item->setFlags(folder.selectable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                     : Qt::ItemIsEnabled);
    if (folder.name == form_.Folder()) current = item;
  }
  folder_tree_->expandAll();
  if (current) {
    folder_tree_->setCurrentItem(current);
    folder_tree_->scrollToItem(current);
  }
  // The tree is built for local mailboxes too, but it is shown only for IMAP.
  folder_tree_->setVisible(form_.IsImap());
  busy_ = false;
}

void MailboxDialog::ShowChoice() {
  count_label_->setText(ToQ(form_.CountText()));
  error_label_->setText(ToQ(form_.Error()));
  error_label_->setVisible(!form_.Error().empty());
  const bool imap = form_.IsImap();
  // setChecked emits toggled, and that would call SetFlagOnly again. So busy_ is forced on around
  // it, then restored to what it was rather than cleared, in case the caller was itself busy.
  const bool busy = busy_;
  busy_ = true;
  flag_only_box_->setVisible(imap);
  flag_only_box_->setChecked(form_.FlagOnly());
  busy_ = busy;
  // Written only when the form holds other text, such as a new mailbox's suggestion. setText does
  // not emit textEdited, so this does not mark the folder as typed.
  if (reported_edit_->text() != ToQ(form_.ReportedFolder())) {
    reported_edit_->setText(ToQ(form_.ReportedFolder()));
  }
  reported_edit_->setEnabled(form_.ReportedFolderApplies());
  const auto* chosen = form_.Chosen() ? &form_.Mailboxes()[*form_.Chosen()] : nullptr;
  // Only an mbox gets the note that its file is left unchanged. The label is hidden when it has no
  // text.
  reported_note_->setText(chosen && chosen->kind == MailboxKind::kMbox ? kTextMboxUnchanged : "");
  reported_note_->setVisible(!reported_note_->text().isEmpty());
  report_button_->setEnabled(form_.CanReport());
}

void MailboxDialog::accept() {
  // accept can be reached while a listing runs or while no run can be described. In both cases the
  // dialog stays open.
  if (busy_ || !form_.CanReport()) return;
  QDialog::accept();
}

// A listing waits on the server inside this dialog: it must not close under it.
void MailboxDialog::reject() {
  if (!busy_) QDialog::reject();
}

}  // namespace tattlo

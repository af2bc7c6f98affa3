// The real settings dialog, opened from the report window and driven by object names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>
#include <map>
#include <vector>

#include "config/password.h"
#include "config/profile_file.h"
#include "config/report_options.h"
#include "report/report_window.h"
#include "settings_dialog/settings_dialog.h"
#include "support/aiosmtpd_peer.h"
#include "support/desktop_fixture.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::Find;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::TempDir;

// The machine file every test starts from: the hand comment, a host and an [Own] section the
// dialog knows nothing of. Tests check that saving keeps the comment and the section, and that
// Cancel leaves these bytes exactly as they are. The CC in it is the one the STARTTLS test must
// empty, so that only the address given to the command line receives the report.
constexpr char kMachineFile[] =
    "; kept by hand\n[MailOptions]\nHostAddress=mail\nCC=old@home.example\n[Own]\nKey=kept\n";

// Each test gets three fresh folders: the program folder holding Tattlo.ini, the current folder
// holding the report templates, and a user folder set as XDG_CONFIG_HOME. Members are built in
// declaration order, so each folder exists before the ScopedEnv or ScopedCurrentDir that takes its
// path.
class SettingsDialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The report templates are found in the current folder, so this one is the template the dialog
    // lists when a test adds no other.
    current_.Write("VirusReport.txt", "Virus at %IP%\r\n");
    program_.Write("Tattlo.ini", kMachineFile);
    // The window reads Tattlo.ini from the program folder when it is made, so the file has to be
    // written first.
    window_ = std::make_unique<ReportWindow>(program_.Path());
    window_->show();
    // An ASSERT in SetUp ends the test at once, so no test drives a window that never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Saves a picture of the dialog when TATTLO_SHOTS names a folder (to look at by eye).
  static void Shot(QWidget* dialog, const char* name) {
    // Pictures are saved only when the variable is set. Pending events are handled first, so that
    // layout and painting from the last change show up in the picture.
    if (const char* folder = std::getenv("TATTLO_SHOTS")) {
      QApplication::processEvents();
      dialog->grab().save(QString(folder) + "/" + name + ".png");
    }
  }

  // A name that matches no line edit is skipped without a word, so a wrong name shows up only in a
  // later expectation.
  static void Type(QWidget* dialog, const char* name, const QString& text) {
    if (auto* edit = Find<QLineEdit>(dialog, name)) edit->setText(text);
  }

  // Open checks the menu entry's shortcut and text, then triggers it. The dialog is handled while
  // trigger() runs, so each test queues its answer with AnswerNextDialog first, and that answer
  // ends by pressing OK or Cancel.
  void Open() {
    QAction* action = Find<QAction>(window_.get(), "Settings1");
    // An ASSERT here only leaves Open, and the test then fails on its answered flag.
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(action->text(), "&Settings...");
    action->trigger();
  }

  TempDir program_;
  TempDir current_;
  TempDir user_;
  // Any user settings are read from and written to the test's own folder, never the real home.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", ""};  // never the user's own keyring
  // The current folder is switched to current_ for the whole test, which is where the templates
  // are looked for.
  ScopedCurrentDir cd_{current_.Path()};
  // Declared last, so it is destroyed first, while the folders and the environment it used are
  // still in place.
  std::unique_ptr<ReportWindow> window_;
};

TEST_F(SettingsDialogWindowTest, OkWritesTheSettingsAndTheWindowTakesThem) {
  bool answered = false;
  AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    EXPECT_EQ(dialog->objectName(), "dlgSettings");
    Type(dialog, "edtHost", "smtp.provider.example");
    auto* security = Find<QComboBox>(dialog, "cboSecurity");
    // The port follows the security choice: from the machine file's 25, TLS brings 465 and
    // STARTTLS then brings 587, which is the port saved below.
    security->setCurrentIndex(security->findData("tls"));
    EXPECT_EQ(Find<QLineEdit>(dialog, "edtPort")->text(), "465");
    security->setCurrentIndex(security->findData("starttls"));
    EXPECT_EQ(Find<QLineEdit>(dialog, "edtPort")->text(), "587");
    // With the login on, the login name and the password are read and stored.
    Find<QCheckBox>(dialog, "chkAuthentication")->setChecked(true);
    Type(dialog, "edtLogin", "reporter");
    auto* password = Find<QLineEdit>(dialog, "edtPassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    password->setText("s3cret");
    Type(dialog, "edtFromAddress", "reporter@example.org");
    Type(dialog, "edtCC", "desk@three.example");
    Shot(dialog, "settings-mail");
    auto* tabs = Find<QTabWidget>(dialog, "tabsSettings");
    // Page 1 is Reports and page 2 is Lookups, as the picture names say.
    tabs->setCurrentIndex(1);
    Find<QCheckBox>(dialog, "chkRepeatGuard")->setChecked(true);
    auto* days = Find<QSpinBox>(dialog, "spnRepeatRelayDays");
    // The starting value of the spin box shows as the word "off", not as a number.
    EXPECT_EQ(days->text(), "off");
    days->setValue(14);
    Shot(dialog, "settings-reports");
    tabs->setCurrentIndex(2);
    Shot(dialog, "settings-lookups");
    QTest::mouseClick(Find<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
  });
  Open();
  ASSERT_TRUE(answered);

  // The file is loaded anew from disk, so the test checks what was written, not what the window
  // holds.
  const ProfileFile file = ProfileFile::Load(program_.File("Tattlo.ini"));
  EXPECT_EQ(file.ReadString("MailOptions", "HostAddress", ""), "smtp.provider.example");
  EXPECT_EQ(file.ReadString("MailOptions", "Port", ""), "587");
  EXPECT_EQ(file.ReadString("MailOptions", "Security", ""), "starttls");
  // No session bus means no keyring, so the password goes into the file as scrambled hex, and
  // PasswordFromHex turns it back.
  EXPECT_EQ(PasswordFromHex(file.ReadString("MailOptions", "EMailPasswordHex", "")), "s3cret");
  EXPECT_EQ(file.ReadString("Options", "RepeatGuard", ""), "1");
  EXPECT_EQ(file.ReadString("Options", "RepeatRelayDays", ""), "14");
  // A section the dialog does not own, and the comment line at the top, both survive the rewrite.
  EXPECT_EQ(file.ReadString("Own", "Key", ""), "kept");
  EXPECT_TRUE(testing::ReadFile(program_.File("Tattlo.ini")).starts_with("; kept by hand\n"));
  // The open window takes the new values at once, without being restarted.
  EXPECT_EQ(window_->Form().Config().Mail.FromAddress, "reporter@example.org");
  EXPECT_EQ(window_->CC(), "desk@three.example");
}

// The option fields show the template selected in the table, and each template keeps its own.
TEST_F(SettingsDialogWindowTest, TheReportOptionsFollowTheSelectedTemplate) {
  // A second template, expected as the table's first row, which the check further down insists on.
  current_.Write("SpamReport.txt", "Spam at %IP%\r\n");
  // The Virus template's own section starts it with an attached copy and a limit of 100 bytes,
  // while Spam has no section and so shows the defaults.
  program_.Write("Tattlo.ini", std::string(kMachineFile) +
                                   "[VirusReport.txt]\nCopyAs=attachment\nMaxCopyBytes=100\n");
  bool answered = false;
  AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    Type(dialog, "edtFromAddress", "reporter@example.org");
    Find<QTabWidget>(dialog, "tabsSettings")->setCurrentIndex(1);
    auto* table = Find<QTableWidget>(dialog, "tblSubjects");
    auto* copy = Find<QComboBox>(dialog, "cboCopyAs");
    auto* max_bytes = Find<QLineEdit>(dialog, "edtMaxCopyBytes");
    auto* receipt = Find<QCheckBox>(dialog, "chkReadReceipt");
    auto* mask = Find<QCheckBox>(dialog, "chkMaskOwn");
    auto* format = Find<QComboBox>(dialog, "cboReportFormat");
    // Without both rows in this order, the indices below would land on the wrong template. The
    // dialog is cancelled instead, so that Open still returns.
    const bool both = table->rowCount() == 2 && table->item(0, 0)->text() == "SpamReport.txt";
    EXPECT_TRUE(both) << table->rowCount();
    if (!both) {
      QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
      return;
    }
    // Spam has no section of its own: every choice is at its first entry, the largest copy is 0,
    // and "headers only" stays greyed out while the format is plain.
    EXPECT_EQ(table->currentRow(), 0);
    EXPECT_EQ(copy->currentIndex(), 0);
    EXPECT_EQ(format->currentIndex(), 0);
    EXPECT_EQ(max_bytes->text(), "0");
    EXPECT_FALSE(Find<QCheckBox>(dialog, "chkArfHeadersOnly")->isEnabled());
    // Format index 1 is ARF, and the saved Spam options read back as kArf with the feedback type
    // kAbuse.
    format->setCurrentIndex(1);
    // ARF carries the message its own way; only "headers only" is its choice.
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>(dialog, "chkArfHeadersOnly")->isEnabled());
    EXPECT_TRUE(receipt->isChecked());
    // Set in code although ARF greys the combo out, and still stored: index 2 reads back as an
    // attachment of type text. Index 1, Virus's starting choice, reads back as an RFC 822
    // attachment.
    copy->setCurrentIndex(2);
    receipt->setChecked(false);
    // Moving the current row to Virus shows that template's options. The choices just made stay
    // with Spam, as the switch back below shows.
    table->setCurrentCell(1, 1);
    // The Virus template's own options, from its section.
    EXPECT_EQ(copy->currentIndex(), 1);
    EXPECT_EQ(max_bytes->text(), "100");
    EXPECT_TRUE(receipt->isChecked());
    mask->setChecked(true);
    // Typed for Virus only; it reads back as 4096 for Virus, and Spam keeps its 0.
    max_bytes->setText("4096");
    table->setCurrentCell(0, 1);
    EXPECT_EQ(copy->currentIndex(), 2);
    EXPECT_EQ(format->currentIndex(), 1);
    EXPECT_FALSE(receipt->isChecked());
    EXPECT_FALSE(mask->isChecked());
    Shot(dialog, "settings-reports-options");
    QTest::mouseClick(Find<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
    // A refused OK leaves the dialog open, and it is cancelled then, so Open returns and the
    // expectations that follow report what went wrong.
    EXPECT_FALSE(dialog->isVisible()) << "OK was refused";
    if (dialog->isVisible())
      QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  });
  Open();
  ASSERT_TRUE(answered);

  const ProfileFile file = ProfileFile::Load(program_.File("Tattlo.ini"));
  const std::string spam = "SpamReport.txt";
  const std::string virus = "VirusReport.txt";
  EXPECT_EQ(ReadReportOptions(file, spam).format, ReportFormat::kArf);
  EXPECT_EQ(ReadReportOptions(file, spam).feedback_type, FeedbackType::kAbuse);
  // Virus keeps the plain format it started with, because only Spam's format was changed.
  EXPECT_EQ(ReadReportOptions(file, virus).format, ReportFormat::kPlain);
  EXPECT_EQ(ReadReportOptions(file, spam).copy_as, CopyForm::kAttachment);
  EXPECT_EQ(ReadReportOptions(file, spam).copy_attachment_type, CopyAttachmentType::kText);
  EXPECT_FALSE(ReadReportOptions(file, spam).request_read_receipt);
  EXPECT_FALSE(ReadReportOptions(file, spam).mask_own_addresses);
  EXPECT_EQ(ReadReportOptions(file, virus).copy_as, CopyForm::kAttachment);
  EXPECT_EQ(ReadReportOptions(file, virus).copy_attachment_type, CopyAttachmentType::kRfc822);
  EXPECT_EQ(ReadReportOptions(file, virus).max_copy_bytes, 4096u);
  EXPECT_TRUE(ReadReportOptions(file, virus).request_read_receipt);
  EXPECT_TRUE(ReadReportOptions(file, virus).mask_own_addresses);
}

// Masking hides the sender address in the copy, but the report itself comes from it: the
// dialog says so beside the masking choice and offers to leave out the read-receipt request,
// which names the address too.
TEST_F(SettingsDialogWindowTest, MaskingSaysTheReportStillNamesTheSender) {
  bool answered = false;
  AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    Type(dialog, "edtFromAddress", "reporter@example.org");
    Find<QTabWidget>(dialog, "tabsSettings")->setCurrentIndex(1);
    auto* mask = Find<QCheckBox>(dialog, "chkMaskOwn");
    auto* receipt = Find<QCheckBox>(dialog, "chkReadReceipt");
    auto* note = Find<QLabel>(dialog, "lblMaskSenderNote");
    auto* no_receipt = Find<QPushButton>(dialog, "btnNoReadReceipt");
    ASSERT_TRUE(mask && receipt && note && no_receipt);
    // Both are hidden while masking is off.
    EXPECT_FALSE(note->isVisible());
    EXPECT_FALSE(no_receipt->isVisible());
    mask->setChecked(true);
    EXPECT_TRUE(note->isVisible());
    // The note names the sender address now in the field, and the header that the read-receipt
    // request would carry.
    EXPECT_TRUE(note->text().contains("reporter@example.org"));
    EXPECT_TRUE(note->text().contains("Disposition-Notification-To"));
    EXPECT_TRUE(no_receipt->isVisible());
    // The button unticks the read receipt and hides itself. The note stays, but it no longer
    // speaks of the header.
    QTest::mouseClick(no_receipt, Qt::LeftButton);
    EXPECT_FALSE(receipt->isChecked());
    EXPECT_FALSE(no_receipt->isVisible());
    EXPECT_TRUE(note->isVisible());
    EXPECT_FALSE(note->text().contains("Disposition-Notification-To"));
    // Another sender address is named at once.
    Type(dialog, "edtFromAddress", "me@home.example");
    EXPECT_TRUE(note->text().contains("me@home.example"));
    QTest::mouseClick(Find<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible()) << "OK was refused";
    if (dialog->isVisible())
      QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  });
  Open();
  ASSERT_TRUE(answered);
  const ProfileFile file = ProfileFile::Load(program_.File("Tattlo.ini"));
  // The choices were made with Virus selected, the only template here, so they are saved in its
  // options.
  EXPECT_TRUE(ReadReportOptions(file, "VirusReport.txt").mask_own_addresses);
  EXPECT_FALSE(ReadReportOptions(file, "VirusReport.txt").request_read_receipt);
}

TEST_F(SettingsDialogWindowTest, ABadPortBlocksOkAndCancelChangesNothing) {
  bool answered = false;
  AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    // 70000 is above the highest port, 65535.
    Type(dialog, "edtPort", "70000");
    Type(dialog, "edtFromAddress", "reporter@example.org");
    // An empty whois host is a second fault, on another page than the port.
    Type(dialog, "edtWhoisHost", "");
    auto* tabs = Find<QTabWidget>(dialog, "tabsSettings");
    // The Lookups page is shown before OK, so the jump back to the Mail page can be seen.
    tabs->setCurrentIndex(2);
    QTest::mouseClick(Find<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
    // The page of the first complaint is shown.
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Every complaint is shown at once, also on the page that is not showing.
    EXPECT_FALSE(Find<QLabel>(dialog, "errWhoisHost")->isHidden());
    EXPECT_TRUE(dialog->isVisible());
    auto* error = Find<QLabel>(dialog, "errPort");
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), "A port is a number from 1 to 65535.");
    Shot(dialog, "settings-bad-port");
    QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  });
  Open();
  ASSERT_TRUE(answered);
  // Cancel after a refused OK leaves the file byte for byte as SetUp wrote it.
  EXPECT_EQ(testing::ReadFile(program_.File("Tattlo.ini")), kMachineFile);
  // The machine file sets no port, and the window's settings still hold 25.
  EXPECT_EQ(window_->Form().Config().Mail.Port, 25);
}

TEST_F(SettingsDialogWindowTest, FirstStartSaysWhatIsMissing) {
  bool answered = false;
  AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    auto* intro = Find<QLabel>(dialog, "lblIntro");
    EXPECT_FALSE(intro->isHidden());
    EXPECT_EQ(intro->text().toStdString(), kTextFirstStart);
    Shot(dialog, "settings-first-start");
    QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  });
  // The machine file names no sender address, so the dialog is offered and answered by the handler
  // queued above.
  window_->OfferFirstStartSettings();
  EXPECT_TRUE(answered);
  // With a sender address the program starts without the dialog.
  program_.Write("Tattlo.ini", "[MailOptions]\nDefaultFromEMailAddress=me@home.example\n");
  // Settings are reloaded from the rewritten file before the window is asked again.
  window_->Form().Config().LoadSettings();
  window_->OfferFirstStartSettings();
  // No modal widget means no dialog was opened, so the answer queue is not touched.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The first start puts the focus where typing begins, and a complaint goes as soon as its
// field is mended, before the next OK.
TEST_F(SettingsDialogWindowTest, FirstStartFocusesTheFirstEmptyFieldAndComplaintsGoWhenMended) {
  // Each case gives a machine file and the object name of the field that should take the focus. An
  // empty file leaves the name field filled, so the address comes first; a name key set empty
  // leaves the name empty, and the name comes before the address.
  struct Case {
    std::string label, machine_file;
    const char* focus;
  };
  const std::vector<Case> cases = {
      {"the usual start", "", "edtFromAddress"},
      {"a name emptied by hand", "[MailOptions]\nDefaultFromName=\n", "edtFromName"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The same window is used for both cases, so each case rewrites the file and reloads the
    // settings.
    program_.Write("Tattlo.ini", c.machine_file);
    window_->Form().Config().LoadSettings();
    bool answered = false;
    AnswerNextDialog([&](QWidget* dialog) {
      answered = true;
      // The focus widget is only inside the dialog once the dialog is the active window.
      ASSERT_TRUE(QTest::qWaitForWindowActive(dialog->windowHandle()));
      // On a busy machine the offscreen platform may hand the activation back and forth
      // between the report window and the dialog before it settles: wait for it.
      QWidget* expected = Find<QWidget>(dialog, c.focus);
      // The failure message names whichever widget holds the focus instead, or says there is none.
      EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == expected; }, 2000))
          << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                          : std::string("no widget"));
      auto* address = Find<QLineEdit>(dialog, "edtFromAddress");
      auto* port = Find<QLineEdit>(dialog, "edtPort");
      // With the address still empty, OK finds two faults: the address and the port. The address
      // comes first and takes the focus.
      port->setText("x");
      QTest::mouseClick(Find<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
      auto* address_error = Find<QLabel>(dialog, "errFromAddress");
      EXPECT_FALSE(address_error->isHidden());
      // The first complaint's field takes the focus.
      EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == address; }, 2000));
      // Typing checks again at once: the complaint changes to the new reason while the field is
      // still wrong.
      QTest::keyClicks(address, "me");
      EXPECT_EQ(address_error->text(), "\"me\" is not an e-mail address.");
      // Once the address is complete its complaint is gone, while the port keeps its own.
      QTest::keyClicks(address, "@home.example");
      EXPECT_TRUE(address_error->isHidden());
      EXPECT_FALSE(Find<QLabel>(dialog, "errPort")->isHidden());
      // Selecting all first makes the typed 25 replace the "x" instead of adding to it.
      port->selectAll();
      QTest::keyClicks(port, "25");
      EXPECT_TRUE(Find<QLabel>(dialog, "errPort")->isHidden());
      QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
    });
    window_->OfferFirstStartSettings();
    EXPECT_TRUE(answered);
  }
}

// What Alt and a letter does on a page of the dialog: each mnemonic the page shows (its
// labels and buttons, the tabs' titles, OK and Cancel) has a letter of its own, and each
// label's letter takes the focus into its field.
TEST_F(SettingsDialogWindowTest, EveryLabelHasItsOwnMnemonicThatReachesItsField) {
  bool answered = false;
  AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog->windowHandle()));
    // Every field in use, so that no label's field is switched off.
    Find<QRadioButton>(dialog, "rbOwnClient")->setChecked(true);
    Find<QCheckBox>(dialog, "chkAuthentication")->setChecked(true);
    Find<QCheckBox>(dialog, "chkForward")->setChecked(true);
    auto* tabs = Find<QTabWidget>(dialog, "tabsSettings");
    // The test output box has no label and is left out of the check that each field has one.
    const QList<QWidget*> fields_of_no_label = {Find<QWidget>(dialog, "memTest")};
    for (int page = 0; page < tabs->count(); ++page) {
      tabs->setCurrentIndex(page);
      SCOPED_TRACE(tabs->tabText(page).toStdString());
      // Holds, for the page being checked, each Alt key with the first text that used it.
      std::map<QKeySequence, QString> taken;
      auto take = [&](const QString& text) {
        // An empty sequence means the text has no "&" mnemonic, and such text is skipped.
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (key.isEmpty()) return;
        // emplace returns false for a key that is already taken, with an iterator to the text that
        // took it first.
        const auto [at, fresh] = taken.emplace(key, text);
        EXPECT_TRUE(fresh) << key.toString().toStdString() << " is both \""
                           << at->second.toStdString() << "\" and \"" << text.toStdString() << "\"";
      };
      // The tab titles count on every page, since the tab bar is always shown.
      for (int tab = 0; tab < tabs->count(); ++tab) take(tabs->tabText(tab));
      for (auto* button : dialog->findChildren<QAbstractButton*>()) {
        // Only buttons on the page now shown count, together with those always shown, such as OK
        // and Cancel. Widgets on hidden pages are not visible to the dialog.
        if (button->isVisibleTo(dialog)) take(button->text());
      }
      QList<QWidget*> labelled;
      for (auto* label : dialog->findChildren<QLabel*>()) {
        // Only labels with a buddy are checked; their letters compete with the buttons and tabs
        // already taken.
        if (!label->isVisibleTo(dialog) || !label->buddy()) continue;
        SCOPED_TRACE(label->text().toStdString());
        take(label->text());
        labelled.append(label->buddy());
        const QKeySequence key = QKeySequence::mnemonic(label->text());
        // key[0] below assumes one key press, not a chord.
        ASSERT_EQ(key.count(), 1);
        // The focus is put on the dialog first, so that a key press that reaches no field leaves
        // it off the buddy.
        dialog->setFocus();
        // Each entry of the sequence is a key with its modifiers, Alt here, sent as a single
        // press.
        QTest::keyClick(dialog, key[0].key(), key[0].keyboardModifiers());
        QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(focus ? focus->objectName() : "none", label->buddy()->objectName());
      }
      // Every field is reached by a label of its own.
      for (QWidget* field : dialog->findChildren<QWidget*>()) {
        // A spin box's own line edit is reached through the spin box.
        if (qobject_cast<QAbstractSpinBox*>(field->parentWidget())) continue;
        // The kinds of field that need a label of their own.
        const bool is_field =
            qobject_cast<QLineEdit*>(field) || qobject_cast<QPlainTextEdit*>(field) ||
            qobject_cast<QComboBox*>(field) || qobject_cast<QTableWidget*>(field) ||
            qobject_cast<QAbstractSpinBox*>(field);
        if (is_field && field->isVisibleTo(dialog) && !fields_of_no_label.contains(field)) {
          EXPECT_TRUE(labelled.contains(field)) << field->objectName().toStdString();
        }
      }
    }
    // A tab's letter shows its page.
    tabs->setCurrentIndex(0);
    QTest::keyClick(dialog, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(tabs->currentIndex(), 2);
    QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  });
  Open();
  ASSERT_TRUE(answered);
}

TEST_F(SettingsDialogWindowTest, TheTestButtonShowsTheServersAnswerInTheDialog) {
  // The server listens on a loopback address at port 25. When it cannot start, the test is skipped
  // with the server's reason.
  testing::AiosmtpdServer server("127.14.4.1", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  bool answered = false;
  AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    // Only the host is set; the security stays as loaded, which is STARTTLS when offered.
    Type(dialog, "edtHost", "127.14.4.1");
    QTest::mouseClick(Find<QPushButton>(dialog, "btnTest"), Qt::LeftButton);
    // The output is read right after the click, so the whole test has run by the time the click
    // returns.
    const QString result = Find<QPlainTextEdit>(dialog, "memTest")->toPlainText();
    EXPECT_TRUE(result.startsWith("Connecting to 127.14.4.1.")) << result.toStdString();
    // "STARTTLS when offered", and the server offers none.
    EXPECT_TRUE(result.endsWith(
        "The server answered, but offers no STARTTLS: reports would go unencrypted."))
        << result.toStdString();
    // The button is enabled again once the test is over.
    EXPECT_TRUE(Find<QPushButton>(dialog, "btnTest")->isEnabled());
    Shot(dialog, "settings-test");
    QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  });
  Open();
  ASSERT_TRUE(answered);
  // The test neither sends a message nor writes the file.
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_EQ(testing::ReadFile(program_.File("Tattlo.ini")), kMachineFile);
}

// Set up entirely in the dialog, a report goes through a server that requires STARTTLS
// and a login on the submission port.
TEST_F(SettingsDialogWindowTest, AReportGoesOutThroughStartTlsSetUpInTheDialog) {
  // TATTLO_CLI_PATH comes from the build; without an executable there, the test is skipped.
  if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
  // Certificates for the loopback address and the given server name. A failure to make them skips
  // the test.
  testing::TestCertificates certificates({"127.14.4.2"}, "smtp.tattlo.test");
  if (!certificates.Error().empty()) GTEST_SKIP() << certificates.Error();
  // This server refuses mail without STARTTLS and a login, on the submission port.
  testing::AiosmtpdServer server(
      "127.14.4.2", 587, /*auth_required=*/true,
      {testing::AiosmtpdTls::kRequireStartTls, certificates.Good(), certificates.Key()});
  if (!server.Running()) GTEST_SKIP() << server.Error();
  AnswerNextDialog([&](QWidget* dialog) {
    Type(dialog, "edtHost", "127.14.4.2");
    Type(dialog, "edtPort", "587");
    auto* security = Find<QComboBox>(dialog, "cboSecurity");
    security->setCurrentIndex(security->findData("starttls"));
    // The CA file is chosen in a file dialog.
    AnswerNextDialog([&](QWidget* chooser) {
      auto* files = qobject_cast<QFileDialog*>(chooser);
      ASSERT_NE(files, nullptr);
      // Typed as a person would: selectFile() leaves the name field alone while it has the
      // focus, which the dialog gives it at a moment that depends on the machine's load.
      auto* name = files->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString(certificates.Authority()));
      // accept() is called directly, so the file dialog takes the typed name as a person pressing
      // Open would.
      QMetaObject::invokeMethod(files, "accept", Qt::DirectConnection);
      // A dialog still open means the name was refused. It is rejected so that Browse returns.
      if (files->isVisible()) {
        ADD_FAILURE() << "the file dialog did not take the file";
        files->reject();
      }
    });
    QTest::mouseClick(Find<QPushButton>(dialog, "btnBrowseCAFile"), Qt::LeftButton);
    EXPECT_EQ(Find<QLineEdit>(dialog, "edtCAFile")->text().toStdString(), certificates.Authority());
    Find<QCheckBox>(dialog, "chkAuthentication")->setChecked(true);
    Type(dialog, "edtLogin", "reporter");
    Type(dialog, "edtPassword", "secret");
    Type(dialog, "edtFromAddress", "reporter@example.org");
    // Emptying the machine file's CC leaves the address given to the command line as the only
    // recipient.
    Type(dialog, "edtCC", "");
    QTest::mouseClick(Find<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
  });
  Open();
  // What the dialog wrote is what every sender reads: tattlo-cli sends from the same file.
  const auto result =
      testing::RunCli({"--app-dir", program_.Path(), "mail", "--to", "abuse@one.example", "-"},
                      "Report.\n", program_.Path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The command line reports the TLS handshake on standard error.
  EXPECT_NE(result.err.find("TLS established (TLS 1.3, "), std::string::npos) << result.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].user, "reporter");
  EXPECT_EQ(messages[0].rcpt_to, std::vector<std::string>{"abuse@one.example"});
}

// The Reports page says whose its choices are and what a largest copy of 0 means; the Mail
// page keeps the user's other addresses.
TEST_F(SettingsDialogWindowTest, TheReportsPageNamesItsTemplateAndOwnAddressesAreKept) {
  // With two templates, the label is checked for each row in turn.
  current_.Write("SpamReport.txt", "Spam at %IP%\r\n");
  bool answered = false;
  AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    auto* table = Find<QTableWidget>(dialog, "tblSubjects");
    auto* names = Find<QLabel>(dialog, "lblTemplateOptions");
    for (int row = 0; row < table->rowCount(); ++row) {
      table->setCurrentCell(row, 1);
      EXPECT_EQ(names->text(), "The choices below belong to the template selected in Subjects: " +
                                   table->item(row, 0)->text());
    }
    EXPECT_EQ(Find<QLabel>(dialog, "lblMaxCopyNote")->text(),
              "0: no limit, the whole message goes");
    Type(dialog, "edtFromAddress", "me@home.example");
    // Separated by a semicolon with extra blanks. They are stored joined by comma and space, with
    // their case as typed.
    Type(dialog, "edtOwnAddresses", "me@work.example;  Me@Old.example");
    QTest::mouseClick(Find<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
  });
  Open();
  ASSERT_TRUE(answered);
  const ProfileFile file = ProfileFile::Load(program_.File("Tattlo.ini"));
  EXPECT_EQ(file.ReadString("MailOptions", "OwnAddresses", ""), "me@work.example, Me@Old.example");
  // The masking reads them back.
  EXPECT_EQ(window_->Form().Config().Report.own_addresses,
            (Lines{"me@work.example", "Me@Old.example"}));
}

// With no own servers set, the dialog names those of the message open now and takes them.
TEST_F(SettingsDialogWindowTest, TheOwnServersOfTheMessageOpenNowAreOffered) {
  // The only Received line names the server that took the message, by mx.example.net.
  window_->SetMessageText(
      "Received: from relay.bad.example (relay.bad.example [185.234.72.91])\n"
      "\tby mx.example.net with ESMTP id 1; Tue, 8 Dec 2026 09:14:01 +0100\n"
      "Subject: offer\n\nBuy now.\n");
  bool answered = false;
  AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    Find<QTabWidget>(dialog, "tabsSettings")->setCurrentIndex(2);  // Lookups
    auto* note = Find<QLabel>(dialog, "lblOwnServersNote");
    auto* use = Find<QPushButton>(dialog, "btnUseOfferedServers");
    // The note names the receiving host and its domain.
    EXPECT_EQ(note->text(), QString::fromUtf8("Your mail servers: mx.example.net, example.net "
                                              "\u2014 from the message open now"));
    EXPECT_TRUE(use->isVisibleTo(dialog));
    QTest::mouseClick(use, Qt::LeftButton);
    // Use fills the list with the host, the domain, and the domain with a leading dot.
    EXPECT_EQ(Find<QPlainTextEdit>(dialog, "memOwnServers")->toPlainText(),
              "mx.example.net\nexample.net\n.example.net");
    // A list is set now: nothing more to offer.
    EXPECT_FALSE(use->isVisibleTo(dialog));
    // A sender address, so OK is not refused for its absence.
    Type(dialog, "edtFromAddress", "me@home.example");
    QTest::mouseClick(Find<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
  });
  Open();
  ASSERT_TRUE(answered);
  // The list is stored joined by commas.
  EXPECT_EQ(window_->Form().Config().PopMailHostList, "mx.example.net,example.net,.example.net");

  // Emptied again, with a message that names no server: what an empty list means.
  window_->SetMessageText("Subject: no trace\n\nbody\n");
  answered = false;
  AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    Find<QTabWidget>(dialog, "tabsSettings")->setCurrentIndex(2);
    // Clearing the list updates the note at once. The message names no server, so nothing is
    // offered.
    Find<QPlainTextEdit>(dialog, "memOwnServers")->clear();
    EXPECT_TRUE(Find<QLabel>(dialog, "lblOwnServersNote")->text().startsWith("None named: "));
    EXPECT_FALSE(Find<QPushButton>(dialog, "btnUseOfferedServers")->isVisibleTo(dialog));
    QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  });
  Open();
  ASSERT_TRUE(answered);
}

}  // namespace
}  // namespace tattlo

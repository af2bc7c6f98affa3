// Pictures of the windows as a user sees them, for the README: a pasted message with its
// addresses found, the investigation window with a whois tab and a trace tab, and the
// settings dialog. Runs only when TATTLO_SCREENSHOT_DIR names the folder to write to
// (scripts/screenshots); on a screen scaled to 200 % the names end in "-200".
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "history/report_history.h"
#include "history/statistics_window.h"
#include "mail/mailbox_folders.h"
#include "support/desktop_fixture.h"

namespace tattlo {
namespace {

using testing::Find;
using testing::ReadFile;

// Each test writes pictures only when TATTLO_SCREENSHOT_DIR is set, and skips itself otherwise.
class Screenshots : public testing::DesktopFixture {
 protected:
  // Saves `name`.png, or `name`-200.png on a screen scaled to 200 %.
  static void Save(QWidget* window, const std::string& name) {
    QTest::qWait(300);  // let the window paint fully
    // Rounding keeps a ratio such as 1.9999 from giving 199. A ratio of 2.0 gives 200 and the name
    // "report-window-200.png", and 1.0 adds no suffix.
    const int percent = static_cast<int>(std::lround(window->devicePixelRatioF() * 100));
    // getenv is not null here, because every test skips before it calls Save.
    const std::string path = std::string(std::getenv("TATTLO_SCREENSHOT_DIR")) + "/" + name +
                             (percent == 100 ? "" : "-" + std::to_string(percent)) + ".png";
    // grab() renders the widget itself, so no screen capture or compositor is involved.
    EXPECT_TRUE(window->grab().save(QString::fromStdString(path))) << path;
  }
};

TEST_F(Screenshots, BothWindows) {
  // The same guard opens every test in this suite.
  if (!std::getenv("TATTLO_SCREENSHOT_DIR")) GTEST_SKIP() << "TATTLO_SCREENSHOT_DIR is not set";
  current_.Write("VirusReport.txt", ReadFile(std::string(TATTLO_DATA_DIR) + "/VirusReport.txt"));
  current_.Write("SpamReport.txt", ReadFile(std::string(TATTLO_DATA_DIR) + "/SpamReport.txt"));
  StartDesktop(31);
  // Without registries_ the test ends quietly, with no picture taken.
  if (!registries_) return;
  // The RIPE registry answers the query "-r " plus kRelay with a saved abuse-mailbox reply. The
  // window's lookup then finds an address to show.
  registries_->ripe.Answer(std::string("-r ") + kRelay,
                           testing::WhoisFixture("ripe-abuse-mailbox.txt"));
  window_->SetMessageText(Fixture("relay/isp-chain.eml"));
  // The message is pasted first and the addresses are searched for before the picture, so it shows
  // the found complaint addresses.
  Trigger(window_.get(), "Findcomplaintemails1");
  Save(window_.get(), "report-window");

  host_->Show(kRelay);
  InvestigationWindow* investigation_window = host_->Current();
  ASSERT_NE(investigation_window, nullptr);
  Trigger(investigation_window, "btnMagicWhois");
  investigation_window->SetUrl("127.0.0.1");
  // The trace only runs for root. As any other user, the trace tab is saved without a trace.
  if (geteuid() == 0) Trigger(investigation_window, "btnTraceRoute");
  Save(investigation_window, "investigation-trace");
  // The whois tab is brought to the front afterwards, so both tabs come from one investigation
  // window.
  Find<QTabWidget>(investigation_window, "PageControl1")->setCurrentIndex(0);
  Save(investigation_window, "investigation-whois");
}

// The settings dialog as the first start opens it, the mail page filled in, and a refused
// OK with its complaint.
TEST_F(Screenshots, SettingsDialog) {
  if (!std::getenv("TATTLO_SCREENSHOT_DIR")) GTEST_SKIP() << "TATTLO_SCREENSHOT_DIR is not set";
  current_.Write("VirusReport.txt", ReadFile(std::string(TATTLO_DATA_DIR) + "/VirusReport.txt"));
  current_.Write("SpamReport.txt", ReadFile(std::string(TATTLO_DATA_DIR) + "/SpamReport.txt"));
  StartDesktop(32);
  if (!registries_) return;
  bool answered = false;
  // The handler is set before the dialog opens, because OfferFirstStartSettings blocks until the
  // dialog closes.
  testing::AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    Save(dialog, "settings-first-start");
    Find<QLineEdit>(dialog, "edtFromAddress")->setText("reporter@example.org");
    Find<QLineEdit>(dialog, "edtHost")->setText("smtp.provider.example");
    // Port 0 is the value OK refuses, which puts a complaint under the field for the second
    // picture.
    Find<QLineEdit>(dialog, "edtPort")->setText("0");
    QTest::mouseClick(Find<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
    // The dialog is still open after the refused OK, so this picture shows the complaint.
    Save(dialog, "settings-dialog");
    // Cancel closes the dialog, which lets OfferFirstStartSettings return so answered can be
    // checked.
    QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  });
  window_->OfferFirstStartSettings();
  EXPECT_TRUE(answered);
}

TEST_F(Screenshots, ReportWindowMenus) {
  if (!std::getenv("TATTLO_SCREENSHOT_DIR")) GTEST_SKIP() << "TATTLO_SCREENSHOT_DIR is not set";
  current_.Write("VirusReport.txt", ReadFile(std::string(TATTLO_DATA_DIR) + "/VirusReport.txt"));
  StartDesktop(33);
  if (!registries_) return;
  // Each menu as it drops down under its title, with its commands and keys.
  for (const char* name : {"File1", "Mail1"}) {
    auto* menu = Find<QMenu>(window_.get(), name);
    // Making the menu's action active in the bar drops the menu down under its title. The wait
    // that follows lasts until it is visible.
    window_->menuBar()->setActiveAction(menu->menuAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
    // The first letter picks the name: "File1" gives report-menu-file, and "Mail1" gives
    // report-menu-mail.
    Save(menu, std::string("report-menu-") + (name[0] == 'F' ? "file" : "mail"));
    // It is hidden before the next title is opened, so only one menu is open at a time.
    menu->hide();
  }
}

// Mail > "Report a mailbox..." on a saved Gmail account, its Junk folder chosen.
TEST_F(Screenshots, MailboxDialog) {
  if (!std::getenv("TATTLO_SCREENSHOT_DIR")) GTEST_SKIP() << "TATTLO_SCREENSHOT_DIR is not set";
  current_.Write("VirusReport.txt", ReadFile(std::string(TATTLO_DATA_DIR) + "/VirusReport.txt"));
  StartDesktop(36,
               "[Mailbox1]\nKind=imap\nName=Gmail\nHost=imap.gmail.com\nPort=993\n"
               "Security=tls\nUser=reporter@gmail.com\n");
  if (!registries_) return;
  // The folder list is fixed instead of fetched from the server, so the picture always shows the
  // same six folders.
  window_->ListFolders = [](const MailboxAccount&) {
    return std::vector<MailboxFolder>{{"INBOX", '/', {}, 1284, true},
                                      {"[Gmail]", '/', {}, {}, false},
                                      {"[Gmail]/All Mail", '/', {"\\All"}, 5120, true},
                                      {"[Gmail]/Sent Mail", '/', {"\\Sent"}, 312, true},
                                      {"[Gmail]/Spam", '/', {"\\Junk"}, 47, true},
                                      {"[Gmail]/Trash", '/', {"\\Trash"}, 9, true}};
  };
  bool answered = false;
  testing::AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    QTest::qWait(200);  // the first mailbox is chosen once the dialog shows
    Save(dialog, "report-mailbox");
    static_cast<QDialog*>(dialog)->reject();
  });
  Trigger(window_.get(), "Reportmailbox1");
  EXPECT_TRUE(answered);
}

// The statistics window over six weeks of reports of a few networks.
TEST_F(Screenshots, StatisticsWindow) {
  if (!std::getenv("TATTLO_SCREENSHOT_DIR")) GTEST_SKIP() << "TATTLO_SCREENSHOT_DIR is not set";
  StartDesktop(35);
  if (!registries_) return;
  // The entries are placed relative to the present time, so the six weeks always fall inside the
  // window's ranges.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  ReportHistory history(*contact_cache_, ContactCache::DefaultClock());
  const struct {
    const char* relay;
    const char* registry;
    const char* recipients;
  } networks[] = {
      {"91.215.85.77", "RIPE", "abuse@bulk.example"},
      {"185.234.219.12", "RIPE", "abuse@hosting.example, noc@hosting.example"},
      {"45.95.147.200", "RIPE", "abuse@vps.example"},
      {"103.152.118.31", "APNIC", "abuse@apnic-isp.example"},
      {"198.51.100.23", "ARIN", "abuse@cloud.example"},
      {"177.54.144.9", "LACNIC", "abuse@provedor.example"},
  };
  const char* failures[] = {"550 5.7.1 Relaying denied", "421 4.7.0 Try again later"};
  // A fixed seed and a 32-bit linear congruential step give the same 420 entries on every run.
  // Overflow simply wraps modulo 2^32.
  std::uint32_t random = 12345;
  for (int i = 0; i < 420; ++i) {
    random = random * 1103515245 + 12345;
    const auto& network = networks[(random >> 8) % 6 < 3 ? (random >> 8) % 3 : (random >> 8) % 6];
    HistoryEntry entry;
    // Each entry is from 0 up to 3628799 seconds (42 days) in the past.
    entry.sent_at = now - static_cast<std::int64_t>((random >> 4) % (42 * 86400));
    entry.relay = network.relay;
    entry.registry = network.registry;
    entry.recipients = network.recipients;
    entry.template_name = "SpamReport.txt";
    entry.format = "plain report";
    entry.subject = std::string("Spam report: ") + network.relay;
    // About one entry in twelve fails, and different bits of the same number pick which failure
    // reply it carries.
    const bool failed = (random >> 16) % 12 == 0;
    entry.outcome = failed ? HistoryOutcome::kFailed : HistoryOutcome::kAccepted;
    entry.reply = failed ? failures[(random >> 20) % 2] : "250 2.0.0 Ok: queued";
    history.Record(entry);
  }
  Trigger(window_.get(), "Statistics1");
  StatisticsWindow* statistics = window_->Statistics();
  ASSERT_NE(statistics, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(statistics));
  // The picture waits until the statistics exist and neither counting nor fetching is still
  // running.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return statistics->Form().Statistics() && !statistics->Form().Counting() &&
           !statistics->Form().Fetching();
  }));
  Save(statistics, "statistics-window");
}

}  // namespace
}  // namespace tattlo

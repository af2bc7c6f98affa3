// The investigation window driven by its object names: one tab per command, the paste and
// delete commands, closing and reopening, and closing while a whois answer is awaited.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTreeWidget>

#include "investigate/investigation.h"
#include "net/whois_client.h"
#include "support/desktop_fixture.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::Find;

class InvestigationWindowTest : public testing::DesktopFixture {
 protected:
  // Shows the investigation window as the Trovela command does, for `address`.
  TfrmTrovelaMain* Open(const std::string& address) {
    host_->Show(address);
    TfrmTrovelaMain* trovela = host_->Current();
    EXPECT_NE(trovela, nullptr);
    return trovela;
  }
  static QTabWidget* Tabs(TfrmTrovelaMain* trovela) {
    return Find<QTabWidget>(trovela, "PageControl1");
  }
  static QString TabText(TfrmTrovelaMain* trovela, int index) {
    auto* edit = qobject_cast<QPlainTextEdit*>(Tabs(trovela)->widget(index));
    return edit ? edit->toPlainText() : QString("<no text tab>");
  }
  std::string Recipients() {
    return Find<QComboBox>(window_.get(), "edtEMail")->currentText().toStdString();
  }
};

TEST_F(InvestigationWindowTest, EachCommandAddsItsTabAlsoWhenItFails) {
  StartDesktop(21);
  if (!registries_) return;
  registries_->ripe.Answer(std::string("-x ") + kRelay, "inetnum: x\r\nnetname: BULK\r\n");
  registries_->arin.Answer(std::string("+ ") + kRelay, "NetRange: 203.0.113.0\r\n");
  registries_->abuse.Answer("-h bulk.example", "bulk.example abuse@bulk.example (default)\n");
  TfrmTrovelaMain* trovela = Open(kRelay);
  ASSERT_NE(trovela, nullptr);
  auto* whois_host = Find<QComboBox>(trovela, "cboWhois");
  EXPECT_EQ(whois_host->currentText().toStdString(), registries_->arin.Address());
  EXPECT_EQ(whois_host->count(), 3);  // the list file's lines, the empty one too

  Trigger(trovela, "btnMagicWhois");
  EXPECT_EQ(Tabs(trovela)->tabText(0), "whois");
  EXPECT_EQ(TabText(trovela, 0), "abuse-mailbox: abuse@bulk.example\n");
  EXPECT_EQ(trovela->StatusText(), "Disconnected");

  // WhoIs: the flag of edtArgs, a blank and the address; CR LF shown as one line break.
  whois_host->setCurrentText(QString::fromStdString(registries_->ripe.Address()));
  Find<QLineEdit>(trovela, "edtArgs")->setText("-x");
  Trigger(trovela, "btnWhois");
  EXPECT_EQ(TabText(trovela, 1), "inetnum: x\nnetname: BULK\n");

  // IP Block: "+" for a server that is not the RIPE one.
  whois_host->setCurrentText(QString::fromStdString(registries_->arin.Address()));
  Trigger(trovela, "btnIPBlock");
  EXPECT_EQ(Tabs(trovela)->tabText(2), "IP Block");
  EXPECT_EQ(TabText(trovela, 2), "NetRange: 203.0.113.0\n");

  Find<QLineEdit>(trovela, "edUrl")->setText("  bulk.example ");
  Trigger(trovela, "btnAbuse");
  EXPECT_EQ(Tabs(trovela)->tabText(3), "Abuse");
  EXPECT_EQ(TabText(trovela, 3), "bulk.example abuse@bulk.example (default)\n");
  EXPECT_EQ(Tabs(trovela)->currentIndex(), 3);

  // A refused connection: the general error handler shows it, the tab stays empty and the
  // status line keeps its "Searching" text.
  whois_host->setCurrentText("127.9.21.99");
  Find<QLineEdit>(trovela, "edUrl")->setText(kRelay);
  QString box_text;
  AnswerNextDialog([&box_text](QWidget* dialog) {
    box_text = static_cast<QMessageBox*>(dialog)->text();
    static_cast<QMessageBox*>(dialog)->accept();
  });
  Trigger(trovela, "btnWhois");
  EXPECT_FALSE(box_text.isEmpty());
  EXPECT_EQ(Tabs(trovela)->count(), 5);
  EXPECT_EQ(TabText(trovela, 4), "");
  EXPECT_EQ(trovela->StatusText(), "Searching 127.9.21.99...");

  EXPECT_EQ(
      registries_->Questions(),
      (std::vector<std::string>{std::string("arin: ") + kRelay, std::string("ripe: ") + kRelay,
                                std::string("ripe: -x ") + kRelay, std::string("arin: + ") + kRelay,
                                "abuse: -h bulk.example"}));

  // Delete tab removes the active tab; with no tabs left it does nothing.
  for (int left = 4; left >= 0; --left) {
    Trigger(trovela, "Deletetab1");
    EXPECT_EQ(Tabs(trovela)->count(), left);
  }
  Trigger(trovela, "Deletetab1");
  EXPECT_EQ(Tabs(trovela)->count(), 0);
}

TEST_F(InvestigationWindowTest, PasteEmailAppendsOrReplacesTheRecipients) {
  StartDesktop(22);
  if (!registries_) return;
  TfrmTrovelaMain* trovela = Open("");
  ASSERT_NE(trovela, nullptr);
  QClipboard* clipboard = QApplication::clipboard();

  struct Step {
    const char* command;
    const char* clipboard;  // null: the clipboard holds no text
    const char* expected;
  };
  const Step steps[] = {
      {"Pasteemail1", "  abuse@a.example \n", "abuse@a.example"},
      {"Pasteemail1", "noc@b.example", "abuse@a.example,noc@b.example"},
      {"Pasteemail1", "x@c.example\ny@c.example",
       "abuse@a.example,noc@b.example,x@c.example\ny@c.example"},
      {"Pasteemailhard1", "only@d.example", "only@d.example"},
      {"Pasteemail1", nullptr, "only@d.example"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.expected);
    if (step.clipboard) {
      clipboard->setText(step.clipboard);
    } else {
      clipboard->clear();
    }
    Trigger(trovela, step.command);
    EXPECT_EQ(Recipients(), step.expected);
  }
}

TEST_F(InvestigationWindowTest, ClosingDestroysTheWindowAndTheNextUseStartsAfresh) {
  StartDesktop(23);
  if (!registries_) return;
  TfrmTrovelaMain* trovela = Open(kRelay);
  ASSERT_NE(trovela, nullptr);
  Trigger(trovela, "btnMagicWhois");
  Trigger(trovela, "btnIPBlock");
  ASSERT_EQ(Tabs(trovela)->count(), 2);
  const std::string used_host = trovela->Form().Investigator().Whois().Host;
  EXPECT_FALSE(used_host.empty());

  QPointer<TfrmTrovelaMain> closed(trovela);
  Trigger(trovela, "Close1");
  EXPECT_EQ(host_->Current(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed.isNull());

  TfrmTrovelaMain* fresh = Open(kRelay);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(host_->Created(), 2);
  EXPECT_EQ(Tabs(fresh)->count(), 0);
  EXPECT_NE(fresh->Form().Investigator().Whois().Host, used_host);
  EXPECT_EQ(Find<QComboBox>(fresh, "cboWhois")->count(), 3);
}

// The whois answer is held back for two seconds: the windows stay live meanwhile, and the
// user closes the investigation window during the wait.
TEST_F(InvestigationWindowTest, ClosingDuringAWhoisWaitIsSafe) {
  StartDesktop(24);
  if (!registries_) return;
  registries_->arin.Delay(kRelay, 2000);
  TfrmTrovelaMain* trovela = Open(kRelay);
  ASSERT_NE(trovela, nullptr);
  QPointer<TfrmTrovelaMain> watched(trovela);

  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(100);
  bool closed_during_wait = false;
  QTimer::singleShot(500, [&] {
    trovela->close();
    closed_during_wait =
        !watched.isNull() && !watched->isVisible() && !host_->Current() && watched->Form().Busy();
  });
  Trigger(trovela, "btnMagicWhois");  // returns after the answer came
  ticker.stop();

  EXPECT_GE(ticks, 3);  // the pump ran the timer during the wait
  EXPECT_TRUE(closed_during_wait);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());

  // A find in the report window that waits while the user closes the investigation window
  // it runs in still ends with its addresses.
  window_->SetMessageText(Fixture("relay/isp-chain.eml"));
  registries_->arin.Delay(kRelay, 0);
  registries_->ripe.Delay(kRelay, 1000);
  TfrmTrovelaMain* second = Open(kRelay);
  ASSERT_NE(second, nullptr);
  QPointer<TfrmTrovelaMain> watched_second(second);
  QTimer::singleShot(300, [second] { second->close(); });
  Trigger(window_.get(), "Findcomplaintemails1");
  EXPECT_EQ(Recipients(), "abuse@bulk.example");
  QTest::qWait(200);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched_second.isNull());
}

TEST_F(InvestigationWindowTest, ATabDeletedDuringItsWaitIsNotWritten) {
  StartDesktop(26);
  if (!registries_) return;
  registries_->arin.Delay(kRelay, 1000);
  TfrmTrovelaMain* trovela = Open(kRelay);
  ASSERT_NE(trovela, nullptr);
  Trigger(trovela, "btnIPBlock");  // an earlier tab that must keep its text
  const QString kept = TabText(trovela, 0);
  QTimer::singleShot(300, [trovela] {
    EXPECT_EQ(Tabs(trovela)->count(), 2);
    Trigger(trovela, "Deletetab1");  // the magic whois tab, active and waiting
  });
  Trigger(trovela, "btnMagicWhois");
  ASSERT_EQ(Tabs(trovela)->count(), 1);
  EXPECT_EQ(TabText(trovela, 0), kept);
  EXPECT_EQ(trovela->StatusText(), "Disconnected");
}

// Trace route over loopback needs a raw ICMP socket (root or cap_net_raw).
TEST_F(InvestigationWindowTest, TraceTabShowsOneRowPerHop) {
  StartDesktop(25);
  if (!registries_) return;
  if (geteuid() != 0) GTEST_SKIP() << "a raw ICMP socket needs root";
  TfrmTrovelaMain* trovela = Open("127.0.0.1");
  ASSERT_NE(trovela, nullptr);
  Trigger(trovela, "btnTraceRoute");
  ASSERT_EQ(Tabs(trovela)->count(), 1);
  EXPECT_EQ(Tabs(trovela)->tabText(0), "TraceRoute");
  auto* table = qobject_cast<QTreeWidget*>(Tabs(trovela)->widget(0));
  ASSERT_NE(table, nullptr);
  QTreeWidgetItem* header = table->headerItem();
  EXPECT_EQ(header->text(0), "Hop #");
  EXPECT_EQ(header->text(1), "IP");
  EXPECT_EQ(header->text(2), "Note");
  EXPECT_EQ(header->text(3), "rDNS");
  EXPECT_EQ(table->columnWidth(1), 100);
  EXPECT_EQ(table->columnWidth(2), 125);
  EXPECT_EQ(table->columnWidth(3), 175);
  ASSERT_EQ(table->topLevelItemCount(), 1);
  EXPECT_EQ(table->topLevelItem(0)->text(0), "1");
  EXPECT_EQ(table->topLevelItem(0)->text(1), "127.0.0.1");
  EXPECT_TRUE(table->topLevelItem(0)->text(2).startsWith("Reached in : "));
  EXPECT_EQ(trovela->StatusText(), "Disconnected");

  // A second trace opens a second tab; the first keeps its row.
  Trigger(trovela, "btnTraceRoute");
  EXPECT_EQ(Tabs(trovela)->count(), 2);
  EXPECT_EQ(table->topLevelItemCount(), 1);
}

}  // namespace
}  // namespace tattlo

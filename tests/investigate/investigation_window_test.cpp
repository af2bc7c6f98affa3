// The investigation window driven by its object names and keys: one tab per command titled
// with its question, the Lookup menu, Enter and Escape, the paste and delete commands,
// closing and reopening, closing while a whois answer is awaited, and what is never asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>

#include "config/settings.h"
#include "investigate/investigation.h"
#include "investigate/investigation_form.h"
#include "investigate/trace_route.h"
#include "net/net_errors.h"
#include "net/whois_client.h"
#include "support/desktop_fixture.h"
#include "support/network_namespaces.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::Find;
using testing::NamespaceNetwork;
using testing::ScopedNetworkNamespace;

class InvestigationWindowTest : public testing::DesktopFixture {
 protected:
  // Shows the investigation window as the Trovela command does, for `address`.
  InvestigationWindow* Open(const std::string& address) {
    host_->Show(address);
    InvestigationWindow* investigation_window = host_->Current();
    EXPECT_NE(investigation_window, nullptr);
    return investigation_window;
  }
  static QTabWidget* Tabs(InvestigationWindow* investigation_window) {
    return Find<QTabWidget>(investigation_window, "PageControl1");
  }
  static QString TabText(InvestigationWindow* investigation_window, int index) {
    auto* edit = qobject_cast<QPlainTextEdit*>(Tabs(investigation_window)->widget(index));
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
  InvestigationWindow* investigation_window = Open(kRelay);
  ASSERT_NE(investigation_window, nullptr);
  auto* whois_host = Find<QComboBox>(investigation_window, "cboWhois");
  EXPECT_EQ(whois_host->currentText().toStdString(), registries_->arin.Address());
  EXPECT_EQ(whois_host->count(), 3);  // the list file's lines, the empty one too

  Trigger(investigation_window, "btnMagicWhois");
  EXPECT_EQ(Tabs(investigation_window)->tabText(0), QString("Magic whois ") + kRelay);
  EXPECT_EQ(TabText(investigation_window, 0), "abuse-mailbox: abuse@bulk.example\n");
  EXPECT_EQ(investigation_window->StatusText(), "Disconnected");

  // WhoIs: the flag of the argument field, a blank and the address; CR LF shown as one line break.
  whois_host->setCurrentText(QString::fromStdString(registries_->ripe.Address()));
  Find<QLineEdit>(investigation_window, "edtArgs")->setText("-x");
  Trigger(investigation_window, "btnWhois");
  EXPECT_EQ(Tabs(investigation_window)->tabText(1).toStdString(),
            std::string("whois -x ") + kRelay + " @" + registries_->ripe.Address());
  EXPECT_EQ(TabText(investigation_window, 1), "inetnum: x\nnetname: BULK\n");

  // IP Block: "+" for a server that is not the RIPE one.
  whois_host->setCurrentText(QString::fromStdString(registries_->arin.Address()));
  Trigger(investigation_window, "btnIPBlock");
  EXPECT_EQ(Tabs(investigation_window)->tabText(2).toStdString(),
            std::string("IP Block ") + kRelay + " @" + registries_->arin.Address());
  EXPECT_EQ(TabText(investigation_window, 2), "NetRange: 203.0.113.0\n");

  Find<QLineEdit>(investigation_window, "edUrl")->setText("  bulk.example ");
  Trigger(investigation_window, "btnAbuse");
  EXPECT_EQ(Tabs(investigation_window)->tabText(3), "Abuse bulk.example");
  EXPECT_EQ(Tabs(investigation_window)->tabToolTip(3), "Abuse bulk.example");
  EXPECT_EQ(TabText(investigation_window, 3), "bulk.example abuse@bulk.example (default)\n");
  EXPECT_EQ(Tabs(investigation_window)->currentIndex(), 3);

  // A refused connection: the general error handler shows it, the tab stays empty and the
  // status line ends on the error, naming the server and its port.
  whois_host->setCurrentText("127.9.21.99");
  Find<QLineEdit>(investigation_window, "edUrl")->setText(kRelay);
  QString box_text;
  AnswerNextDialog([&box_text](QWidget* dialog) {
    box_text = static_cast<QMessageBox*>(dialog)->text();
    static_cast<QMessageBox*>(dialog)->accept();
  });
  Trigger(investigation_window, "btnWhois");
  EXPECT_EQ(box_text, "127.9.21.99:43 refused the connection.");
  EXPECT_EQ(Tabs(investigation_window)->count(), 5);
  EXPECT_EQ(TabText(investigation_window, 4), "");
  EXPECT_EQ(investigation_window->StatusText(), "127.9.21.99:43 refused the connection.");

  EXPECT_EQ(
      registries_->Questions(),
      (std::vector<std::string>{std::string("arin: ") + kRelay, std::string("ripe: -r ") + kRelay,
                                std::string("ripe: -x ") + kRelay, std::string("arin: + ") + kRelay,
                                "abuse: -h bulk.example"}));

  // Delete tab removes the active tab; with no tabs left it does nothing.
  for (int left = 4; left >= 0; --left) {
    Trigger(investigation_window, "Deletetab1");
    EXPECT_EQ(Tabs(investigation_window)->count(), left);
  }
  Trigger(investigation_window, "Deletetab1");
  EXPECT_EQ(Tabs(investigation_window)->count(), 0);
}

TEST_F(InvestigationWindowTest, PasteEmailAppendsOrReplacesTheRecipients) {
  StartDesktop(22);
  if (!registries_) return;
  InvestigationWindow* investigation_window = Open("");
  ASSERT_NE(investigation_window, nullptr);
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
    Trigger(investigation_window, step.command);
    EXPECT_EQ(Recipients(), step.expected);
  }
}

// Each command that fails ends with its error in the status line, never with the
// "Searching ..." or "Disconnected" of a command still under way or gone well.
TEST_F(InvestigationWindowTest, EveryFailedCommandEndsOnItsError) {
  StartDesktop(27);
  if (!registries_) return;
  InvestigationWindow* investigation_window = Open(kRelay);
  ASSERT_NE(investigation_window, nullptr);
  Settings& config = window_->Session().Config();
  auto* whois_host = Find<QComboBox>(investigation_window, "cboWhois");
  const struct {
    const char* command;
    const char* address;
    std::function<void()> setup;
    std::string status;  // the start of the last status
    bool box;            // the general error handler shows the whole text
  } cases[] = {
      {"btnWhois", "no-such-host.invalid", [] {},
       "Cannot find the address of no-such-host.invalid: ", true},
      {"btnIPBlock", kRelay, [&] { whois_host->setCurrentText("127.9.27.91"); },
       "127.9.27.91:43 refused the connection.", false},
      {"btnMagicWhois", kRelay, [&] { config.DefaultWhoisHost = "127.9.27.92"; },
       "127.9.27.92:43 refused the connection.", false},
      {"btnAbuse", "bulk.example", [&] { config.AbuseWhoisHost = "127.9.27.93"; },
       "127.9.27.93:43 refused the connection.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    c.setup();
    investigation_window->SetUrl(c.address);
    QString box_text;
    if (c.box) {
      AnswerNextDialog([&box_text](QWidget* dialog) {
        box_text = static_cast<QMessageBox*>(dialog)->text();
        static_cast<QMessageBox*>(dialog)->accept();
      });
    }
    Trigger(investigation_window, c.command);
    const std::string status = investigation_window->StatusText();
    EXPECT_EQ(status.rfind(c.status, 0), 0u) << status;
    if (c.box) {
      EXPECT_EQ(box_text.toStdString(), status);
    }
  }
}

// The menu's keys work where the focus is when the window opens (the address field) and in
// the other fields, which would otherwise take Ctrl+E for their own "end of line". Line
// edits take it on X11, not offscreen: ctest runs this test under Xvfb too.
TEST_F(InvestigationWindowTest, PasteKeysWorkWhileATextFieldHasTheFocus) {
  StartDesktop(28);
  if (!registries_) return;
  InvestigationWindow* investigation_window = Open(kRelay);
  ASSERT_NE(investigation_window, nullptr);
  QApplication::setActiveWindow(investigation_window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(investigation_window));
  QWidget* address = Find<QLineEdit>(investigation_window, "edUrl");
  QWidget* args = Find<QLineEdit>(investigation_window, "edtArgs");
  QWidget* server = Find<QComboBox>(investigation_window, "cboWhois")->lineEdit();
  const struct {
    QWidget* field;
    Qt::Key key;
    const char* clipboard;
    const char* expected;
  } steps[] = {
      {address, Qt::Key_E, "abuse@a.example", "abuse@a.example"},
      {args, Qt::Key_E, "noc@b.example", "abuse@a.example,noc@b.example"},
      {server, Qt::Key_R, "only@c.example", "only@c.example"},
      {address, Qt::Key_R, "abuse@d.example", "abuse@d.example"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.expected);
    QApplication::clipboard()->setText(step.clipboard);
    step.field->setFocus();
    QTest::keyClick(step.field, step.key, Qt::ControlModifier);
    EXPECT_EQ(Recipients(), step.expected);
  }
  // The address typed stays as it was.
  EXPECT_EQ(Find<QLineEdit>(investigation_window, "edUrl")->text().toStdString(), kRelay);
}

// What a new user reads: the window's name, the paste commands by what they do, and room
// to type in: the window opens at its full size where the screen allows, and the Args
// field holds the usual flags.
TEST_F(InvestigationWindowTest, OpensNamedAndAtAUsableSize) {
  StartDesktop(29);
  if (!registries_) return;
  InvestigationWindow* investigation_window = Open(kRelay);
  ASSERT_NE(investigation_window, nullptr);
  EXPECT_EQ(investigation_window->windowTitle(), "Investigate an address");
  auto menu_text = [&](const char* name) {
    return investigation_window->findChild<QAction*>(name)->text().toStdString();
  };
  EXPECT_EQ(menu_text("Pasteemail1"), "&Add copied e-mail to the report");
  EXPECT_EQ(menu_text("Pasteemailhard1"), "&Replace the report's e-mails with the copied one");

  const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size() - QSize(16, 48);
  EXPECT_EQ(investigation_window->size(), QSize(780, 540).boundedTo(room));
  auto* args = Find<QLineEdit>(investigation_window, "edtArgs");
  EXPECT_GE(args->width(), args->fontMetrics().horizontalAdvance("-T inetnum -B"));
  EXPECT_FALSE(args->toolTip().isEmpty());
  EXPECT_FALSE(Find<QLineEdit>(investigation_window, "edUrl")->placeholderText().isEmpty());
}

TEST_F(InvestigationWindowTest, ClosingDestroysTheWindowAndTheNextUseStartsAfresh) {
  StartDesktop(23);
  if (!registries_) return;
  InvestigationWindow* investigation_window = Open(kRelay);
  ASSERT_NE(investigation_window, nullptr);
  Trigger(investigation_window, "btnMagicWhois");
  Trigger(investigation_window, "btnIPBlock");
  ASSERT_EQ(Tabs(investigation_window)->count(), 2);

  QPointer<InvestigationWindow> closed(investigation_window);
  Trigger(investigation_window, "Close1");
  EXPECT_EQ(host_->Current(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed.isNull());

  InvestigationWindow* fresh = Open(kRelay);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(host_->Created(), 2);
  EXPECT_EQ(Tabs(fresh)->count(), 0);
  // Both windows showed the one service of the session.
  EXPECT_EQ(&fresh->Form().Investigator(), &window_->Session().Investigator());
  EXPECT_EQ(Find<QComboBox>(fresh, "cboWhois")->count(), 3);
}

// The whois answer is held back for two seconds: the windows stay live meanwhile, and the
// user closes the investigation window during the wait.
TEST_F(InvestigationWindowTest, ClosingDuringAWhoisWaitIsSafe) {
  StartDesktop(24);
  if (!registries_) return;
  registries_->arin.Delay(kRelay, 2000);
  InvestigationWindow* investigation_window = Open(kRelay);
  ASSERT_NE(investigation_window, nullptr);
  QPointer<InvestigationWindow> watched(investigation_window);

  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(100);
  bool closed_during_wait = false;
  QTimer::singleShot(500, [&] {
    investigation_window->close();
    closed_during_wait =
        !watched.isNull() && !watched->isVisible() && !host_->Current() && watched->Form().Busy();
  });
  Trigger(investigation_window, "btnMagicWhois");  // returns after the answer came
  ticker.stop();

  EXPECT_GE(ticks, 3);  // the pump ran the timer during the wait
  EXPECT_TRUE(closed_during_wait);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());

  // A find in the report window that waits while the user closes the investigation window
  // it runs in still ends with its addresses.
  window_->SetMessageText(Fixture("relay/isp-chain.eml"));
  registries_->arin.Delay(kRelay, 0);
  registries_->ripe.Delay(std::string("-r ") + kRelay, 1000);
  InvestigationWindow* second = Open(kRelay);
  ASSERT_NE(second, nullptr);
  QPointer<InvestigationWindow> watched_second(second);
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
  InvestigationWindow* investigation_window = Open(kRelay);
  ASSERT_NE(investigation_window, nullptr);
  Trigger(investigation_window, "btnIPBlock");  // an earlier tab that must keep its text
  const QString kept = TabText(investigation_window, 0);
  QTimer::singleShot(300, [investigation_window] {
    EXPECT_EQ(Tabs(investigation_window)->count(), 2);
    Trigger(investigation_window, "Deletetab1");  // the magic whois tab, active and waiting
  });
  Trigger(investigation_window, "btnMagicWhois");
  ASSERT_EQ(Tabs(investigation_window)->count(), 1);
  EXPECT_EQ(TabText(investigation_window, 0), kept);
  EXPECT_EQ(investigation_window->StatusText(), "Disconnected");
}

// Trace route over loopback needs a raw ICMP socket (root or cap_net_raw).
TEST_F(InvestigationWindowTest, TraceTabShowsOneRowPerHop) {
  StartDesktop(25);
  if (!registries_) return;
  if (geteuid() != 0) GTEST_SKIP() << "a raw ICMP socket needs root";
  InvestigationWindow* investigation_window = Open("127.0.0.1");
  ASSERT_NE(investigation_window, nullptr);
  Trigger(investigation_window, "btnTraceRoute");
  ASSERT_EQ(Tabs(investigation_window)->count(), 1);
  EXPECT_EQ(Tabs(investigation_window)->tabText(0), "TraceRoute 127.0.0.1");
  auto* table = qobject_cast<QTreeWidget*>(Tabs(investigation_window)->widget(0));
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
  EXPECT_EQ(investigation_window->StatusText(), "Disconnected");

  // A second trace opens a second tab; the first keeps its row.
  Trigger(investigation_window, "btnTraceRoute");
  EXPECT_EQ(Tabs(investigation_window)->count(), 2);
  EXPECT_EQ(table->topLevelItemCount(), 1);
}

// The keyboard: the five commands in the Lookup menu with their shortcuts, Enter in the
// address field for Magic whois, Escape to close; each tab titled with its question.
TEST_F(InvestigationWindowTest, LookupMenuEnterAndEscape) {
  StartDesktop(91);
  if (!registries_) return;
  InvestigationWindow* investigation_window = Open(kRelay);
  ASSERT_NE(investigation_window, nullptr);
  QApplication::setActiveWindow(investigation_window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(investigation_window));

  auto* lookup = Find<QMenu>(investigation_window, "Lookup1");
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->title(), "&Lookup");
  EXPECT_TRUE(investigation_window->menuBar()->actions().contains(lookup->menuAction()));
  struct Item {
    const char* name;
    const char* text;
    const char* shortcut;
    const char* hint;
  } items[] = {
      {"btnMagicWhois", "&Magic whois", "Ctrl+1", "Magic whois"},
      {"btnTraceRoute", "&Traceroute", "Ctrl+2", "Traceroute"},
      {"btnWhois", "&WhoIs", "Ctrl+3", "WhoIs"},
      {"btnIPBlock", "IP &Block", "Ctrl+4", "IP Block"},
      {"btnAbuse", "&Abuse@", "Ctrl+5", "Abuse@"},
  };
  ASSERT_EQ(lookup->actions().size(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(items[i].name);
    QAction* action = lookup->actions()[i];
    EXPECT_EQ(action->objectName(), items[i].name);
    EXPECT_EQ(action->text(), items[i].text);
    EXPECT_EQ(action->shortcut(), QKeySequence(items[i].shortcut));
    EXPECT_EQ(action->toolTip(), items[i].hint);  // the toolbar's hint stays
  }

  // Enter in the address field runs Magic whois for what it holds.
  auto* address = Find<QLineEdit>(investigation_window, "edUrl");
  address->setFocus();
  QTest::keyClick(address, Qt::Key_Return);
  ASSERT_EQ(Tabs(investigation_window)->count(), 1);
  EXPECT_EQ(Tabs(investigation_window)->tabText(0), QString("Magic whois ") + kRelay);
  EXPECT_EQ(TabText(investigation_window, 0), "abuse-mailbox: abuse@bulk.example\n");

  // Ctrl+4 asks the server of the whois box for the address block, typed in the field.
  QTest::keyClick(address, Qt::Key_4, Qt::ControlModifier);
  ASSERT_EQ(Tabs(investigation_window)->count(), 2);
  EXPECT_EQ(Tabs(investigation_window)->tabText(1).toStdString(),
            std::string("IP Block ") + kRelay + " @" + registries_->arin.Address());
  EXPECT_EQ(registries_->Questions().back(), std::string("arin: + ") + kRelay);

  // Escape closes the window, as its Close command does.
  QPointer<InvestigationWindow> watched(investigation_window);
  QTest::keyClick(address, Qt::Key_Escape);
  EXPECT_EQ(host_->Current(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());
}

// An address without a reverse name: the abuse-contact service, which knows only names, is
// not asked about "No rDNS"; the status line says why and the tab stays empty.
TEST_F(InvestigationWindowTest, AbuseWithoutAReverseNameAsksNothing) {
  StartDesktop(92);
  if (!registries_) return;
  window_->Session().Investigator().SetReverseResolver([](const std::string&) -> std::string {
    throw ESocketError(SocketErrorCode::FromResolver(EAI_NONAME));
  });
  InvestigationWindow* investigation_window = Open("192.0.2.26");
  ASSERT_NE(investigation_window, nullptr);
  Trigger(investigation_window, "btnAbuse");
  ASSERT_EQ(Tabs(investigation_window)->count(), 1);
  EXPECT_EQ(Tabs(investigation_window)->tabText(0), "Abuse 192.0.2.26");
  EXPECT_EQ(TabText(investigation_window, 0), "");
  EXPECT_EQ(investigation_window->StatusText(),
            "No host name for 192.0.2.26: the abuse-contact service was not asked.");
  // An empty field asks nothing either.
  investigation_window->SetUrl("  ");
  Trigger(investigation_window, "btnAbuse");
  EXPECT_EQ(investigation_window->StatusText(),
            "No name given: the abuse-contact service was not asked.");
  EXPECT_TRUE(registries_->Questions().empty());
}

// A host that does not answer pings: the trace's own requests, which its loopback carries
// back to the raw socket, are no answers, so no hop is "Reached".
TEST_F(InvestigationWindowTest, TraceToALoopbackThatIgnoresPingsReachesNothing) {
  StartDesktop(93);
  if (!registries_) return;
  if (auto reason = NamespaceNetwork::Unavailable()) GTEST_SKIP() << *reason;
  NamespaceNetwork network;
  network.Exec('a', "sysctl -qw net.ipv4.icmp_echo_ignore_all=1");
  ScopedNetworkNamespace inside_a(network.Name('a'));
  window_->Session().Investigator().SetReverseResolver([](const std::string&) -> std::string {
    throw ESocketError(SocketErrorCode::FromResolver(EAI_NONAME));
  });
  InvestigationWindow* investigation_window = Open("127.0.0.1");
  ASSERT_NE(investigation_window, nullptr);
  investigation_window->Form().Trace().SetProbeTimeoutMs(50);
  Trigger(investigation_window, "btnTraceRoute");
  auto* table = qobject_cast<QTreeWidget*>(Tabs(investigation_window)->widget(0));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Tabs(investigation_window)->tabText(0), "TraceRoute 127.0.0.1");
  ASSERT_EQ(table->topLevelItemCount(), kTraceLastHop);
  for (int i = 0; i < table->topLevelItemCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table->topLevelItem(i)->text(1), "?.?.?.?");
    EXPECT_EQ(table->topLevelItem(i)->text(2), "Timed out.");
  }
  EXPECT_EQ(investigation_window->StatusText(), "Disconnected");
}

}  // namespace
}  // namespace tattlo

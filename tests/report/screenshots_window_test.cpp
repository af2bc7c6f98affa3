// Pictures of the windows as a user sees them, for the README: a pasted message with its
// addresses found, and the investigation window with a whois tab and a trace tab. Runs only
// when TATTLO_SCREENSHOT_DIR names the folder to write to (scripts/screenshots).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <cstdlib>

#include "support/desktop_fixture.h"

namespace tattlo {
namespace {

using testing::Find;
using testing::ReadFile;

class Screenshots : public testing::DesktopFixture {
 protected:
  static void Save(QWidget* window, const std::string& name) {
    QTest::qWait(300);  // let the window paint fully
    const std::string path = std::string(std::getenv("TATTLO_SCREENSHOT_DIR")) + "/" + name;
    EXPECT_TRUE(window->grab().save(QString::fromStdString(path))) << path;
  }
};

TEST_F(Screenshots, BothWindows) {
  if (!std::getenv("TATTLO_SCREENSHOT_DIR")) GTEST_SKIP() << "TATTLO_SCREENSHOT_DIR is not set";
  current_.Write("VirusReport.txt", ReadFile(std::string(TATTLO_DATA_DIR) + "/VirusReport.txt"));
  current_.Write("SpamReport.txt", ReadFile(std::string(TATTLO_DATA_DIR) + "/SpamReport.txt"));
  StartDesktop(31);
  if (!registries_) return;
  registries_->ripe.Answer(kRelay, testing::WhoisFixture("ripe-abuse-mailbox.txt"));
  window_->SetMessageText(Fixture("relay/isp-chain.eml"));
  Trigger(window_.get(), "Findcomplaintemails1");
  Save(window_.get(), "report-window.png");

  host_->Show(kRelay);
  InvestigationWindow* investigation_window = host_->Current();
  ASSERT_NE(investigation_window, nullptr);
  Trigger(investigation_window, "btnMagicWhois");
  investigation_window->SetUrl("127.0.0.1");
  if (geteuid() == 0) Trigger(investigation_window, "btnTraceRoute");
  Save(investigation_window, "investigation-trace.png");
  Find<QTabWidget>(investigation_window, "PageControl1")->setCurrentIndex(0);
  Save(investigation_window, "investigation-whois.png");
}

}  // namespace
}  // namespace tattlo

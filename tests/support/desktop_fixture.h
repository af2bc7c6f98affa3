// The desktop program as its start-up wires it, for window tests: the report window, the
// investigation window's host, the contact cache in a temporary folder and the registries'
// whois servers on loopback, with the pump dispatching Qt's events.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "contacts/contact_cache.h"
#include "investigate/investigation_window.h"
#include "net/anti_freeze.h"
#include "report/report_window.h"
#include "support/fake_registries.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"

namespace tattlo::testing {

// The child of a window by object name; a test failure when there is none.
template <typename T>
T* Find(QObject* window, const char* name) {
  T* child = window->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Answers the next modal dialog once it shows (message box, input box).
inline void AnswerNextDialog(std::function<void(QWidget*)> answer) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer)] {
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      answer(dialog);
    }
  });
  timer->start();
}

class DesktopFixture : public ::testing::Test {
 protected:
  // Registries at 127.9.<third_part>.1 to .7; the user's own servers are those of the
  // relay fixture messages. `machine_settings` is added to the machine settings file.
  void StartDesktop(int third_part, const std::string& machine_settings = "") {
    try {
      registries_ = std::make_unique<FakeRegistries>("127.9." + std::to_string(third_part) + ".");
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << "whois servers need port 43 on loopback: " << e.what();
    }
    program_.Write("Tattlo.ini", "[Options]\nPopMailHostList=mx.isp.example,pop.isp.example\n" +
                                     machine_settings);
    program_.Write("WhoisList.txt", "whois.arin.net\r\n\r\nwhois.ripe.net\r\n");
    program_.Write("EmailBlacklist.txt", "");
    program_.Write("EmailBlocklist.txt", "");
    AntiFreeze::SetMainThread(std::this_thread::get_id());
    AntiFreeze::SetDispatcher([](PumpAmount) { DispatchPendingEvents(); });

    window_ = std::make_unique<ReportWindow>(program_.Path(),
                                             SessionFiles{current_.File(kCacheFileName)});
    registries_->Configure(window_->Session().Config());
    host_ = &window_->Investigations();
    contact_cache_ = &window_->Session().Cache();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QApplication::setActiveWindow(window_.get());
    // Without a window manager (a bare X server) no window ever becomes active.
    if (QGuiApplication::platformName() == "offscreen") {
      ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }

    // The relay of relay/isp-chain.eml is found by the RIPE referral.
    registries_->abuse.DefaultAnswer("");
    registries_->arin.DefaultAnswer(WhoisFixture("arin-abuse.txt"));
    registries_->arin.Answer(kRelay, WhoisFixture("arin-refer-ripe.txt"));
    registries_->arin.Answer(std::string("+ ") + kRelay, WhoisFixture("arin-refer-ripe.txt"));
    registries_->ripe.DefaultAnswer("abuse-mailbox: abuse@bulk.example\n");
    registries_->ripe.Answer(std::string("-a ") + kRelay,
                             "abuse-mailbox: abuse@bulk.example\nnotify: noc@bulk.example\n");
  }

  void TearDown() override {
    host_ = nullptr;
    contact_cache_ = nullptr;
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    AntiFreeze::SetDispatcher(nullptr);
  }

  static std::string Fixture(const std::string& name) {
    return ReadFile(std::string(TATTLO_FIXTURES_DIR) + "/" + name);
  }

  // Runs a window command by the object name of its action.
  static void Trigger(QObject* window, const char* action) {
    if (auto* a = Find<QAction>(window, action)) a->trigger();
  }

  static constexpr char kRelay[] = "91.215.85.77";

  TempDir program_;
  TempDir current_;
  TempDir user_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", ""};  // never the user's own keyring
  ScopedCurrentDir cd_{current_.Path()};
  std::unique_ptr<FakeRegistries> registries_;
  std::unique_ptr<ReportWindow> window_;
  // The report window's investigation windows and the cache of its session.
  InvestigationWindowHost* host_ = nullptr;
  ContactCache* contact_cache_ = nullptr;
};

}  // namespace tattlo::testing

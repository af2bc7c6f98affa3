// The pump registration, the main-thread test and the dispatcher hook.
#include "net/anti_freeze.h"

#include <atomic>
#include <utility>

namespace tattlo {

namespace {

std::atomic<AntiFreeze*> g_registered{nullptr};

// Static initialisation runs on the thread that starts the process.
std::thread::id g_main_thread = std::this_thread::get_id();

PumpDispatcher& Dispatcher() {
  static PumpDispatcher dispatcher;
  return dispatcher;
}

}  // namespace

AntiFreeze::AntiFreeze() { g_registered.store(this); }

AntiFreeze::~AntiFreeze() {
  AntiFreeze* self = this;
  g_registered.compare_exchange_strong(self, nullptr);
}

void AntiFreeze::Process() {
  const PumpDispatcher& dispatcher = Dispatcher();
  if (!dispatcher) return;
  dispatcher(ApplicationHasPriority ? PumpAmount::kAllPending : PumpAmount::kAtMostOne);
}

void AntiFreeze::DoProcess(bool idle) {
  // Threads other than the main one never pump, and never look at the registration.
  if (!IsMainThread()) return;
  AntiFreeze* pump = g_registered.load();
  if (pump == nullptr || !pump->Active) return;
  if (!pump->OnlyWhenIdle || idle) pump->Process();
}

AntiFreeze* AntiFreeze::Usable() {
  if (!IsMainThread()) return nullptr;
  AntiFreeze* pump = g_registered.load();
  return pump != nullptr && pump->Active ? pump : nullptr;
}

AntiFreeze* AntiFreeze::Registered() { return g_registered.load(); }

void AntiFreeze::SetDispatcher(PumpDispatcher dispatcher) { Dispatcher() = std::move(dispatcher); }

void AntiFreeze::SetMainThread(std::thread::id id) { g_main_thread = id; }

bool AntiFreeze::IsMainThread() { return std::this_thread::get_id() == g_main_thread; }

}  // namespace tattlo

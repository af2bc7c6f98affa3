// The responsiveness pump: while one is registered, network waits on the main thread are
// cut into slices and pending window messages are dispatched between them.
#pragma once

#include <functional>
#include <thread>

namespace tattlo {

// How much one pump dispatches.
enum class PumpAmount { kAllPending, kAtMostOne };

// Dispatches pending window messages. The GUI sets it to QCoreApplication::processEvents;
// without one (the command-line front end) a pump dispatches nothing.
using PumpDispatcher = std::function<void(PumpAmount)>;

class AntiFreeze {
 public:
  // Registers this object as the application's pump, replacing any earlier registration.
  AntiFreeze();
  // Clears the registration when it is this object's.
  ~AntiFreeze();
  AntiFreeze(const AntiFreeze&) = delete;
  AntiFreeze& operator=(const AntiFreeze&) = delete;

  bool Active = true;                  // when false the pump does nothing
  int IdleTimeOut = 250;               // milliseconds: the length of the wait slices
  bool OnlyWhenIdle = true;            // pump only at idle points (a slice without data)
  bool ApplicationHasPriority = true;  // dispatch every pending message, else at most one

  // The pump itself: hands the dispatcher the amount to dispatch.
  void Process();

  // The pump point of the network layer: pumps when a pump is registered and active, the
  // caller is the main thread, and OnlyWhenIdle is off or the moment is idle.
  static void DoProcess(bool idle);

  // The registered pump when it is active and the caller is the main thread; else null.
  static AntiFreeze* Usable();
  static AntiFreeze* Registered();

  static void SetDispatcher(PumpDispatcher dispatcher);

  // The main thread is the one that started the process, unless set otherwise (the GUI
  // sets the thread that created the application).
  static void SetMainThread(std::thread::id id);
  static bool IsMainThread();
};

}  // namespace tattlo

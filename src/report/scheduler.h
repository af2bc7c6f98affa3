// The port through which a long run schedules its next step: the desktop program posts a
// queued call to its event loop, the command-line front end runs a plain queue. Either
// way each step starts from the bottom of the stack, so a run of any length uses constant
// stack.
#pragma once

#include <deque>
#include <functional>

namespace tattlo {

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void Post(std::function<void()> call) = 0;
};

// Calls run one after the other by RunAll, in the order they were posted.
class QueueScheduler : public Scheduler {
 public:
  void Post(std::function<void()> call) override { calls_.push_back(std::move(call)); }
  // Runs calls until none is left, including those posted meanwhile.
  void RunAll() {
    while (RunOne()) {
    }
  }
  // Runs the first call waiting; false when there was none.
  bool RunOne() {
    if (calls_.empty()) return false;
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    call();
    return true;
  }
  bool Empty() const { return calls_.empty(); }

 private:
  std::deque<std::function<void()>> calls_;
};

}  // namespace tattlo

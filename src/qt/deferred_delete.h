// A window closed while its work is still on its way: hidden at once, and deleted once the
// work has ended, looked at again every 50 ms until then.
#pragma once

#include <functional>

class QTimer;
class QWidget;

namespace tattlo {

class DeferredDelete {
 public:
  // `busy` says whether the window's work still runs. The window owns the timer.
  DeferredDelete(QWidget& window, std::function<bool()> busy);

  // The window was closed: it is deleted now when idle, else once its work has ended.
  void Request();
  // Opened again before it was deleted: it stays.
  void Cancel();
  // The window's work ended: a deletion asked for happens now.
  void Retry();
  bool Pending() const { return pending_; }

 private:
  QWidget& window_;
  std::function<bool()> busy_;
  QTimer* timer_;
  bool pending_ = false;
};

}  // namespace tattlo

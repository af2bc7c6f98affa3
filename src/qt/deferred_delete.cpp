// Deleting a closed window once its work has ended.
#include "qt/deferred_delete.h"

#include <QTimer>
#include <QWidget>
#include <utility>

namespace tattlo {

namespace {

constexpr int kRetryMs = 50;

}  // namespace

DeferredDelete::DeferredDelete(QWidget& window, std::function<bool()> busy)
    : window_(window), busy_(std::move(busy)), timer_(new QTimer(&window)) {
  timer_->setInterval(kRetryMs);
  // The timer is a child of the window and is also the connection's context, so the connection
  // ends when the window is destroyed.
  QObject::connect(timer_, &QTimer::timeout, timer_, [this] { Retry(); });
}

void DeferredDelete::Request() {
  pending_ = true;
  Retry();
}

void DeferredDelete::Cancel() {
  pending_ = false;
  timer_->stop();
}

void DeferredDelete::Retry() {
  if (!pending_) return;
  if (busy_()) {
    // The timer is started only if it is idle, so repeated Retry calls while busy do not keep
    // pushing the next check back.
    if (!timer_->isActive()) timer_->start();
    return;
  }
  // The timer is stopped first, so no further tick arrives before deleteLater runs in the event
  // loop.
  timer_->stop();
  window_.deleteLater();
}

}  // namespace tattlo

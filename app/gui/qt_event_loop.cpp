/*
 * All posted work goes through one mutex-guarded queue that drain() empties on the GUI thread,
 * each task inside guarded(). post() queues a wake-up on the context object, and the waiting calls
 * drain before and after letting Qt run events. Delayed tasks and repeating timers are Qt timers
 * parented to the context object; repeating ones are kept by id so that stop_timer can find them.
 */
#include "app/gui/qt_event_loop.h"

#include <QCoreApplication>
#include <QThread>
#include <random>

#include "app/gui/dialogs.h"
#include "app/gui/exception_boundary.h"

namespace app {

QtEventLoop::QtEventLoop() : context_(std::make_unique<QObject>()) { clock_.start(); }

QtEventLoop::~QtEventLoop() {
  // Timers die with context_; wake-ups still queued in Qt die with it too.
  timers_.clear();
}

void QtEventLoop::post(plat::Task task) {
  {
    std::lock_guard lock(queue_lock_);
    queue_.push_back(std::move(task));
  }
  // There is one wake-up per post; a wake-up that finds the queue already emptied by an earlier
  // drain just returns.
  QMetaObject::invokeMethod(context_.get(), [this] { drain(); }, Qt::QueuedConnection);
}

void QtEventLoop::post_after(std::chrono::milliseconds delay, plat::Task task) {
  if (delay.count() <= 0) {
    post(std::move(task));
    return;
  }
  // Timers belong to the GUI thread; a call from elsewhere starts it there.
  if (QThread::currentThread() != context_->thread()) {
    // Re-posting moves the call onto the GUI thread, where the timer below can be created and
    // started.
    post([this, delay, task = std::move(task)]() mutable { post_after(delay, std::move(task)); });
    return;
  }
  auto* timer = new QTimer(context_.get());
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, context_.get(),
                   [this, timer, task = std::move(task)]() mutable {
                     timer->deleteLater();
                     post(std::move(task));
                     // Draining here runs the task at once instead of waiting for post()'s
                     // wake-up, which then finds nothing.
                     drain();
                   });
  // Delays beyond INT32_MAX ms are capped to fit QTimer's int interval.
  timer->start(static_cast<int>(std::min<std::int64_t>(delay.count(), INT32_MAX)));
}

bool QtEventLoop::drain() {
  bool ran = false;
  for (;;) {
    plat::Task task;
    {
      std::lock_guard lock(queue_lock_);
      if (queue_.empty()) return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    ran = true;
    // The lock is released before the task runs, so a task may post more tasks, and this same loop
    // picks them up.
    guarded(std::move(task))();
  }
}

void QtEventLoop::process_pending() {
  drain();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  drain();
}

void QtEventLoop::wait_for_events() {
  // Waiting only when nothing ran keeps a loop from blocking while queued work is ready.
  if (drain()) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  drain();
}

void QtEventLoop::sleep(std::chrono::milliseconds duration) {
  if (duration.count() > 0) QThread::msleep(static_cast<unsigned long>(duration.count()));
}

std::uint64_t QtEventLoop::tick_ms() const {
  return static_cast<std::uint64_t>(clock_.elapsed());
}

plat::TimerId QtEventLoop::start_timer(std::chrono::milliseconds interval, plat::Task on_tick) {
  const plat::TimerId id = next_timer_id_++;
  auto* timer = new QTimer(context_.get());
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, context_.get(), guarded(std::move(on_tick)));
  timers_.emplace(id, timer);
  timer->start(static_cast<int>(std::clamp<std::int64_t>(interval.count(), 0, INT32_MAX)));
  return id;
}

void QtEventLoop::stop_timer(plat::TimerId id) {
  const auto found = timers_.find(id);
  if (found == timers_.end()) return;
  QTimer* timer = found->second;
  timers_.erase(found);
  timer->stop();
  // May be called from the timer's own tick: delete once that returns.
  timer->deleteLater();
}

std::unique_ptr<logger::LinkPlatform> make_link_platform(QtEventLoop& loop, std::function<double()> now) {
  logger::EventLoopLinkPlatform::Options options;
  options.now = std::move(now);
  options.seed = std::random_device{}();
  options.show = [](std::string_view text) {
    show_message(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  };
  return std::make_unique<logger::EventLoopLinkPlatform>(loop, std::move(options));
}

}  // namespace app

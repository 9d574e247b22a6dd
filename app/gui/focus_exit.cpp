/*
 * Watches a control and the children it has when on_exit is called, through one event filter owned
 * by the control. A qualifying focus-out queues the handler through defer, which runs it from a
 * zero-delay single-shot timer inside guarded().
 */
#include "app/gui/focus_exit.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QTimer>

#include "app/gui/exception_boundary.h"

namespace app {

namespace {

class ExitWatch final : public QObject {
 public:
  ExitWatch(QWidget* control, std::function<void()> handler)
      : QObject(control), control_(control), handler_(std::move(handler)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::FocusOut) return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // Window deactivation or an opening popup leave the focus logically in place, so they are no
    // exit.
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return false;
    // Focus moving between parts of the same control is no exit.
    const QWidget* now = QApplication::focusWidget();
    if (now != nullptr && (now == control_ || control_->isAncestorOf(now))) return false;
    defer(control_, handler_);
    return false;
  }

 private:
  QWidget* control_;  // the watched control, which owns this watch
  std::function<void()> handler_;
};

}  // namespace

void defer(QObject* context, std::function<void()> fn) {
  QTimer::singleShot(0, context, guarded(std::move(fn)));
}

void on_exit(QWidget* control, std::function<void()> handler) {
  auto* watch = new ExitWatch(control, std::move(handler));
  control->installEventFilter(watch);
  // Only the parts that exist now get the filter; children added later are not watched.
  for (QWidget* part : control->findChildren<QWidget*>()) part->installEventFilter(watch);
}

}  // namespace app

#pragma once
// Leaving a control: on_exit() runs a handler when the control loses the
// keyboard focus to another control of its window (not when the whole
// window is deactivated or a popup opens). The handler runs once control has
// returned to the event loop, inside the exception boundary, so it may show
// a box ("bad number") and give the focus back without the focus moving to
// and fro. defer() runs any handler that way.
// Thread safety: the GUI thread only.
#include <QObject>
#include <QWidget>
#include <functional>

namespace app {

// Runs fn from the event loop once the current event is done, unless
// `context` has been destroyed by then.
void defer(QObject* context, std::function<void()> fn);

// Calls handler each time `control` (or a part of it, as a labelled edit's
// line) loses the focus to another control. The watch belongs to control.
void on_exit(QWidget* control, std::function<void()> handler);

}  // namespace app

/*
 * Keeps one flag telling whether our wait cursor is pushed, so unpaired or repeated calls never
 * stack Qt's override cursors.
 */
#include "app/gui/hourglass.h"

#include <QApplication>
#include <QCursor>

namespace app {

namespace {
bool g_shown = false;
}  // namespace

void set_hourglass(bool on) {
  if (on == g_shown) return;
  if (on)
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  else
    QApplication::restoreOverrideCursor();
  g_shown = on;
}

bool hourglass_shown() { return g_shown; }

}  // namespace app

/*
 * Helpers that change a Qt window's flags (main frame, stay-on-top, fixed size, no title buttons)
 * and place a window on screen. Every flag setter goes through change_flags, so a window that was
 * visible is shown again after setWindowFlags. center_window works out a top-left corner and hands
 * it to place_window, which clamps it into a screen's available area.
 */
#include "app/gui/window_flags.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace app {

namespace {

// Changing flags hides a shown window; show it again as it was.
void change_flags(QWidget* window, Qt::WindowFlags flags) {
  const bool visible = window->isVisible();
  window->setWindowFlags(flags);
  if (visible) window->show();
}

}  // namespace

void set_main_window_frame(QWidget* window) {
  change_flags(window, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowCloseButtonHint);
}

void set_stay_on_top(QWidget* window, bool on) {
  change_flags(window, window->windowFlags().setFlag(Qt::WindowStaysOnTopHint, on));
}

void set_fixed_border(QWidget* window) {
  // The size is fixed before the flags change, so the current size is the one that gets locked.
  window->setFixedSize(window->size());
  change_flags(window, window->windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
}

void set_no_title_buttons(QWidget* window) {
  // Qt only honours the explicit button hints while CustomizeWindowHint is set, so the title bar
  // stays and the buttons are cleared from it.
  Qt::WindowFlags flags = window->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  flags &= ~(Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
             Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint |
             Qt::WindowContextHelpButtonHint);
  change_flags(window, flags);
}

void place_window(QWidget* window, QPoint top_left) {
  QScreen* screen = QGuiApplication::screenAt(top_left);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    const QSize size = window->frameGeometry().size();
    // QRect::right() is left + width - 1, hence the + 1. Example: area 0..1919, frame 800 wide, x
    // 1500 gives min(1500, 1120) = 1120. For a frame wider than the area, max wins and the left
    // edges line up. With no screen at all the point is used unclamped.
    top_left.setX(std::max(area.left(), std::min(top_left.x(), area.right() + 1 - size.width())));
    top_left.setY(std::max(area.top(), std::min(top_left.y(), area.bottom() + 1 - size.height())));
  }
  window->move(top_left);
}

void center_window(QWidget* window, const QWidget* owner) {
  QRect over;
  if (owner != nullptr) {
    over = owner->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    over = screen->availableGeometry();
  }
  const QSize size = window->frameGeometry().size();
  // Example: an owner frame at (100,100) sized 400x300 has centre (299,249), so a 200x100 window
  // gets its corner at (199,199).
  place_window(window, over.center() - QPoint(size.width() / 2, size.height() / 2));
}

}  // namespace app

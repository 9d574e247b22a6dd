#pragma once
// Window styles the windows ask for, on Qt window flags: a main window's
// frame, staying on top, a fixed border (not resizable), no title-bar
// buttons (the progress gauge), and placing a window relative to another. Modal windows are shown with
// QDialog::exec(), modeless ones with show().
// Thread safety: the GUI thread only.
#include <QPoint>
#include <QWidget>

namespace app {

// A main window's frame: a resizable border and a title bar with the
// system menu and the minimise, maximise and close buttons.
void set_main_window_frame(QWidget* window);
// Keeps the window above the program's other windows (or stops doing so).
void set_stay_on_top(QWidget* window, bool on);
// A border that cannot be dragged: the window keeps its current size.
void set_fixed_border(QWidget* window);
// A title bar without the close, minimise and maximise buttons.
void set_no_title_buttons(QWidget* window);
// Moves the window's top-left corner to `top_left` (screen coordinates),
// pulled back inside the screen that holds that point.
void place_window(QWidget* window, QPoint top_left);
// Centres the window over `owner` (over the screen when owner is null).
void center_window(QWidget* window, const QWidget* owner);

}  // namespace app

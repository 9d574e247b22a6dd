#pragma once
// The shape shared by the program's one-line progress windows: a single
// percentage gauge filling the window, which keeps a fixed size and stays
// on top of the other windows.
//
// Ownership: the gauge and its layout are children of the window.
// Thread safety: the GUI thread only.
#include <QProgressBar>
#include <QSize>
#include <QWidget>

namespace app {

// Fills `window` with a gauge named sGauge1 that shows 0..100 as a
// percentage, gives the window `size` as its fixed size and keeps it on top.
// Returns the gauge, owned by the window.
QProgressBar* build_gauge_window(QWidget* window, QSize size);

}  // namespace app

#pragma once
// Helpers of the window tests: waiting for a shown window to be mapped and
// drawn, grabbing what the X server shows of it, saving that picture beside
// the test results and checking that it is drawn.
// Thread safety: the GUI thread only.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWidget>

namespace app::test {

// Shows `window` and waits (by events, with a generous bound) until the X
// server has mapped and exposed it.
inline bool show_and_wait(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
  return QTest::qWaitForWindowExposed(window);
}

// What the screen shows of the window's client area.
inline QImage grab_mapped_window(QWidget* window) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return {};
  return screen->grabWindow(window->winId()).toImage();
}

// The number of distinct colours in `area` of the image (at most `limit`).
inline int distinct_colors(const QImage& image, const QRect& area, int limit = 64) {
  QSet<QRgb> seen;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      seen.insert(image.pixel(x, y));
      if (seen.size() >= limit) return limit;
    }
  return static_cast<int>(seen.size());
}

// True when the area holds more than one colour (text, frames, fills).
inline bool has_ink(const QImage& image, const QRect& area) {
  return distinct_colors(image, area, 2) > 1;
}

// Grabs the window until it is drawn (not a single colour) and returns the
// picture; an empty image when it never is.
inline QImage grab_drawn_window(QWidget* window) {
  QImage image;
  const bool drawn = QTest::qWaitFor([&] {
    image = grab_mapped_window(window);
    return !image.isNull() && has_ink(image, image.rect());
  });
  return drawn ? image : QImage();
}

// Saves the picture as <name>.png in the test results folder (the working
// folder of window tests) and returns its path.
inline QString save_screenshot(const QImage& image, const QString& name) {
  const QString folder = qEnvironmentVariableIsSet("KVT_TEST_RESULTS")
                             ? qEnvironmentVariable("KVT_TEST_RESULTS")
                             : QDir::currentPath();
  const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
  image.save(path);
  return path;
}

}  // namespace app::test

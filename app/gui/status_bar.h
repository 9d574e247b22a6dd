#pragma once
// The main window's status bar: three panels of fixed widths 300 and 100,
// the last one at least 50 and taking the rest of the bar. A panel shows its
// text unless the window draws it itself (set_panel_drawer), as the
// connection panel is drawn: filled with a colour, white Arial text two
// pixels right of and one below its top-left corner (draw_filled_panel).
// Thread safety: the GUI thread only.
#include <QColor>
#include <QLabel>
#include <QStatusBar>
#include <array>
#include <functional>

class QPainter;

namespace app {

class StatusBar : public QStatusBar {
  Q_OBJECT
 public:
  static constexpr int kPanelCount = 3;
  static constexpr std::array<int, kPanelCount> kPanelWidths = {300, 100, 50};

  // Draws a panel into `rect` (the panel's own coordinates); called on every
  // paint, so it may ask for the current state each time.
  using Drawer = std::function<void(QPainter& painter, const QRect& rect)>;

  StatusBar(const QString& name, QWidget* parent);
  // Panel texts; an index outside 0..2 is ignored (reads give "").
  void set_panel_text(int index, const QString& text);
  QString panel_text(int index) const;
  // The panel's widget (for geometry); nullptr outside 0..2.
  QLabel* panel(int index) const;
  void set_panel_drawer(int index, Drawer drawer);

 private:
  std::array<QLabel*, kPanelCount> panels_{};  // children
};

// Fills `rect` with `fill` and writes `text` in white Arial at (2,1).
void draw_filled_panel(QPainter& painter, const QRect& rect, const QColor& fill,
                       const QString& text);
// The connection panel's colours: dark green (0,100,0) when connected, red
// otherwise.
QColor connection_panel_color(bool connected);

}  // namespace app

#pragma once
// The main window's status bar: three panels of fixed widths 300 and 100,
// the last one at least 50 and taking the rest of the bar. A panel shows its
// text unless the window draws it itself (set_panel_drawer), as the
// connection panel is drawn: filled with a colour, white Arial text two
// pixels right of and one below its top-left corner (draw_filled_panel).
// The designed widths are the least: a panel widens so that the texts it
// may show (fit_panel) and the text it shows fit whole, measured with the
// font they are written in (the drawn panel's as draw_filled_panel writes).
// Thread safety: the GUI thread only.
#include <QColor>
#include <QLabel>
#include <QStatusBar>
#include <QStringList>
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
  // Panel texts; an index outside 0..2 is ignored (reads give ""). A text
  // wider than its panel widens the panel.
  void set_panel_text(int index, const QString& text);
  // Sizes panel `index` for `texts`, the texts it may show (in the current
  // language): its designed width, or wider when one of them or its present
  // text needs more. The last panel's width is its least, and the bar's
  // least width follows.
  void fit_panel(int index, const QStringList& texts);
  // The width panel `index` needs to show `text` whole: the text's advance
  // in the panel's font plus the frame and the indent (the drawn panel's
  // text offset) on both sides.
  int width_for(int index, const QString& text) const;
  QString panel_text(int index) const;
  // The panel's widget (for geometry); nullptr outside 0..2.
  QLabel* panel(int index) const;
  void set_panel_drawer(int index, Drawer drawer);

 private:
  // Sets the panel's fixed width (its least width for the last panel).
  void set_panel_width(int index, int width);

  std::array<QLabel*, kPanelCount> panels_{};  // children
  std::array<int, kPanelCount> fitted_ = kPanelWidths;  // widths from fit_panel
};

// The font draw_filled_panel writes in, and its text's offset from the
// panel's left edge.
QFont filled_panel_font();
inline constexpr int kFilledPanelTextLeft = 2;

// Fills `rect` with `fill` and writes `text` in white Arial at (2,1).
void draw_filled_panel(QPainter& painter, const QRect& rect, const QColor& fill,
                       const QString& text);
// The connection panel's colours: dark green (0,100,0) when connected, red
// otherwise.
QColor connection_panel_color(bool connected);

}  // namespace app

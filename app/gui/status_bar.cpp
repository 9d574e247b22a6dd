/*
 * Builds a status bar of kPanelCount sunken label panels. All but the last have a fixed width; the
 * last stretches from a minimum width. A panel's width is the largest of its base width, the width
 * fitted for a list of expected texts and the width of its current text. A panel given a drawer
 * paints itself instead of the label and is measured in the filled-panel font.
 */
#include "app/gui/status_bar.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace app {

namespace {

// A panel: a sunken label, or what its drawer paints.
class StatusPanel final : public QLabel {
 public:
  explicit StatusPanel(QWidget* parent) : QLabel(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
  }
  StatusBar::Drawer drawer;

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!drawer) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    drawer(painter, rect());
  }
};

}  // namespace

StatusBar::StatusBar(const QString& name, QWidget* parent) : QStatusBar(parent) {
  setObjectName(name);
  setSizeGripEnabled(false);
  for (int i = 0; i < kPanelCount; ++i) {
    auto* panel = new StatusPanel(this);
    panel->setObjectName(QStringLiteral("Panel%1").arg(i));
    // Only the last panel gets stretch 1, so it takes the room left over.
    addPermanentWidget(panel, i + 1 < kPanelCount ? 0 : 1);
    panels_[static_cast<std::size_t>(i)] = panel;
    set_panel_width(i, kPanelWidths[static_cast<std::size_t>(i)]);
  }
}

void StatusBar::set_panel_width(int index, int width) {
  QLabel* p = panel(index);
  if (index + 1 < kPanelCount)
    p->setFixedWidth(width);
  else
    p->setMinimumWidth(width);
}

int StatusBar::width_for(int index, const QString& text) const {
  const QLabel* p = panel(index);
  if (p == nullptr) return 0;
  if (static_cast<const StatusPanel*>(p)->drawer) {
    // Written from the panel's left edge at the offset, with as much room
    // after the text.
    return QFontMetrics(filled_panel_font()).horizontalAdvance(text) + 2 * kFilledPanelTextLeft;
  }
  // A label with a frame indents its text by half an "x" when its indent is
  // left at the default (QLabel::indent).
  const QFontMetrics metrics = p->fontMetrics();
  int indent = p->indent();
  // A negative indent is Qt's default; for example, an "x" 7 pixels wide on a framed panel gives
  // an indent of 3 on each side.
  if (indent < 0) indent = p->frameWidth() > 0 ? metrics.horizontalAdvance(QLatin1Char('x')) / 2 : 0;
  // The frame and contents margins are the widget's width minus its contents width, plus the
  // label's margin on both sides.
  const int chrome = p->width() - p->contentsRect().width() + 2 * p->margin();
  return metrics.horizontalAdvance(text) + 2 * indent + chrome;
}

void StatusBar::fit_panel(int index, const QStringList& texts) {
  QLabel* p = panel(index);
  if (p == nullptr) return;
  int width = kPanelWidths[static_cast<std::size_t>(index)];
  for (const QString& text : texts) width = std::max(width, width_for(index, text));
  // fitted_ keeps the width for the expected texts, so later texts never shrink the panel below
  // it.
  fitted_[static_cast<std::size_t>(index)] = width;
  set_panel_width(index, std::max(width, width_for(index, p->text())));
}

QLabel* StatusBar::panel(int index) const {
  if (index < 0 || index >= kPanelCount) return nullptr;
  return panels_[static_cast<std::size_t>(index)];
}

void StatusBar::set_panel_text(int index, const QString& text) {
  QLabel* p = panel(index);
  if (p == nullptr) return;
  p->setText(text);
  // For example, with fitted 120 and a text needing 90 the panel stays 120; a text needing 150
  // widens it to 150.
  set_panel_width(index, std::max(fitted_[static_cast<std::size_t>(index)], width_for(index, text)));
}

QString StatusBar::panel_text(int index) const {
  const QLabel* p = panel(index);
  return p != nullptr ? p->text() : QString();
}

void StatusBar::set_panel_drawer(int index, Drawer drawer) {
  if (auto* p = static_cast<StatusPanel*>(panel(index))) {
    p->drawer = std::move(drawer);
    p->update();
  }
}

void draw_filled_panel(QPainter& painter, const QRect& rect, const QColor& fill,
                       const QString& text) {
  painter.fillRect(rect, fill);
  painter.setFont(filled_panel_font());
  painter.setPen(Qt::white);
  // The text starts kFilledPanelTextLeft pixels in and one pixel down, matching the room width_for
  // reserves.
  const QRect text_rect = rect.adjusted(kFilledPanelTextLeft, 1, 0, 0);
  painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

QFont filled_panel_font() { return QFont(QStringLiteral("Arial")); }

QColor connection_panel_color(bool connected) {
  // Dark green when connected, red otherwise.
  return connected ? QColor(0, 100, 0) : QColor(255, 0, 0);
}

}  // namespace app

#include "app/gui/status_bar.h"

#include <QPainter>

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
    const int width = kPanelWidths[static_cast<std::size_t>(i)];
    if (i + 1 < kPanelCount) {
      panel->setFixedWidth(width);
      addPermanentWidget(panel, 0);
    } else {
      panel->setMinimumWidth(width);
      addPermanentWidget(panel, 1);
    }
    panels_[static_cast<std::size_t>(i)] = panel;
  }
}

QLabel* StatusBar::panel(int index) const {
  if (index < 0 || index >= kPanelCount) return nullptr;
  return panels_[static_cast<std::size_t>(index)];
}

void StatusBar::set_panel_text(int index, const QString& text) {
  if (QLabel* p = panel(index)) p->setText(text);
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
  QFont font(QStringLiteral("Arial"));
  painter.setFont(font);
  painter.setPen(Qt::white);
  const QRect text_rect = rect.adjusted(2, 1, 0, 0);
  painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

QColor connection_panel_color(bool connected) {
  return connected ? QColor(0, 100, 0) : QColor(255, 0, 0);
}

}  // namespace app

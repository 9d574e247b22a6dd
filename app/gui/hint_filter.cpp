#include "app/gui/hint_filter.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

#include "app/gui/exception_boundary.h"
#include "app/gui/widgets.h"

namespace app {

HintFilter::HintFilter(QObject* parent) : QObject(parent) {}

void HintFilter::set_provider(QWidget* window, Provider provider) {
  std::erase_if(providers_, [window](const Entry& e) { return e.window == window || !e.window; });
  providers_.push_back({window, std::move(provider)});
}

namespace {

// The control a hint belongs to: the widget itself or, for a part of a
// composite control (a labelled edit's line), the control holding it.
const QWidget& hint_owner(const QWidget& widget) {
  for (const QWidget* w = &widget; w != nullptr && !w->isWindow(); w = w->parentWidget()) {
    const auto* component = dynamic_cast<const FormComponent*>(w);
    if (component != nullptr && component->creation_order() != 0) return *w;
  }
  return widget;
}

}  // namespace

QString HintFilter::hint_for(const QWidget& control) const {
  const QWidget& owner = hint_owner(control);
  const QWidget* window = owner.window();
  for (const Entry& entry : providers_)
    if (entry.window == window && entry.provider) return entry.provider(owner);
  return owner.toolTip();
}

bool HintFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
  auto* control = static_cast<QWidget*>(watched);
  auto* help = static_cast<QHelpEvent*>(event);
  QString text;
  guarded([&] { text = hint_for(*control); })();
  last_shown_ = text;
  if (text.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(help->globalPos(), text, control, QRect(), kHintDurationMs);
  }
  return true;  // answered here: Qt's own tool tip is not shown
}

}  // namespace app

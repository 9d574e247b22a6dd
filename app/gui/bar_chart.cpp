/*
 * Keeps a series of labelled values as Bar entries and turns them into rectangles and painted
 * text. set_series and load replace the entries and lay them out at once. resizeEvent lays them
 * out again for the new size, and paintEvent draws from the stored rectangles. paintEvent and
 * lay_out compute the baseline and slot width with the same formulas, so a change to one must be
 * matched in the other or the labels drift from the bars.
 */
#include "app/gui/bar_chart.h"

#include <QPainter>
#include <QPaintEvent>
#include <algorithm>
#include <cmath>

#include "engine/components/framework/dataset.h"
#include "engine/components/framework/row_reader.h"

namespace app {

namespace {
constexpr int kMargin = 8;
constexpr int kGap = 6;
}  // namespace

// The white Window colour, together with auto-fill, gives the chart a white background under the
// painter.
BarChart::BarChart(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
}

void BarChart::set_series(const std::vector<std::pair<QString, double>>& entries) {
  bars_.clear();
  for (const auto& [label, value] : entries) bars_.push_back({label, value, {}});
  lay_out();
  update();
}

// Returns 0 and clears the chart when the dataset is closed or has fewer than two fields.
int BarChart::load(kvt::dbf::DataSet& data) {
  std::vector<std::pair<QString, double>> entries;
  if (data.Active() && data.FieldCount() >= 2) {
    kvt::dbf::RowReader reader(data);
    // Reads every row (up to INT32_MAX) from the start; for each row visited, the callback takes
    // field 0's display text as the label and field 1 as a float value.
    reader.Read(std::nullopt, INT32_MAX, [&](const kvt::dbf::Bookmark&) {
      const std::u16string label = data.Fields(0).DisplayText();
      entries.emplace_back(QString::fromUtf16(label.data(), static_cast<qsizetype>(label.size())),
                           data.Fields(1).AsFloat());
    });
  }
  set_series(entries);
  return static_cast<int>(entries.size());
}

void BarChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  lay_out();
}

void BarChart::lay_out() {
  // With no bars there is nothing to place; paintEvent still draws the baseline.
  if (bars_.empty()) return;
  const int text_height = fontMetrics().height();
  const int top = kMargin + text_height;                      // room for the values
  const int bottom = height() - kMargin - text_height;        // room for the labels
  const int plot_height = std::max(0, bottom - top);
  const int n = static_cast<int>(bars_.size());
  // Each bar gets an equal slot of the inner width, at least 1 pixel. For example, width 416 with
  // 4 bars gives (416 - 16) / 4 = 100.
  const int slot = std::max(1, (width() - 2 * kMargin) / n);
  double max_value = 0;
  for (const Bar& b : bars_) max_value = std::max(max_value, b.value);
  for (int i = 0; i < n; ++i) {
    Bar& b = bars_[static_cast<std::size_t>(i)];
    // Height is the value's share of the largest value, rounded. With plot_height 200, value 50
    // and max 200, that is lround(200 * 0.25) = 50. Values of 0 or below, or a non-positive
    // maximum, give no bar.
    const int h = max_value > 0 && b.value > 0
                      ? static_cast<int>(std::lround(plot_height * (b.value / max_value)))
                      : 0;
    // Half the gap on each side centres the bar in its slot; with slot 100, bar 1 starts at 8 +
    // 100 + 3 = 111 and is 94 wide.
    const int x = kMargin + i * slot + kGap / 2;
    b.rect = h > 0 ? QRect(x, bottom - h, std::max(1, slot - kGap), h) : QRect();
  }
}

void BarChart::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  const int text_height = fontMetrics().height();
  const int bottom = height() - kMargin - text_height;
  painter.setPen(Qt::black);
  painter.drawLine(kMargin, bottom, width() - kMargin, bottom);
  const int n = static_cast<int>(bars_.size());
  if (n == 0) return;
  const int slot = std::max(1, (width() - 2 * kMargin) / n);
  for (int i = 0; i < n; ++i) {
    const Bar& b = bars_[static_cast<std::size_t>(i)];
    const int x = kMargin + i * slot;
    if (!b.rect.isEmpty()) painter.fillRect(b.rect, bar_color());
    // When a bar has no rectangle, its value is printed just above the baseline.
    const int value_top = (b.rect.isEmpty() ? bottom : b.rect.top()) - text_height;
    painter.drawText(QRect(x, value_top, slot, text_height), Qt::AlignCenter,
                     QString::number(b.value, 'g', 10));
    painter.drawText(QRect(x, bottom, slot, text_height), Qt::AlignCenter, b.label);
  }
}

}  // namespace app

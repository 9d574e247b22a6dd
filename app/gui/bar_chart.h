#pragma once
// BarChart: a bar chart of one series drawn with QPainter: one bar per
// entry, in the order given, left to right, each labelled under its bar
// with its label and above it with its value. Bar heights are in the ratio
// of the values (the largest fills the plot area; values below 0 draw as
// 0). bars() tells where each bar was laid out, for the window's tests.
// load() fills it from a dataset: field 0 gives the labels (display text),
// field 1 the values, read through a RowReader so the dataset stays on its
// record.
// Ownership: a widget owned by its Qt parent; it keeps copies of the data.
// Thread safety: the GUI thread only.
#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

#include "app/gui/widgets.h"

namespace kvt::dbf {
class DataSet;
}

namespace app {

class BarChart : public QWidget, public FormComponent {
  Q_OBJECT
 public:
  struct Bar {
    QString label;
    double value = 0;
    QRect rect;  // the bar's fill, in widget coordinates (empty for 0)
  };

  BarChart(const QString& name, QWidget* parent);
  // Shows the entries; an empty list draws no bar.
  void set_series(const std::vector<std::pair<QString, double>>& entries);
  // The dataset's rows, when it is open; else no bar. Returns the rows read.
  int load(kvt::dbf::DataSet& data);
  void clear() { set_series({}); }
  // The bars as laid out for the current size.
  const std::vector<Bar>& bars() const { return bars_; }
  QColor bar_color() const { return QColor(65, 105, 225); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void lay_out();
  std::vector<Bar> bars_;
};

}  // namespace app

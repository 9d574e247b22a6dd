#pragma once
// Shared by the two sources of the database window: text conversion,
// attaching a display formatter to a field by name, and building the rows
// of captioned values and the export buttons of its pages.
#include <QBoxLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QString>
#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>

#include "app/gui/widgets.h"
#include "engine/components/framework/dataset.h"

namespace app::detail {

inline QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

// The formatter on the first field of that name, when the dataset has one;
// centred when asked.
inline void attach(kvt::dbf::DataSet& data, const char16_t* name,
                   std::function<void(kvt::dbf::Field&, std::u16string&, bool)> handler,
                   bool centred = false) {
  kvt::dbf::Field* f = data.FindField(name);
  if (f == nullptr) return;
  f->OnGetText = std::move(handler);
  if (centred) f->FieldAlignment = kvt::dbf::Alignment::Center;
}

// A button added to `layout`; the parent owns it.
inline Button* add_button(QBoxLayout* layout, const char* name, const char* caption, QWidget* parent) {
  auto* b = new Button(QString::fromLatin1(name), QString::fromUtf8(caption), parent);
  layout->addWidget(b);
  return b;
}

// One row of a details grid: a caption label and the value label it
// names, stored through `value`.
struct ValueRow {
  const char* caption_name;
  const char* caption;  // UTF-8
  const char* value_name;
  Label** value;
};

// The rows in grid rows 0, 1, ..., each value label showing `initial`
// until it is filled; the parent owns the labels.
inline void add_values(QGridLayout* grid, std::initializer_list<ValueRow> rows, const QString& initial,
                       QWidget* parent) {
  int row = 0;
  for (const ValueRow& r : rows) {
    grid->addWidget(new Label(QString::fromLatin1(r.caption_name), QString::fromUtf8(r.caption), parent), row, 0);
    *r.value = new Label(QString::fromLatin1(r.value_name), initial, parent);
    grid->addWidget(*r.value, row, 1);
    ++row;
  }
}

// The TXT, CSV and XLS export buttons in a row added to `column`, named
// by `names` in that order; the parent owns them.
inline std::tuple<Button*, Button*, Button*> add_export_buttons(QBoxLayout* column,
                                                               const std::array<const char*, 3>& names,
                                                               QWidget* parent) {
  auto* row = new QHBoxLayout;
  column->addLayout(row);
  return {add_button(row, names[0], "TXT", parent), add_button(row, names[1], "CSV", parent),
          add_button(row, names[2], "XLS", parent)};
}

}  // namespace app::detail

#pragma once
// The controls the windows are built from, each with the properties the
// translation reads and writes by name, as Qt properties:
//   Caption  the visible caption (label and button text, group box title,
//            tab text, window title)
//   Text     the edited text (edits, combo boxes)
//   Hint     the tool tip shown by the hint filter (hint_filter.h)
//   Items    combo and list box entries, grid column titles
//   Lines    memo lines
//   EditLabel  the attached label of a labelled edit (a Label, so the path
//            "EditLabel.Caption" resolves through property_path.h)
// Writing Items or Lines with the same count rewrites the entries in place.
//
// A Form's components() lists its controls in their creation order, the
// order in which the translation and the harvest visit them; a control
// inside a composite control (a labelled edit's label) is not listed.
//
// Event semantics the windows rely on: CheckBox::Click and RadioButton::Click
// fire on programmatic state changes too, TrackBar::Change on programmatic
// positions; ComboBox::Change only on the user's selection; leaving a
// control by focus is focus_exit.h.
//
// Ownership: every control belongs to its Qt parent. Thread safety: the GUI
// thread only.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStringList>
#include <QTabWidget>
#include <QTableView>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/gui/dataset_table_model.h"

class QStandardItemModel;

namespace app {

// The creation order of a control; 0 for parts of a composite control.
class FormComponent {
 public:
  FormComponent();
  std::uint64_t creation_order() const noexcept { return creation_order_; }

 protected:
  void mark_as_part() noexcept { creation_order_ = 0; }

 private:
  std::uint64_t creation_order_;
};

// A window: Caption is the window title. Shown modeless with show() or
// modal with exec() (window_flags.h).
class Form : public QDialog, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE set_caption)
 public:
  explicit Form(const QString& name, QWidget* parent = nullptr);
  QString caption() const { return windowTitle(); }
  void set_caption(const QString& text) { setWindowTitle(text); }
  // Its controls (at any depth) in creation order.
  std::vector<QObject*> components() const;
  // Names given to more than one of its controls, or to none (""). The
  // translation finds controls by name, so a window must have none.
  QStringList ambiguous_component_names() const;
  // Escape closes the window only when this is set (a dialog with a Cancel
  // button); other windows ignore it.
  void set_close_on_escape(bool on) { close_on_escape_ = on; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool close_on_escape_ = false;
};

class Label : public QLabel, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE set_caption)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  Label(const QString& name, const QString& caption, QWidget* parent);
  QString caption() const { return text(); }
  void set_caption(const QString& t) { setText(t); }
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }

 private:
  friend class LabeledEdit;
};

// Enter in a window clicks a button only when it is made the default one
// (setDefault); buttons are never chosen as default by focus alone.
class Button : public QPushButton, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE set_caption)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  Button(const QString& name, const QString& caption, QWidget* parent);
  QString caption() const { return text(); }
  void set_caption(const QString& t) { setText(t); }
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }
};

class CheckBox : public QCheckBox, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE set_caption)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  CheckBox(const QString& name, const QString& caption, QWidget* parent);
  QString caption() const { return text(); }
  void set_caption(const QString& t) { setText(t); }
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }
 signals:
  // Every change of the checked state, by the user or by code.
  void Click();
};

class RadioButton : public QRadioButton, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE set_caption)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  RadioButton(const QString& name, const QString& caption, QWidget* parent);
  QString caption() const { return text(); }
  void set_caption(const QString& t) { setText(t); }
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }
 signals:
  // The button became checked, by the user or by code.
  void Click();
};

class GroupBox : public QGroupBox, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE set_caption)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  GroupBox(const QString& name, const QString& caption, QWidget* parent);
  QString caption() const { return title(); }
  void set_caption(const QString& t) { setTitle(t); }
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }
};

// A framed area with a centred caption; holds other controls.
class Panel : public QFrame, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE set_caption)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  Panel(const QString& name, const QString& caption, QWidget* parent);
  QString caption() const { return caption_; }
  void set_caption(const QString& t);
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};

class Edit : public QLineEdit, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Text READ text_value WRITE set_text_value)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  Edit(const QString& name, QWidget* parent);
  QString text_value() const { return text(); }
  void set_text_value(const QString& t) { setText(t); }
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }
};

// An edit with a label above it, moved and shown with it.
class LabeledEdit : public QWidget, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Text READ text WRITE set_text)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
  Q_PROPERTY(QObject* EditLabel READ edit_label_object)
 public:
  LabeledEdit(const QString& name, const QString& label_caption, QWidget* parent);
  QString text() const;
  void set_text(const QString& t);
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t);
  Label* edit_label() const { return label_; }
  QObject* edit_label_object() const { return label_; }
  QLineEdit* line_edit() const { return edit_; }
 signals:
  // The text changed, by the user or by code.
  void Change();

 private:
  Label* label_;     // child
  QLineEdit* edit_;  // child
};

class Memo : public QPlainTextEdit, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QStringList Lines READ lines WRITE set_lines)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  Memo(const QString& name, QWidget* parent);
  QStringList lines() const;
  // The same count of lines: each line is replaced in place, so the text
  // after the last line and the scroll position stay.
  void set_lines(const QStringList& lines);
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }
};

class ComboBox : public QComboBox, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Text READ text WRITE set_text)
  Q_PROPERTY(QStringList Items READ items WRITE set_items)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  ComboBox(const QString& name, QWidget* parent);
  // The edited text of an editable box, the selected entry's text otherwise.
  QString text() const { return currentText(); }
  // Editable: the edit text. Otherwise selects the entry with that text.
  void set_text(const QString& t);
  QStringList items() const;
  // Replaces the entries. With the same count the texts are rewritten in
  // place and the selection stays; otherwise the list is replaced and the
  // selected index kept when it still exists.
  void set_items(const QStringList& items);
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }
 signals:
  // The user chose an entry (not fired by code).
  void Change();
};

// The skinned combo box: the same, and writing Items never moves the
// selected entry (its index is read before and set back after).
class SkinComboBox : public ComboBox {
  Q_OBJECT
 public:
  SkinComboBox(const QString& name, QWidget* parent);
};

class ListBox : public QListWidget, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QStringList Items READ items WRITE set_items)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  ListBox(const QString& name, QWidget* parent);
  QStringList items() const;
  // As ComboBox::set_items.
  void set_items(const QStringList& items);
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }
};

// A grid with a column header; Items are the column titles. Until a model is
// set it shows an empty model with the columns given at construction.
// With a data source (set_data_source) it shows that dataset through a
// DatasetTableModel: its selected row follows the dataset's current record
// and selecting a row makes that record current. Columns cannot be moved.
// Column numbers below are the model's (field i is column i); mouse_coord
// answers in grid coordinates, where the indicator column and the title
// row are number 0.
class DbGrid : public QTableView, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QStringList Items READ items WRITE set_items)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  // Paints one cell instead of the grid; returns false to let the grid
  // paint it.
  using CellPainter =
      std::function<bool(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index)>;

  DbGrid(const QString& name, const QStringList& column_titles, QWidget* parent);
  QStringList items() const;
  // Sets the titles of the existing columns; extra titles are ignored and
  // columns without one keep theirs.
  void set_items(const QStringList& titles);
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }

  // Shows the source's dataset (the source must outlive the grid).
  void set_data_source(kvt::dbf::DataSource& source);
  DatasetTableModel* dataset_model() const { return dataset_model_; }
  int column_count() const;
  QString column_title(int column) const;
  void set_column_title(int column, const QString& title);
  bool column_visible(int column) const { return !isColumnHidden(column); }
  void set_column_visible(int column, bool visible) { setColumnHidden(column, !visible); }
  int column_width(int column) const { return columnWidth(column); }
  void set_column_width(int column, int width) { setColumnWidth(column, width); }
  // The grid column and row under a point of the viewport: (column + 1,
  // row + 1) over a cell, 0 for the indicator column and the title row, -1
  // outside the grid's cells.
  QPoint mouse_coord(const QPoint& pos) const;
  // Sets each column's width to the widest of its title and the trimmed
  // display texts of the first `records` records, plus 10 pixels, in the
  // grid's font; a column whose width would not be positive keeps its
  // width. Then the dataset returns to its first record. Returns the number
  // of records read.
  int auto_size_columns(int records);
  CellPainter draw_column_cell;

 private:
  QStandardItemModel* own_model_;  // child; the model until another is set
  DatasetTableModel* dataset_model_ = nullptr;  // child
  bool following_ = false;  // the selection follows the dataset
};

// A page of a PageControl; Caption is its tab text.
class TabSheet : public QWidget, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ caption WRITE set_caption)
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  TabSheet(const QString& name, const QString& caption, QWidget* parent = nullptr);
  QString caption() const { return caption_; }
  void set_caption(const QString& t);
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t);

 private:
  friend class PageControl;
  QTabWidget* tab_widget() const;
  QString caption_;
};

class PageControl : public QTabWidget, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  PageControl(const QString& name, QWidget* parent);
  // Adds the sheet as the last page, with its caption and hint.
  void add_sheet(TabSheet* sheet);
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }
};

// A horizontal slider whose Change fires for every new position, also for
// positions set by code.
class TrackBar : public QSlider, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  TrackBar(const QString& name, QWidget* parent);
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }
 signals:
  void Change();
};

}  // namespace app

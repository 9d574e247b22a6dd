/*
 * Implements the named controls that windows are built from: each constructor sets the object
 * name, and some connect Qt signals to the control's own Click or Change. Each control takes a
 * number from a shared counter when its FormComponent base is built, and Form::components()
 * collects descendants by that number, skipping parts (number 0) and controls of nested windows.
 * With an unchanged count, the Items and Lines setters rewrite entries in place; otherwise they
 * rebuild the list. DbGrid paints cells through an optional callback and, once given a data
 * source, keeps its selection and the dataset's current record in step through DatasetTableModel.
 */
#include "app/gui/widgets.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QItemSelectionModel>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

#include "app/gui/exception_boundary.h"
#include "engine/components/framework/dataset.h"
#include "engine/components/framework/row_reader.h"

namespace app {

namespace {

// fetch_add gives each new control the next number; starting at 1 keeps 0 free to mark a part.
std::atomic<std::uint64_t> g_next_creation_order{1};

void name_control(QObject* control, const QString& name) { control->setObjectName(name); }

}  // namespace

// The number is taken when this base is constructed, which for the controls below is after their
// Qt base and before their own constructor body runs.
FormComponent::FormComponent() : creation_order_(g_next_creation_order.fetch_add(1)) {}

// --- Form -------------------------------------------------------------------

Form::Form(const QString& name, QWidget* parent) : QDialog(parent) {
  name_control(this, name);
  // Number 0 keeps the form out of components(), both its own list and that of any window holding
  // it.
  mark_as_part();  // a window is not one of its own components
}

std::vector<QObject*> Form::components() const {
  std::vector<std::pair<std::uint64_t, QObject*>> found;
  // findChildren searches all descendants, not only direct children.
  for (QObject* child : findChildren<QObject*>()) {
    const auto* component = dynamic_cast<const FormComponent*>(child);
    // dynamic_cast crosses from the QObject base to the FormComponent base; layouts, plain Qt
    // widgets and parts fail one of the two tests and are skipped.
    if (component == nullptr || component->creation_order() == 0) continue;
    // A control inside another window (a child dialog) belongs to that one.
    if (auto* widget = qobject_cast<QWidget*>(child); widget != nullptr && widget->window() != this)
      continue;
    found.emplace_back(component->creation_order(), child);
  }
  // The numbers are unique, so sorting by them alone gives creation order whatever order
  // findChildren returned.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<QObject*> result;
  result.reserve(found.size());
  for (const auto& entry : found) result.push_back(entry.second);
  return result;
}

QStringList Form::ambiguous_component_names() const {
  QStringList seen;
  QStringList ambiguous;
  for (const QObject* component : components()) {
    const QString name = component->objectName();
    // Example: names A, B, A, "" give ["A", ""]; the second test keeps each name listed once, even
    // when it occurs three times.
    if ((name.isEmpty() || seen.contains(name)) && !ambiguous.contains(name))
      ambiguous.push_back(name);
    seen.push_back(name);
  }
  return ambiguous;
}

void Form::keyPressEvent(QKeyEvent* event) {
  // Only plain Escape is stopped; with a modifier, or with close_on_escape_ set, QDialog handles
  // the key and rejects the dialog.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
      !close_on_escape_) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

// --- captions ---------------------------------------------------------------

Label::Label(const QString& name, const QString& caption, QWidget* parent)
    : QLabel(caption, parent) {
  name_control(this, name);
}

Button::Button(const QString& name, const QString& caption, QWidget* parent)
    : QPushButton(caption, parent) {
  name_control(this, name);
  // In a QDialog an auto-default button becomes the default while it has focus; turning that off
  // means Enter clicks only a button explicitly made default.
  setAutoDefault(false);
}

CheckBox::CheckBox(const QString& name, const QString& caption, QWidget* parent)
    : QCheckBox(caption, parent) {
  name_control(this, name);
  // toggled fires for setChecked from code too, so Click follows every change of state.
  connect(this, &QCheckBox::toggled, this, [this] { emit Click(); });
}

RadioButton::RadioButton(const QString& name, const QString& caption, QWidget* parent)
    : QRadioButton(caption, parent) {
  name_control(this, name);
  // toggled also fires when a button loses its check to another in its group; only the switch to
  // checked emits Click.
  connect(this, &QRadioButton::toggled, this, [this](bool on) {
    if (on) emit Click();
  });
}

GroupBox::GroupBox(const QString& name, const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent) {
  name_control(this, name);
}

Panel::Panel(const QString& name, const QString& caption, QWidget* parent)
    : QFrame(parent), caption_(caption) {
  name_control(this, name);
  setFrameStyle(QFrame::Panel | QFrame::Raised);
}

void Panel::set_caption(const QString& t) {
  caption_ = t;
  update();
}

void Panel::paintEvent(QPaintEvent* event) {
  // The base class draws the frame first; the caption is then drawn on top, centred inside the
  // frame.
  QFrame::paintEvent(event);
  if (caption_.isEmpty()) return;
  QPainter painter(this);
  painter.drawText(contentsRect(), Qt::AlignCenter, caption_);
}

// --- edits ------------------------------------------------------------------

Edit::Edit(const QString& name, QWidget* parent) : QLineEdit(parent) { name_control(this, name); }

LabeledEdit::LabeledEdit(const QString& name, const QString& label_caption, QWidget* parent)
    : QWidget(parent),
      label_(new Label(QStringLiteral("EditLabel"), label_caption, this)),
      edit_(new QLineEdit(this)) {
  name_control(this, name);
  // Marking the label as a part keeps it out of the form's components, even though it is a Label
  // with its own number.
  label_->mark_as_part();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(label_);
  layout->addWidget(edit_);
  // Giving focus to the composite control moves it to the edit.
  setFocusProxy(edit_);
  // textChanged fires for setText as well as for typing, so Change follows code changes too.
  connect(edit_, &QLineEdit::textChanged, this, [this] { emit Change(); });
}

QString LabeledEdit::text() const { return edit_->text(); }
void LabeledEdit::set_text(const QString& t) { edit_->setText(t); }

// The tip is set on both widgets, so hovering the edit itself shows the hint as well.
void LabeledEdit::set_hint(const QString& t) {
  setToolTip(t);
  edit_->setToolTip(t);
}

Memo::Memo(const QString& name, QWidget* parent) : QPlainTextEdit(parent) {
  name_control(this, name);
}

QStringList Memo::lines() const {
  // An empty document gives no lines; splitting its empty text would give one empty line instead.
  if (document()->isEmpty()) return {};
  return toPlainText().split(QChar(u'\n'));
}

void Memo::set_lines(const QStringList& lines) {
  const QStringList old = this->lines();
  // With a different count the whole text is replaced, which resets the cursor and scroll
  // position.
  if (old.size() != lines.size()) {
    setPlainText(lines.join(QChar(u'\n')));
    return;
  }
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (old[i] == lines[i]) continue;
    // Block i holds line i; the cursor starts at the block, selects to its end and insertText
    // replaces just that text. Example: ["a","b"] to ["a","c"] rewrites only block 1.
    QTextCursor cursor(document()->findBlockByNumber(static_cast<int>(i)));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(lines[i]);
  }
}

// --- lists ------------------------------------------------------------------

ComboBox::ComboBox(const QString& name, QWidget* parent) : QComboBox(parent) {
  name_control(this, name);
  // activated fires only on a user choice, never on setCurrentIndex, so code that changes the
  // selection gets no Change.
  connect(this, &QComboBox::activated, this, [this] { emit Change(); });
}

void ComboBox::set_text(const QString& t) {
  if (isEditable()) {
    setEditText(t);
    return;
  }
  // Both flags together demand an exact, case-sensitive match; if there is none, findText gives -1
  // and the selection is cleared.
  setCurrentIndex(findText(t, Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

QStringList ComboBox::items() const {
  QStringList result;
  result.reserve(count());
  for (int i = 0; i < count(); ++i) result.push_back(itemText(i));
  return result;
}

void ComboBox::set_items(const QStringList& items) {
  // Index and typed text are read before any change, because clear() loses both.
  const int selected = currentIndex();
  const QString edited = isEditable() ? currentText() : QString();
  if (items.size() == count()) {
    for (int i = 0; i < count(); ++i) setItemText(i, items[i]);
  } else {
    // The blocker keeps clear() and addItems() from emitting the box's own signals while the list
    // is rebuilt.
    const QSignalBlocker block(this);
    clear();
    addItems(items);
    // The old index is kept only if it still exists. Example: index 3 and a new list of 2 entries
    // give -1; index 1 stays 1.
    setCurrentIndex(selected < count() ? selected : -1);
  }
  // An editable box keeps what the user typed unless it showed an entry.
  if (isEditable() && selected < 0) setEditText(edited);
}

// Adds nothing of its own; Items are written by ComboBox::set_items.
SkinComboBox::SkinComboBox(const QString& name, QWidget* parent) : ComboBox(name, parent) {}

ListBox::ListBox(const QString& name, QWidget* parent) : QListWidget(parent) {
  name_control(this, name);
}

QStringList ListBox::items() const {
  QStringList result;
  result.reserve(count());
  for (int i = 0; i < count(); ++i) result.push_back(item(i)->text());
  return result;
}

void ListBox::set_items(const QStringList& items) {
  if (items.size() == count()) {
    for (int i = 0; i < count(); ++i) item(i)->setText(items[i]);
    return;
  }
  // Unlike ComboBox, clear() and addItems() run here without a signal blocker, so QListWidget's
  // change signals reach any connected slots.
  const int selected = currentRow();
  clear();
  addItems(items);
  // The row is kept only if it is still within the new list; otherwise no row is current after
  // clear().
  if (selected >= 0 && selected < count()) setCurrentRow(selected);
}

// --- grid -------------------------------------------------------------------

namespace {

// Paints cells through the grid's draw_column_cell when it takes them.
class GridCellDelegate : public QStyledItemDelegate {
 public:
  // Parenting the delegate to the grid ties its lifetime to the grid, since setItemDelegate does
  // not take ownership.
  explicit GridCellDelegate(DbGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // An empty callback, or one that returns false, falls through to the default painting.
    if (grid_->draw_column_cell && grid_->draw_column_cell(painter, option, index)) return;
    QStyledItemDelegate::paint(painter, option, index);
  }

 private:
  DbGrid* grid_;
};

}  // namespace

DbGrid::DbGrid(const QString& name, const QStringList& column_titles, QWidget* parent)
    : QTableView(parent), own_model_(new QStandardItemModel(0, 0, this)) {
  name_control(this, name);
  own_model_->setColumnCount(static_cast<int>(column_titles.size()));
  own_model_->setHorizontalHeaderLabels(column_titles);
  setModel(own_model_);
  // Columns cannot be dragged, so a view column is always the model column of the same number.
  horizontalHeader()->setSectionsMovable(false);
  setItemDelegate(new GridCellDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

QStringList DbGrid::items() const {
  QStringList result;
  if (model() == nullptr) return result;
  const int columns = model()->columnCount();
  for (int i = 0; i < columns; ++i)
    result.push_back(model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString());
  return result;
}

void DbGrid::set_items(const QStringList& titles) {
  if (model() == nullptr) return;
  // Example: with 3 columns, 5 titles set the first 3; with 2 titles, column 2 keeps its own.
  const int columns = std::min(model()->columnCount(), static_cast<int>(titles.size()));
  for (int i = 0; i < columns; ++i)
    model()->setHeaderData(i, Qt::Horizontal, titles[i], Qt::DisplayRole);
}

void DbGrid::set_data_source(kvt::dbf::DataSource& source) {
  // Any previous dataset model is deleted first; own_model_ stays alive as a child but is no
  // longer shown.
  delete dataset_model_;
  dataset_model_ = new DatasetTableModel(source, this);
  setModel(dataset_model_);
  DatasetTableModel* m = dataset_model_;
  // The selection follows the dataset's current record...
  const auto follow = [this, m](int row) {
    following_ = true;
    // The current column is kept; it is -1 when nothing is current, so max makes it 0.
    if (row >= 0)
      setCurrentIndex(m->index(row, std::max(0, currentIndex().column())));
    else
      clearSelection();
    following_ = false;
  };
  connect(m, &DatasetTableModel::current_row_changed, this, follow);
  // A reset invalidates row positions, so the selection is set again from the model's current row.
  connect(m, &QAbstractItemModel::modelReset, this, [m, follow] { follow(m->current_row()); });
  // ... and a row the user selects becomes the dataset's current record.
  connect_guarded(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                  [this, m](const QModelIndex& current, const QModelIndex&) {
                    if (!following_ && current.isValid()) m->go_to_row(current.row());
                  });
  follow(m->current_row());
}

int DbGrid::column_count() const { return model() == nullptr ? 0 : model()->columnCount(); }

QString DbGrid::column_title(int column) const {
  return model() == nullptr ? QString()
                            : model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

void DbGrid::set_column_title(int column, const QString& title) {
  if (model() != nullptr) model()->setHeaderData(column, Qt::Horizontal, title, Qt::DisplayRole);
}

QPoint DbGrid::mouse_coord(const QPoint& pos) const {
  const int column = columnAt(pos.x());
  const int row = rowAt(pos.y());
  // columnAt and rowAt give -1 outside the cells; adding 1 shifts to grid coordinates, so the
  // first cell is (1, 1).
  if (column < 0 || row < 0) return {-1, -1};
  return {column + 1, row + 1};
}

int DbGrid::auto_size_columns(int records) {
  kvt::dbf::DataSet* ds = dataset_model_ == nullptr ? nullptr : dataset_model_->dataset();
  const int columns = column_count();
  // Without a dataset model or an active dataset, nothing is read and no width changes.
  if (ds == nullptr || !ds->Active()) return 0;
  const QFontMetrics metrics(font());
  const auto width_of = [&](const QString& text) { return metrics.horizontalAdvance(text.trimmed()) + 10; };
  std::vector<int> widths(static_cast<std::size_t>(columns), 0);
  // Widths start from the titles, so no column becomes narrower than its title plus the padding.
  for (int c = 0; c < columns; ++c) widths[static_cast<std::size_t>(c)] = width_of(column_title(c));
  kvt::dbf::RowReader reader(*ds);
  // The callback reads field texts from ds itself rather than from the bookmark, so they are those
  // of the record ds is on at each call.
  const int read = reader.Read(std::nullopt, records, [&](const kvt::dbf::Bookmark&) {
    // The column loop is bounded by both the grid's columns and the dataset's fields, so neither
    // index goes out of range.
    for (int c = 0; c < columns && c < ds->FieldCount(); ++c) {
      const std::u16string text = ds->Fields(c).DisplayText();
      widths[static_cast<std::size_t>(c)] = std::max(
          widths[static_cast<std::size_t>(c)],
          width_of(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()))));
    }
  });
  for (int c = 0; c < columns; ++c)
    if (widths[static_cast<std::size_t>(c)] > 0) setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
  if (!ds->Bof()) ds->First();
  return read;
}

// --- pages ------------------------------------------------------------------

TabSheet::TabSheet(const QString& name, const QString& caption, QWidget* parent)
    : QWidget(parent), caption_(caption) {
  name_control(this, name);
}

QTabWidget* TabSheet::tab_widget() const {
  // A page's parent is the tab widget's internal stack.
  QWidget* stack = parentWidget();
  // A sheet not yet added to a PageControl has no such parent, so its caption and hint are only
  // stored on the sheet.
  if (stack == nullptr || qobject_cast<QStackedWidget*>(stack) == nullptr) return nullptr;
  return qobject_cast<QTabWidget*>(stack->parentWidget());
}

void TabSheet::set_caption(const QString& t) {
  caption_ = t;
  if (QTabWidget* tabs = tab_widget()) tabs->setTabText(tabs->indexOf(this), t);
}

void TabSheet::set_hint(const QString& t) {
  setToolTip(t);
  if (QTabWidget* tabs = tab_widget()) tabs->setTabToolTip(tabs->indexOf(this), t);
}

PageControl::PageControl(const QString& name, QWidget* parent) : QTabWidget(parent) {
  name_control(this, name);
}

void PageControl::add_sheet(TabSheet* sheet) {
  // addTab moves the sheet into the tab widget's stack; the caption and tip stored on it
  // beforehand become the tab's.
  const int index = addTab(sheet, sheet->caption());
  setTabToolTip(index, sheet->toolTip());
}

TrackBar::TrackBar(const QString& name, QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  name_control(this, name);
  // valueChanged also fires for setValue, so Change follows positions set by code.
  connect(this, &QSlider::valueChanged, this, [this] { emit Change(); });
}

}  // namespace app

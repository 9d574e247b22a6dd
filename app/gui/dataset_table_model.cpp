/*
 * Adapts a dataset to Qt's table model by caching rows as a bookmark plus each field's display
 * text. Link receives the dataset's notifications and turns them into reset, which drops the cache
 * and rereads the first block, or follow_current, which relocates the current record among the
 * cached rows. read_block always continues after the last cached bookmark, so rows arrive in order
 * and the view learns of them through insert notifications. go_to_row sets moving_ while it
 * repositions the dataset, so the notifications that move causes only update the indicator instead
 * of dropping the cache.
 */
#include "app/gui/dataset_table_model.h"

#include "engine/components/framework/data_link.h"
#include "engine/components/framework/dataset.h"
#include "engine/components/framework/row_reader.h"

namespace app {

namespace {

// Left, and any value not listed, maps to left alignment.
Qt::Alignment alignment_of(kvt::dbf::Alignment a) {
  switch (a) {
    case kvt::dbf::Alignment::Center: return Qt::AlignCenter;
    case kvt::dbf::Alignment::Right: return Qt::AlignRight | Qt::AlignVCenter;
    case kvt::dbf::Alignment::Left: break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

QString text_of(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// The indicator column's mark of the current record.
const QString kIndicator = QStringLiteral("\u25B6");

}  // namespace

class DatasetTableModel::Link : public kvt::dbf::DataLink {
 public:
  explicit Link(DatasetTableModel& model) : model_(model) {}

 protected:
  // Opening, closing or a layout change rereads the titles as well as the rows.
  void ActiveChanged() override { model_.reset(); }
  void LayoutChanged() override { model_.reset(); }
  // Moves that go_to_row makes arrive as a whole-dataset change too; they
  // only move the current row.
  void DataSetChanged() override {
    if (model_.moving_)
      model_.follow_current();
    else
      model_.reset(true);
  }
  void DataSetScrolled(std::int32_t) override { model_.follow_current(); }
  // Field edits reported while go_to_row is moving are ignored; any other edit drops the cache but
  // keeps the titles.
  void RecordChanged(kvt::dbf::Field*) override {
    if (!model_.moving_) model_.reset(true);
  }

 private:
  DatasetTableModel& model_;
};

DatasetTableModel::DatasetTableModel(kvt::dbf::DataSource& source, QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<Link>(*this)) {
  // The link is attached before reset, which reaches the dataset through it.
  link_->SetDataSource(&source);
  reset();
}

// Detaching stops the source from notifying a link whose model is being destroyed.
DatasetTableModel::~DatasetTableModel() { link_->SetDataSource(nullptr); }

kvt::dbf::DataSet* DatasetTableModel::dataset() const { return link_->GetDataSet(); }

void DatasetTableModel::reset(bool keep_titles) {
  beginResetModel();
  rows_.clear();
  current_row_ = -1;
  kvt::dbf::DataSet* ds = dataset();
  const bool active = ds != nullptr && ds->Active();
  // A closed dataset counts as fully read, so read_block and canFetchMore do nothing.
  at_end_ = !active;
  // The titles set for the columns stay while the fields are the same.
  if (!keep_titles || !active || titles_.size() != ds->FieldCount()) {
    titles_.clear();
    if (active)
      for (std::int32_t i = 0; i < ds->FieldCount(); ++i)
        titles_.push_back(text_of(ds->Fields(i).DisplayName()));
  }
  endResetModel();
  // The first block is read after endResetModel, so the view sees it as an insert into an empty
  // model.
  if (active) {
    read_block(kBlockRows);
    follow_current();
  }
}

void DatasetTableModel::read_block(int count) {
  kvt::dbf::DataSet* ds = dataset();
  if (at_end_ || ds == nullptr || !ds->Active()) return;
  std::vector<Row> block;
  const std::int32_t fields = ds->FieldCount();
  kvt::dbf::RowReader reader(*ds);
  std::optional<kvt::dbf::Bookmark> after;
  if (!rows_.empty()) after = rows_.back().bookmark;
  // Reads up to count records after the last cached bookmark, or from the start when nothing is
  // cached.
  const std::int32_t got = reader.Read(after, count, [&](const kvt::dbf::Bookmark& b) {
    Row row{b, {}};
    row.texts.reserve(fields);
    for (std::int32_t i = 0; i < fields; ++i) row.texts.push_back(text_of(ds->Fields(i).DisplayText()));
    block.push_back(std::move(row));
  });
  records_read_ += got;
  // A short block marks the end. With 300 records, the first call gets 256 and the second gets 44,
  // which is fewer than 256, so at_end_ is set.
  if (got < count) at_end_ = true;
  if (block.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(block.size()) - 1);
  for (Row& r : block) rows_.push_back(std::move(r));
  endInsertRows();
}

void DatasetTableModel::fetch_until(int rows) {
  while (!at_end_ && static_cast<int>(rows_.size()) < rows) {
    const std::size_t before = rows_.size();
    read_block(kBlockRows);
    // Stops if a block added nothing, so the loop cannot spin.
    if (rows_.size() == before) break;
  }
}

void DatasetTableModel::follow_current() {
  int row = -1;
  kvt::dbf::DataSet* ds = dataset();
  if (ds != nullptr && ds->Active() && !ds->IsEmpty()) {
    if (const auto current = ds->GetBookmark()) {
      // Searches the cache and reads further blocks until the bookmark is found or the dataset
      // ends; a record that is never found leaves row at -1.
      for (;;) {
        for (std::size_t i = 0; i < rows_.size() && row < 0; ++i)
          if (rows_[i].bookmark == *current) row = static_cast<int>(i);
        if (row >= 0 || at_end_) break;
        read_block(kBlockRows);
      }
    }
  }
  // Signals fire only on a real change; both the old and the new row's headers are refreshed so
  // the indicator moves.
  if (row == current_row_) return;
  const int old = current_row_;
  current_row_ = row;
  if (old >= 0) emit headerDataChanged(Qt::Vertical, old, old);
  if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
  emit current_row_changed(row);
}

bool DatasetTableModel::go_to_row(int row) {
  kvt::dbf::DataSet* ds = dataset();
  if (ds == nullptr || row < 0 || row >= static_cast<int>(rows_.size())) return false;
  if (row == current_row_) return true;
  moving_ = true;
  try {
    ds->GotoBookmark(rows_[static_cast<std::size_t>(row)].bookmark);
  } catch (...) {
    // moving_ is cleared before rethrowing, so later notifications are not taken for a move.
    moving_ = false;
    throw;
  }
  moving_ = false;
  // The move's own notifications were skipped, so the current row is updated here.
  follow_current();
  return true;
}

std::optional<kvt::dbf::Bookmark> DatasetTableModel::bookmark(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return std::nullopt;
  return rows_[static_cast<std::size_t>(row)].bookmark;
}

int DatasetTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DatasetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

QVariant DatasetTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  if (index.column() >= r.texts.size()) return {};
  if (role == Qt::DisplayRole) return r.texts[index.column()];
  if (role == Qt::TextAlignmentRole) {
    kvt::dbf::DataSet* ds = dataset();
    if (ds == nullptr || index.column() >= ds->FieldCount()) return {};
    // Alignment is read from the live field each time, not from the cache.
    return QVariant::fromValue(alignment_of(ds->Fields(index.column()).FieldAlignment));
  }
  return {};
}

QVariant DatasetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section == current_row_ ? kIndicator : QString();
  if (section < 0 || section >= titles_.size()) return {};
  return titles_[section];
}

bool DatasetTableModel::setHeaderData(int section, Qt::Orientation orientation,
                                      const QVariant& value, int role) {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= titles_.size())
    return false;
  // A title set here survives reset(true) as long as the field count stays the same.
  titles_[section] = value.toString();
  emit headerDataChanged(orientation, section, section);
  return true;
}

bool DatasetTableModel::canFetchMore(const QModelIndex& parent) const {
  // Qt views call fetchMore when scrolled near the end while this is true.
  return !parent.isValid() && !at_end_;
}

void DatasetTableModel::fetchMore(const QModelIndex& parent) {
  if (!parent.isValid()) read_block(kBlockRows);
}

}  // namespace app

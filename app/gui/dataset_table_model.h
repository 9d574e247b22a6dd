#pragma once
// DatasetTableModel: a read-only Qt table model over a dataset of the
// dataset layer, for the program's grids. Column i shows field i: its
// display text (so the fields' OnGetText formatters apply) with the field's
// alignment, under a title that starts as the field's display name and can
// be set (setHeaderData). Rows are read lazily through a RowReader in
// blocks of 256, from the last row read, without moving the dataset's
// visible record; the vertical header is the indicator column, which marks
// the dataset's current record.
//
// It follows the dataset through a data link: opening, closing, a changed
// layout and every whole-dataset change (posts, deletes, a new first
// record) reset the model and drop the cached rows (titles set for the
// columns stay unless the dataset opened, closed or changed its layout); a scroll of the dataset
// moves current_row. go_to_row makes a row's record the dataset's current
// record (the grid calls it when the user selects a row).
//
// Ownership: borrows the data source, which must outlive the model (the
// link leaves it when the model goes).
// Thread safety: the GUI thread only.
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "engine/components/framework/bookmark.h"

namespace kvt::dbf {
class DataSet;
class DataSource;
}  // namespace kvt::dbf

namespace app {

class DatasetTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int kBlockRows = 256;

  DatasetTableModel(kvt::dbf::DataSource& source, QObject* parent);
  ~DatasetTableModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role) override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // The dataset shown (null when the source has none).
  kvt::dbf::DataSet* dataset() const;
  // Records read from the dataset since the model was made (every block
  // of every reset).
  std::int64_t records_read() const noexcept { return records_read_; }
  // Reads rows until `rows` are cached or the dataset ends.
  void fetch_until(int rows);
  // The row of the dataset's current record among the cached rows, -1 when
  // there is none (the dataset is empty or closed).
  int current_row() const { return current_row_; }
  // Makes the record of `row` the dataset's current record; false when the
  // row is not cached.
  bool go_to_row(int row);
  // The bookmark of a cached row.
  std::optional<kvt::dbf::Bookmark> bookmark(int row) const;

 signals:
  // The dataset's current record is now at `row` (-1: none).
  void current_row_changed(int row);

 private:
  class Link;
  struct Row {
    kvt::dbf::Bookmark bookmark;
    QStringList texts;
  };
  // Drops the cached rows and reads the first block; the titles are read
  // from the fields again unless kept (and the field count is unchanged).
  void reset(bool keep_titles = false);
  void read_block(int count);
  void follow_current();

  std::unique_ptr<Link> link_;
  std::int64_t records_read_ = 0;
  std::vector<Row> rows_;
  QStringList titles_;
  bool at_end_ = true;
  int current_row_ = -1;
  bool moving_ = false;  // go_to_row is moving the dataset
};

}  // namespace app

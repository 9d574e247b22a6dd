#pragma once
// DataSource and DataLink: how views (the program's grids, a detail table
// following its master) hear what happens to a dataset. A DataSource names
// one dataset and can be disabled; a DataLink attached to a source is told
// of the dataset's events. The dataset sends each event to its sources,
// which pass it to their links; while the dataset's controls are disabled
// nothing is sent except CheckBrowseMode (DataSet::DisableControls).
//
// Event -> link call:
//   FieldChange        RecordChanged(field)
//   RecordChange       RecordChanged(nullptr)
//   DataSetChange      DataSetChanged()
//   DataSetScroll      DataSetScrolled(distance)
//   LayoutChange, FieldListChange  LayoutChanged()
//   UpdateRecord       UpdateRecord()
//   UpdateState        ActiveChanged() when the dataset opened or closed,
//                      else EditingChanged() when editing began or ended
//   CheckBrowseMode    CheckBrowseMode()
//   PropertyChange     nothing
//
// Ownership: a source borrows its dataset and its links; a link borrows its
// source. Each detaches from the other when destroyed.
// Thread safety: the dataset's thread.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/components/framework/dbf_component.h"

namespace kvt::dbf {

class DataSet;
class DataSource;
class Field;

enum class DataEvent : std::uint8_t {
  FieldChange, RecordChange, DataSetChange, DataSetScroll, LayoutChange, UpdateRecord,
  UpdateState, CheckBrowseMode, PropertyChange, FieldListChange
};

class DataLink {
 public:
  DataLink() = default;
  DataLink(const DataLink&) = delete;
  DataLink& operator=(const DataLink&) = delete;
  virtual ~DataLink();

  DataSource* GetDataSource() const noexcept { return FDataSource; }
  // Leaves the old source and joins Value (may be null).
  void SetDataSource(DataSource* Value);
  DataSet* GetDataSet() const noexcept;
  // The source is enabled and its dataset open.
  bool Active() const noexcept { return FActive; }
  bool Editing() const noexcept { return FEditing; }

 protected:
  virtual void ActiveChanged() {}
  virtual void RecordChanged(Field* /*Field*/) {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(std::int32_t /*Distance*/) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void UpdateRecord() {}

 private:
  friend class DataSource;
  void data_event(DataEvent Event, std::intptr_t Info);
  void update_state();

  DataSource* FDataSource = nullptr;  // borrowed
  bool FActive = false;
  bool FEditing = false;
};

class DataSource : public Component {
 public:
  explicit DataSource(Component* AOwner = nullptr) : Component(AOwner) {}
  ~DataSource() override;

  DataSet* GetDataSet() const noexcept { return FDataSet; }
  // Leaves the old dataset and joins Value (may be null); the links hear
  // ActiveChanged.
  void SetDataSet(DataSet* Value);
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value);
  std::int32_t LinkCount() const noexcept { return static_cast<std::int32_t>(FLinks.size()); }

  // Told after the links: every state change, every record change.
  std::function<void(DataSource&)> OnStateChange;
  std::function<void(DataSource&, Field*)> OnDataChange;

 private:
  friend class DataSet;
  friend class DataLink;
  // From the dataset: passes Event to every link.
  void data_event(DataEvent Event, std::intptr_t Info);
  void update_links();

  DataSet* FDataSet = nullptr;  // borrowed; the dataset clears it when destroyed
  bool FEnabled = true;
  std::vector<DataLink*> FLinks;  // borrowed
};

}  // namespace kvt::dbf

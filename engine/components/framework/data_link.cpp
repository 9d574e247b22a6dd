/*
 * Implements both ends of the path from a dataset to its views: a DataSource keeps borrowed
 * DataLink pointers in FLinks and forwards each event from its dataset to them, and a DataLink
 * turns events into its virtual notifications. Attachment is kept in step on both sides:
 * SetDataSource edits the source's FLinks, SetDataSet goes through the dataset's add_source and
 * remove_source, and both then recompute link state through update_state. Sources loop over copies
 * of FLinks because a link that is told may detach itself. Each destructor detaches from the other
 * side.
 */
#include "engine/components/framework/data_link.h"

#include <algorithm>

#include "engine/components/framework/dataset.h"

namespace kvt::dbf {

// --- DataLink -------------------------------------------------------------------

DataLink::~DataLink() { SetDataSource(nullptr); }

// Joining the same source again returns at once, so FLinks never gets a duplicate entry. State is
// recomputed after the move, so a link that joins an open, enabled dataset hears ActiveChanged,
// and one that leaves it hears ActiveChanged too.
void DataLink::SetDataSource(DataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource != nullptr) std::erase(FDataSource->FLinks, this);
  FDataSource = Value;
  if (FDataSource != nullptr) FDataSource->FLinks.push_back(this);
  update_state();
}

DataSet* DataLink::GetDataSet() const noexcept {
  return FDataSource != nullptr ? FDataSource->GetDataSet() : nullptr;
}

// A change of Active wins over a change of editing: a link that was active and editing when the
// dataset closes hears ActiveChanged only, and FEditing is updated silently.
void DataLink::update_state() {
  const DataSet* ds = GetDataSet();
  const bool active = FDataSource != nullptr && FDataSource->Enabled() && ds != nullptr &&
                      ds->Active();
  const bool editing = active && (ds->State() == DataSetState::Edit ||
                                  ds->State() == DataSetState::Insert);
  if (active != FActive) {
    FActive = active;
    FEditing = editing;
    ActiveChanged();
  } else if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

// UpdateState is handled even on an inactive link, because that is how it becomes active; every
// other event is dropped until then.
void DataLink::data_event(DataEvent Event, std::intptr_t Info) {
  if (Event == DataEvent::UpdateState) {
    update_state();
    return;
  }
  if (!FActive) return;
  switch (Event) {
    case DataEvent::FieldChange: RecordChanged(reinterpret_cast<Field*>(Info)); break;
    case DataEvent::RecordChange: RecordChanged(nullptr); break;
    case DataEvent::DataSetChange: DataSetChanged(); break;
    case DataEvent::DataSetScroll: DataSetScrolled(static_cast<std::int32_t>(Info)); break;
    case DataEvent::LayoutChange:
    case DataEvent::FieldListChange: LayoutChanged(); break;
    case DataEvent::UpdateRecord: UpdateRecord(); break;
    case DataEvent::CheckBrowseMode: CheckBrowseMode(); break;
    // These cases are unreachable, since UpdateState returned above and PropertyChange is meant to
    // do nothing; they keep every enumerator named in the switch.
    case DataEvent::UpdateState:
    case DataEvent::PropertyChange: break;
  }
}

// --- DataSource -----------------------------------------------------------------

DataSource::~DataSource() {
  SetDestroying();
  // Detaching from the dataset first lets the links hear ActiveChanged while they are still
  // attached; each link then erases itself from FLinks in the loop below until the list is empty.
  SetDataSet(nullptr);
  while (!FLinks.empty()) FLinks.back()->SetDataSource(nullptr);
}

void DataSource::SetDataSet(DataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet != nullptr) FDataSet->remove_source(this);
  FDataSet = Value;
  if (FDataSet != nullptr) FDataSet->add_source(this);
  update_links();
}

void DataSource::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  update_links();
}

void DataSource::update_links() {
  // A copy: a link may leave while it is told.
  const std::vector<DataLink*> links = FLinks;
  for (DataLink* l : links) l->update_state();
}

void DataSource::data_event(DataEvent Event, std::intptr_t Info) {
  // A disabled source still passes UpdateState, so its links can go inactive.
  if (Event != DataEvent::UpdateState && !FEnabled) return;
  const std::vector<DataLink*> links = FLinks;
  for (DataLink* l : links) l->data_event(Event, Info);
  // The source's own callbacks run after every link. OnDataChange fires only for the five events
  // that change shown data; UpdateRecord, CheckBrowseMode, FieldListChange and PropertyChange
  // reach no callback.
  if (Event == DataEvent::UpdateState) {
    if (OnStateChange) OnStateChange(*this);
  } else if (Event == DataEvent::FieldChange || Event == DataEvent::RecordChange ||
             Event == DataEvent::DataSetChange || Event == DataEvent::DataSetScroll ||
             Event == DataEvent::LayoutChange) {
    if (OnDataChange)
      OnDataChange(*this, Event == DataEvent::FieldChange ? reinterpret_cast<Field*>(Info) : nullptr);
  }
}

}  // namespace kvt::dbf

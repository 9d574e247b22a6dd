/*
 * Binds a detail dataset to named fields of its master. FFields caches the master fields listed in
 * FFieldNames, and changes reach the detail through OnMasterChange or OnMasterDisable.
 */
#include "engine/components/framework/master_data_link.h"

#include <algorithm>

#include "engine/components/framework/dataset.h"
#include "engine/components/framework/field_defs.h"

namespace kvt::dbf {

void MasterDataLink::SetFieldNames(std::u16string_view Value) {
  if (Value == FFieldNames) return;
  FFieldNames.assign(Value);
  ActiveChanged();
}

void MasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    DataSet& master = *GetDataSet();
    try {
      for (const std::u16string& name : split_field_names(FFieldNames))
        FFields.push_back(&master.FieldByName(name));
    } catch (...) {
      // A failed name lookup leaves no partial field list before the error propagates.
      FFields.clear();
      throw;
    }
  }
  if (!FDetail->Active() || FDetail->Destroying()) return;
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

// Key editing on the master is ignored, and a null AField counts as a change to every field.
void MasterDataLink::RecordChanged(Field* AField) {
  if (GetDataSet()->State() == DataSetState::SetKey || !FDetail->Active() || FFields.empty())
    return;
  if (AField != nullptr && std::find(FFields.begin(), FFields.end(), AField) == FFields.end())
    return;
  if (OnMasterChange) OnMasterChange();
}

void MasterDataLink::CheckBrowseMode() {
  if (FDetail->Active()) FDetail->CheckBrowseMode();
}

}  // namespace kvt::dbf

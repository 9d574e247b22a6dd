#pragma once
// MasterDataLink: the link through which a detail dataset follows the
// current record of its master. It keeps the master's link fields (named
// by a ";"-separated list, resolved whenever the master opens or its
// layout changes) and tells its detail through two callbacks: OnMasterChange
// when the master's record or one of the link fields changed (never while
// the master edits a key), OnMasterDisable when the link went inactive or
// has no fields. Nothing is told while the detail is closed.
//
// Ownership: owned by its detail dataset, which it borrows; borrows the
// master's data source and fields.
// Thread safety: the datasets' thread.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/framework/data_link.h"

namespace kvt::dbf {

class MasterDataLink : public DataLink {
 public:
  explicit MasterDataLink(DataSet& Detail) : FDetail(&Detail) {}

  const std::u16string& FieldNames() const noexcept { return FFieldNames; }
  // Stores the list and resolves it again on an active link
  // ("Field '%s' not found" for a name the master lacks).
  void SetFieldNames(std::u16string_view Value);
  // The master's link fields, in the order of the list.
  const std::vector<Field*>& Fields() const noexcept { return FFields; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void RecordChanged(Field* AField) override;
  void LayoutChanged() override { ActiveChanged(); }
  void CheckBrowseMode() override;

 private:
  DataSet* FDetail;  // borrowed: the owner
  std::u16string FFieldNames;
  std::vector<Field*> FFields;  // borrowed: the master's
};

}  // namespace kvt::dbf

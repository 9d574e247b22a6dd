// DataSet: the framework half of filters and search: the stored Filter
// text, options and Filtered flag, and Locate's calling order around the
// engine dataset's LocateRecord. The engine's dataset (TKVTDataSet)
// applies filters to its cursor and implements the searches.
#include "engine/components/framework/dataset.h"

namespace kvt::dbf {

void DataSet::SetFilterData(std::u16string_view Text, TFilterOptions Options) {
  FFilterText.assign(Text);
  FFilterOptions = Options;
}

bool DataSet::Locate(std::u16string_view KeyFields, const Variant& KeyValues,
                     TLocateOptions Options) {
  CheckActive();
  do_event(BeforeScroll);
  const bool found = LocateRecord(KeyFields, KeyValues, Options);
  if (found) {
    // The cursor stands on the record found: it becomes the visible one.
    resync_current(true, false);
    do_event(AfterScroll);
    DataEvent(DataEvent::DataSetChange);
  }
  return found;
}

bool DataSet::LocateRecord(std::u16string_view /*KeyFields*/, const Variant& /*KeyValues*/,
                           TLocateOptions /*Options*/) {
  return false;
}

Variant DataSet::Lookup(std::u16string_view /*KeyFields*/, const Variant& /*KeyValues*/,
                        std::u16string_view /*ResultFields*/) {
  return Variant::Null();
}

bool DataSet::FindRecord(bool /*Restart*/, bool /*GoForward*/) {
  FFound = false;
  return false;
}

}  // namespace kvt::dbf

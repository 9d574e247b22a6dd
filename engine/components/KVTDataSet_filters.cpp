// KVTDataSet: filters and search of the dataset base. The Filter text
// becomes the cursor's filter expression (the cursor parses it), the
// OnFilterRecord handler is reached through the cursor's record callback,
// and the SQL layer hands its own parsed condition to the cursor. Locate
// and Lookup search with the cursor's Locate (through every filter in
// force) into the spare buffer; FindFirst .. FindLast read through the
// Filter text even while the dataset is not Filtered.
//
// The visible record stays where it is while a search runs; a search
// leaves the cursor elsewhere and marks the position changed, so the next
// navigation first puts the cursor back on the visible record.
#include "engine/components/KVTDataSet.h"

#include <utility>
#include <vector>

#include "engine/components/framework/error_hook.h"

namespace kvt {

// --- filters ---------------------------------------------------------------------------

void TKVTDataSet::ActivateFilters() {
  TKVTCursor& c = cursor(kErrDataSetActivateFiltersNoCursor);
  // Sub-queries of the Filter read this dataset's database, also when the
  // rows are a query's copy in a temporary table of another session.
  c.FFilterSession = GetBaseSession();
  if (!Filter().empty()) {
    c.ActivateFilters(Filter(), (FilterOptions() & dbf::foCaseInsensitive) != 0,
                      (FilterOptions() & dbf::foNoPartialCompare) == 0);
  } else {
    c.DeactivateFilters();
  }
  if (OnFilterRecord()) {
    // The callback goes through the cursor's back-pointer, so a cursor
    // that outlives this dataset (an external one) never calls into it.
    TKVTCursor* owner = &c;
    c.FilterRecord = [owner](const std::byte* Buffer) {
      return FilterRecord(Buffer, owner->Dataset);
    };
  } else {
    c.FilterRecord = nullptr;
  }
  // The records the view holds were chosen under the previous callback.
  c.DisableRecordBitmap();
}

void TKVTDataSet::DeactivateFilters() {
  TKVTCursor& c = cursor(kErrDataSetDeactivateFiltersNoCursor);
  c.DeactivateFilters();
  // Unfiltered, the record callback goes too: left installed, a later
  // refresh of the cursor would put the Filter text back in force.
  if (!c.HasSQLFilter() && c.FilterRecord) {
    c.FilterRecord = nullptr;
    c.DisableRecordBitmap();
  }
}

void TKVTDataSet::SetFilterData(std::u16string_view Text, dbf::TFilterOptions Options) {
  const bool open = Active();
  bool changed = false;
  if (open) {
    CheckBrowseMode();
    cursor(kErrDataSetSetFilterDataNoCursor);
    changed = Text != Filter() || Options != FilterOptions();
  }
  std::u16string old_text = Filter();
  const dbf::TFilterOptions old_options = FilterOptions();
  dbf::DataSet::SetFilterData(Text, Options);
  if (!open || !Filtered()) return;
  if (changed) {
    try {
      ActivateFilters();
    } catch (...) {
      // The filter in force stays the one the stored text describes.
      dbf::DataSet::SetFilterData(old_text, old_options);
      throw;
    }
  }
  First();
}

void TKVTDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    dbf::DataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  cursor(kErrDataSetSetFilteredNoCursor);
  if (Value != Filtered()) {
    // Stored only once the filters are in force or gone: a text that does
    // not parse leaves Filtered as it was.
    if (Value)
      ActivateFilters();
    else
      DeactivateFilters();
    dbf::DataSet::SetFiltered(Value);
  }
  First();
}

void TKVTDataSet::SetOnFilterRecord(FilterRecordEvent Value) {
  if (!Active()) {
    dbf::DataSet::SetOnFilterRecord(std::move(Value));
    return;
  }
  TKVTCursor& c = cursor(kErrDataSetOnFilterRecordNoCursor);
  CheckBrowseMode();
  const bool had = static_cast<bool>(OnFilterRecord());
  dbf::DataSet::SetOnFilterRecord(std::move(Value));
  const bool has = static_cast<bool>(OnFilterRecord());
  if (had != has) {
    if (Filtered())
      ActivateFilters();
    else
      DeactivateFilters();
  } else if (has && Filtered()) {
    // Another handler decides now: the view chosen by the old one is
    // collected again.
    c.DisableRecordBitmap();
  }
  if (Filtered()) First();
}

bool TKVTDataSet::InternalFilterRecord(const std::byte* Buffer) {
  if (!Filtered() || !OnFilterRecord()) return true;
  // The handler reads the record through the fields; the Filter state
  // only reads, so the buffer is not written.
  std::byte* record = const_cast<std::byte*>(Buffer);
  const dbf::DataSetState old_state = SetTempState(dbf::DataSetState::Filter, record);
  std::byte* const old_filter_buffer = std::exchange(FFilterBuffer, record);
  bool accept = true;
  try {
    OnFilterRecord()(*this, accept);
  } catch (...) {
    dbf::HandleCurrentApplicationError(this);
  }
  FFilterBuffer = old_filter_buffer;
  RestoreState(old_state);
  return accept;
}

bool TKVTDataSet::FilterRecord(const std::byte* Buffer, ICursorOwner* Dataset) {
  auto* dataset = dynamic_cast<TKVTDataSet*>(Dataset);
  return dataset == nullptr || dataset->InternalFilterRecord(Buffer);
}

void TKVTDataSet::SetSQLFilter(TKVTExpression* FilterExpr) {
  cursor(kErrDataSetSetSQLFilterNoCursor).SetSQLFilter(FilterExpr);
}

// --- search ----------------------------------------------------------------------------

bool TKVTDataSet::LocateRecord(std::u16string_view KeyFields, const Variant& KeyValues,
                               dbf::TLocateOptions Options) {
  TKVTCursor& c = cursor(kErrDataSetLocateNoCursor);
  CheckBrowseMode();
  CursorPosChanged();
  std::byte* spare = SpareBuffer();
  const dbf::DataSetState old_state = SetTempState(dbf::DataSetState::Filter, spare);
  std::byte* const old_filter_buffer = std::exchange(FFilterBuffer, spare);
  struct Restore {
    TKVTDataSet& ds;
    dbf::DataSetState state;
    std::byte* filter_buffer;
    ~Restore() {
      ds.FFilterBuffer = filter_buffer;
      ds.RestoreState(state);
    }
  } restore{*this, old_state, old_filter_buffer};
  c.FCurrentRecordBuffer = spare;
  return c.Locate(KeyFields, KeyValues, (Options & dbf::loCaseInsensitive) != 0,
                  (Options & dbf::loPartialKey) != 0);
}

Variant TKVTDataSet::Lookup(std::u16string_view KeyFields, const Variant& KeyValues,
                            std::u16string_view ResultFields) {
  if (!LocateRecord(KeyFields, KeyValues, 0)) return Variant::Null();
  // The fields read the record found, with its calculated fields.
  std::byte* spare = SpareBuffer();
  const dbf::DataSetState old_state = SetTempState(dbf::DataSetState::CalcFields, spare);
  struct Restore {
    TKVTDataSet& ds;
    dbf::DataSetState state;
    ~Restore() { ds.RestoreState(state); }
  } restore{*this, old_state};
  ClearAndGetCalcFields(spare);
  const std::vector<std::u16string> names = dbf::split_field_names(ResultFields);
  if (names.empty()) return Variant::Null();
  if (names.size() == 1) return FieldByName(names.front()).Value();
  Variant::Array values;
  values.reserve(names.size());
  for (const std::u16string& name : names) values.push_back(FieldByName(name).Value());
  return Variant::VariantArray(std::move(values));
}

bool TKVTDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  TKVTCursor& c = cursor(kErrDataSetFindRecordNoCursor);
  UpdateCursorPos();
  CursorPosChanged();
  // Not Filtered: the Filter text is in force for this search only.
  const bool filtered = Filtered();
  if (!filtered) ActivateFilters();
  dbf::GetResult result = dbf::GetResult::Error;
  {
    EngineBuffer scratch = AllocRecordBuffer();
    struct Cleanup {
      TKVTDataSet& ds;
      EngineBuffer& buffer;
      bool deactivate;
      ~Cleanup() {
        ds.FreeRecordBuffer(buffer);
        if (!deactivate) return;
        try {
          ds.DeactivateFilters();
        } catch (...) {
          // Only a missing cursor fails here, and the search had one.
          dbf::HandleCurrentApplicationError(&ds);
        }
      }
    } cleanup{*this, scratch, !filtered};
    const dbf::GetMode step = GoForward ? dbf::GetMode::Next : dbf::GetMode::Prior;
    if (Restart) {
      if (GoForward)
        InternalFirst();
      else
        InternalLast();
    }
    result = GetRecord(scratch.get(), step, false);
    if (result == dbf::GetResult::Error && !Restart && !filtered && BufferRecordCount() > 0) {
      // The record shown does not pass the Filter text, so the filtered
      // view cannot step from it: the records beyond it in the unfiltered
      // order are tried in turn against the view.
      DeactivateFilters();
      InternalSetToRecord(ActiveBuffer());
      std::vector<TKVTRecordID> beyond;
      while (GetRecord(scratch.get(), step, false) == dbf::GetResult::OK)
        beyond.push_back(LoadRecordID(scratch.get() + c.FBookmarkOffset));
      ActivateFilters();
      result = GoForward ? dbf::GetResult::EOF_ : dbf::GetResult::BOF;
      for (const TKVTRecordID& id : beyond) {
        InternalGotoBookmark(dbf::Bookmark(id));
        if (GetRecord(scratch.get(), dbf::GetMode::Current, false) == dbf::GetResult::OK) {
          result = dbf::GetResult::OK;
          break;
        }
      }
    }
  }
  if (result == dbf::GetResult::OK) {
    Resync(true);
    SetFound(true);
  }
  if (Found()) {
    DoAfterScroll();
    DataEvent(dbf::DataEvent::DataSetChange);
  }
  return Found();
}

}  // namespace kvt

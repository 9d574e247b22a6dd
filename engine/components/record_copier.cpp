/*
 * Copies every record of one dataset into another: CopyDataSetRecords checks the source, builds a
 * map from source fields to destination fields once, then for each source record inserts into the
 * destination, assigns the mapped fields through assign_field and posts, writing each failure into
 * the log and going on. AutoincTracker keeps the highest or lowest autoincrement value copied into
 * each destination column during import, restructure and repair, and the end steps hand those
 * values to the table. CopyBatch opens and commits engine transactions around the inserts into a
 * disk table, one per kCopierBatchRows records, when its session has none open. Once the first
 * progress report has passed, one noexcept end-steps lambda runs on the loop's exits: it closes
 * the batch, re-enables controls, stores the autoincrement values, returns the source to its
 * bookmark and reports 100.
 */
#include "engine/components/record_copier.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/components/KVTDataSet.h"
#include "engine/components/KVTTable.h"
#include "engine/components/component_messages.h"
#include "engine/components/framework/dataset.h"
#include "engine/components/framework/field.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/tables/foreign_key_cursor_scope.h"

namespace kvt {

namespace {

// This is the whole log when the first progress report asks to abort, and the tail of the log for
// an abort during the copy.
constexpr std::u16string_view kAborted = u"Operation aborted";

// One entry of the field map: source field, destination field, the
// destination's position and its advanced definition while autoincrement
// values are tracked.
struct FieldCopy {
  dbf::Field* src;
  dbf::Field* dest;
  std::int32_t index;
  // Null when autoincrement values are not tracked or when the position lies beyond the advanced
  // definitions.
  const TKVTAdvFieldDef* adv;
};

using component_messages::message_of;

// Only these three operations keep the copied autoincrement values.
bool is_tracked_operation(TKVTTableOperation Op) noexcept {
  return Op == TKVTTableOperation::tbopImport || Op == TKVTTableOperation::tbopRestructure ||
         Op == TKVTTableOperation::tbopRepair;
}

// A copy in the same buffer form is tried first; otherwise a null clears the field, a largeint
// destination takes the value as 64 bits, byte destinations take it as a string, and anything else
// goes through Assign.
void assign_field(dbf::Field& Dest, const dbf::Field& Src) {
  if (Dest.AssignSameForm(Src)) return;
  if (Src.IsNull()) {
    Dest.Clear();
  } else if (Dest.DataType() == ftLargeint) {
    Dest.SetAsLargeInt(Src.AsLargeInt());
  } else if (Dest.DataType() == ftBytes || Dest.DataType() == ftVarBytes) {
    Dest.SetAsString(Src.AsString());
  } else {
    Dest.Assign(Src);
  }
}

// The high and low autoincrement values seen per destination position, each
// position with a first-value flag of its own.
struct AutoincTracker {
  // Indexed by destination position and sized to the destination's field count, which is 0 when
  // not tracking.
  std::vector<std::int64_t> high, low;
  std::vector<bool> first;
  bool any = false;

  explicit AutoincTracker(std::int32_t n)
      : high(static_cast<std::size_t>(n), 0), low(static_cast<std::size_t>(n), 0),
        first(static_cast<std::size_t>(n), true) {}

  // The value is read back from the destination after the assignment. A zero or positive increment
  // keeps the maximum, a negative one the minimum; the first flag keeps the initial 0 out, so
  // values -5 then -7 with increment 1 give high -5, not 0.
  void note(const FieldCopy& f) {
    const std::int64_t v =
        f.dest->DataType() == ftLargeint ? f.dest->AsLargeInt() : f.dest->AsInteger();
    const auto i = static_cast<std::size_t>(f.index);
    if (f.adv->AutoincIncrement >= 0) {
      high[i] = first[i] ? v : std::max(high[i], v);
    } else {
      low[i] = first[i] ? v : std::min(low[i], v);
    }
    first[i] = false;
    any = true;
  }
};

// Engine transactions around the inserts of a copy into a disk table whose
// session has none open.
class CopyBatch {
 public:
  // session_ is set only for a TKVTDataSet on disk whose session has no transaction open;
  // otherwise it stays null and every method does nothing.
  explicit CopyBatch(dbf::DataSet& Dest) {
    auto* ds = dynamic_cast<TKVTDataSet*>(&Dest);
    if (ds == nullptr || ds->InMemory()) return;
    TKVTBaseSession* s = ds->GetBaseSession();
    if (s == nullptr || s->InTransaction()) return;
    session_ = s;
  }
  void before_insert() {
    // The check is repeated because after_record commits and leaves none open, so the next insert
    // starts a new transaction.
    if (session_ != nullptr && !session_->InTransaction()) session_->StartTransaction();
  }
  void after_record() {
    // rows_ counts every record, posted or not; with 1,000 rows a batch the commits fall after the
    // 1,000th, the 2,000th and so on.
    if (session_ == nullptr || ++rows_ % kCopierBatchRows != 0) return;
    if (session_->InTransaction()) session_->Commit(false);
  }
  // What was posted stays, as it would without the batches.
  void finish() noexcept {
    // The last open batch is committed; if that fails it is rolled back, and both errors are
    // swallowed because finish is noexcept.
    if (session_ == nullptr) return;
    try {
      if (session_->InTransaction()) session_->Commit(true);
    } catch (...) {
      try {
        session_->Rollback();
      } catch (...) {
      }
    }
  }

 private:
  TKVTBaseSession* session_ = nullptr;
  std::int64_t rows_ = 0;
};

}  // namespace

void CopyDataSetRecords(dbf::DataSet& Source, dbf::DataSet& Dest, const TKVTCopyOptions& Options,
                        std::u16string& Log) {
  // Cleared first, so an empty log at the end means no record failed.
  Log.clear();
  // The 1-based number of the record being copied, used in the log texts.
  std::int64_t n = 1;
  Source.CheckBrowseMode();
  // Taken once, so the percentages use the count at the start of the copy.
  const std::int64_t record_count = Source.RecordCount();
  // Progress goes only through a TKVTTable; for any other dataset the pointer is null and report
  // never aborts.
  auto* progress_table =
      dynamic_cast<TKVTTable*>(Options.ProgressOnSource ? &Source : &Dest);
  auto report = [&](double Percent) {
    bool abort = false;
    if (progress_table != nullptr) progress_table->DoProgress(Percent, Options.Operation, abort);
    return abort;
  };
  // Nothing has been changed yet, so this return needs no end steps.
  if (report(0)) {
    Log.assign(kAborted);
    return;
  }
  const std::optional<dbf::Bookmark> saved = Source.GetBookmark();
  auto* kvt_dest = dynamic_cast<TKVTDataSet*>(&Dest);
  const bool tracking = is_tracked_operation(Options.Operation) && kvt_dest != nullptr;
  // Sized 0 when not tracking, as note is then never reached.
  AutoincTracker tracker(tracking ? Dest.GetFieldDefs().Count() : 0);
  // This stays set for the whole copy and is cleared in the end steps.
  if (tracking && kvt_dest->Handle() != nullptr) kvt_dest->Handle()->FDirectSetAutoInc = true;
  CopyBatch batch(Dest);
  // The rows' foreign-key checks share their cursors on the referenced
  // tables for the whole copy.
  foreign_key_cursor_scope foreign_key_cursors;
  // Paired with the EnableControls of the end steps.
  Dest.DisableControls();

  // Each step guards its own errors, so one failing step does not skip the rest; failures to store
  // an autoincrement value are appended to the log.
  auto end_steps = [&]() noexcept {
    batch.finish();
    Dest.EnableControls();
    if (tracking) {
      if (kvt_dest->Handle() != nullptr) kvt_dest->Handle()->FDirectSetAutoInc = false;
      auto* table = dynamic_cast<TKVTTable*>(kvt_dest);
      if (tracker.any && table != nullptr) {
        const TKVTAdvFieldDefs& defs = kvt_dest->AdvFieldDefs();
        // Bounded by both counts because the tracker's vectors have the size of the destination's
        // field definitions.
        for (std::int32_t i = 0; i < defs.Count() && i < Dest.GetFieldDefs().Count(); ++i) {
          const TKVTAdvFieldDef& d = defs.Items(i);
          if (!IsAutoIncAdvancedFieldType(d.DataType)) continue;
          const auto k = static_cast<std::size_t>(i);
          if (tracker.first[k]) continue;  // no value copied into this column
          try {
            // The sign of the increment picks high or low, as it did in note.
            table->SetLastAutoincValue(d.AutoincIncrement >= 0 ? tracker.high[k] : tracker.low[k],
                                       i);
          } catch (const std::exception& e) {
            Log += u"\r\n";
            Log += message_of(e);
          }
        }
      }
    }
    try {
      // The source returns to the position it had before the copy; a failure to get there is
      // ignored.
      if (saved) Source.GotoBookmark(*saved);
    } catch (...) {
    }
    try {
      // An abort asked for at 100 changes nothing, so the result is dropped.
      report(100);
    } catch (...) {
    }
  };

  try {
    try {
      // A source that cannot reach its first record ends the copy with a log entry rather than an
      // exception.
      Source.First();
    } catch (...) {
      Log += u"Cannot retrieve first record";
      end_steps();
      return;
    }
    // The field map, built once.
    std::vector<FieldCopy> map;
    const dbf::FieldDefs& dest_defs = Dest.GetFieldDefs();
    const TKVTAdvFieldDefs* adv = tracking ? &kvt_dest->AdvFieldDefs() : nullptr;
    // Gives null past the advanced definitions or when not tracking, which also turns off tracking
    // for that entry.
    auto adv_at = [&](std::int32_t i) -> const TKVTAdvFieldDef* {
      return adv != nullptr && i < adv->Count() ? &adv->Items(i) : nullptr;
    };
    for (std::int32_t i = 0; i < Source.FieldCount(); ++i) {
      dbf::Field& src = Source.Fields(i);
      if (Options.ByName) {
        // Both the position from the definitions and the live field must be found for the field to
        // be mapped.
        const std::int32_t pos = dest_defs.IndexOf(src.FieldName());
        dbf::Field* d = pos >= 0 ? Dest.FindField(src.FieldName()) : nullptr;
        if (d != nullptr) map.push_back({&src, d, pos, adv_at(pos)});
      } else {
        // With a column list, a source field beyond it has no destination:
        // it is not copied into a column nobody named.
        std::int32_t pos = i;
        // With a list of two names and a source of three fields, the third field gets -1 and is
        // left out.
        if (Options.FieldNames != nullptr)
          pos = i < Options.FieldNames->Count() ? dest_defs.IndexOf(Options.FieldNames->GetStrings(i))
                                               : -1;
        // A name the destination lacks gives -1 from IndexOf and is skipped here.
        if (pos >= 0 && pos < Dest.FieldCount())
          map.push_back({&src, &Dest.Fields(pos), pos, adv_at(pos)});
      }
    }

    // Reports go out only when the whole percentage rises: with 200 records, the first record's
    // 0.5% is not reported and the second's 1% is.
    std::int64_t last_percent = 0;
    while (!Source.Eof()) {
      // Called before Insert so that the insert falls inside the batch's transaction.
      batch.before_insert();
      Dest.Insert();
      bool cancelled = false;
      for (const FieldCopy& f : map) {
        try {
          assign_field(*f.dest, *f.src);
          // Tracked after the assignment and only for non-null source values, so a null never
          // counts as a copied value.
          if (f.adv != nullptr && IsAutoIncAdvancedFieldType(f.adv->DataType) && !f.src->IsNull())
            tracker.note(f);
        } catch (const std::exception& e) {
          // With this option the record is cancelled and the remaining fields are skipped; without
          // it the failing field is logged and the next field is tried.
          if (Options.CancelRecordOnFieldError) {
            Log += format_text(
                u"Error copying table. Record #%d was not imported due to error: %s\r\n",
                {n, message_of(e)});
            // Cancel ends the insert state, so the next record's Insert starts fresh.
            Dest.Cancel();
            cancelled = true;
            break;
          }
          Log += format_text(
              u"Error copying table. Record #%d, field '%s' was copied with Null value due to "
              u"error: %s\r\n",
              {n, f.src->FieldName(), message_of(e)});
        }
      }
      if (!cancelled) {
        try {
          Dest.Post();
        } catch (const std::exception& e) {
          Log += format_text(u"Error copying table. Record #%d was not imported due to error: %s\r\n",
                             {n, message_of(e)});
          // A refused post is logged and cancelled, and the copy goes on with the next record.
          Dest.Cancel();
        }
      }
      // Called for cancelled records too, so batches count source records.
      batch.after_record();
      // n is raised before Next, so a failure of Next logs the number of the record it could not
      // reach.
      ++n;
      try {
        Source.Next();
      } catch (...) {
        Log += u"\r\n";
        Log += format_text(
            u"Cannot retieve record #%d, operation aborted. %d records were successfully "
            u"copied\r\n",
            {n, n - 1});
        break;
      }
      // A count of 0 or less gives no share: only 0 and 100 are reported.
      if (record_count <= 0) continue;
      // n - 1 records are done at this point: with 400 records, after the third one n is 4 and the
      // share is 0.75%; min caps the share at 100 when the source has grown since the count was
      // taken.
      const double share =
          std::min(100.0, static_cast<double>(n - 1) * 100.0 / static_cast<double>(record_count));
      const auto percent = static_cast<std::int64_t>(share);
      if (percent > last_percent) {
        if (report(share)) {
          Log += u"\r\n";
          Log += kAborted;
          break;
        }
        last_percent = percent;
      }
    }
  } catch (...) {
    // An error that left the destination in insert state is cancelled first; throw then passes the
    // original error to the caller after the end steps.
    if (Dest.State() == dbf::DataSetState::Insert) {
      try {
        Dest.Cancel();
      } catch (...) {
      }
    }
    end_steps();
    throw;
  }
  end_steps();
}

}  // namespace kvt

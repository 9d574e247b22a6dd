// KVTLocalCursor: the repair of a disk table. Whatever can still be read of
// the table is copied into a new table of the same definition under a drawn
// name ("<table>_REPAIRED_<random>_<thread id>"): forward from the first
// record and, when that breaks off, backward from the last record down to
// where the forward pass stopped. Records that cannot be read are skipped,
// BLOB values that cannot be read are stored empty, rows the new table
// refuses are left out; each of these is written into the caller's log.
// The new table then takes the place and the name of the old one (or, with
// another session, is built in that database under the old name).
//
// Unless the caller's session is in a transaction, the rows go into the new
// table in transactions of kRepairBatchRows rows (a per-row write-through
// costs a table-state write and a page write-through per row).
//
// Foreign keys: the new table gets the table's own keys (checked as the
// rows go in), or, when the caller passes a list for them, none, and the
// list gets them once the new table stands. It never gets the actions of
// other tables' keys into the old table: those keys keep naming the old
// table. An old table that has keys or is referenced is not dropped (the
// drop needs CASCADE), so its in-place repair ends with the old table
// kept, its keys and those of other tables untouched.
//
// The old table goes only once the copy has run to its end (read errors
// ending a pass included). When the new table cannot be put in place, the
// old one is kept and the new one dropped; should the old one be gone by
// then, the new one is kept under its drawn name, which the log names. The
// result is true only when the new table stands under the old name.
//
// Log entries (each line ends with CR LF; <msg> the error's message):
//   Error - repair table failed. Cannot create new table: <new name>
//   Error during table repairing. Cannot get records from first, table: <t>
//     <msg>                                      (forward pass broken off)
//   Error during table repairing. Cannot get records from last, table: <t>
//     <msg>                                      (backward pass broken off)
//   Error during table repairing. Cannot read BLOB values, field: <f>.<t>
//     <msg>
//   Error during table repairing. Cannot insert recird, field :<f>.<t>
//     <msg>                                      (copying a record failed)
//   Error during table repairing. Cannot insert record, table: <t>
//     <msg>                                      (the new table refused it)
//   Error - repair table failed. Cannot perform this operation inside a
//     transaction, table: <t>                    (nothing was done)
//   Error - repair table failed. Cannot copy records, table: <t> / <msg>
//   Error - repair table failed. Cannot delete table: <t> / <msg>
//   Error - repair table failed. Cannot rename table <new> to <t> / <msg>
//   Error - repair table failed. Cannot drop new table: <new> / <msg>
//   Error - repair table failed. The repaired table is kept as: <new>
// The pass messages are those of kErrRepairReadForward / kErrRepairReadBackward
// ("... talbeName = " as the engine has always written it).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/engine_routines.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTSession.h"
#include "engine/schema/record_buffer.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTTableData.h"

namespace kvt {

namespace {

constexpr std::u16string_view kRepairCRLF = u"\r\n";
// Rows copied per transaction of the new table.
constexpr std::int32_t kRepairBatchRows = 4096;
constexpr std::u16string_view kReadFailed =
    u"Error during table repairing. Cannot get record, PageNo = %d, PageItemNo = %d, "
    u"talbeName = ";

std::u16string message_of(const std::exception& e) {
  if (const auto* k = dynamic_cast<const Exception*>(&e)) return k->message();
  return utf8_to_utf16(e.what());
}

// The copy of one table into the target; the source is the repaired cursor.
class RecordCopier {
 public:
  RecordCopier(TKVTLocalCursor& Source, TKVTLocalCursor& Target, std::u16string& Log)
      : s_(Source), t_(Target), log_(Log), defs_(Source.FFieldDefs) {}

  void Run() {
    const bool autoinc = defs_.FAutoIncFieldsExists;
    tracked_.assign(static_cast<std::size_t>(defs_.Count()), 0);
    copied_any_ = false;
    std::byte* const source_buffer = s_.FCurrentRecordBuffer;
    std::byte* const target_buffer = t_.FCurrentRecordBuffer;
    struct Restore {
      RecordCopier& r;
      std::byte* source_buffer;
      std::byte* target_buffer;
      ~Restore() {
        if (r.batch_ != nullptr) {
          // The copy stopped on an unexpected failure: the open batch goes.
          try {
            r.batch_->Rollback();
          } catch (...) {
            // The copy's own failure is the one reported.
          }
        }
        r.s_.FRepair = false;
        if (r.s_.FTableData != nullptr) r.s_.FTableData->FRepair = false;
        r.s_.FCurrentRecordBuffer = source_buffer;
        r.t_.FCurrentRecordBuffer = target_buffer;
      }
    } restore{*this, source_buffer, target_buffer};
    s_.FRepair = true;
    s_.FTableData->FRepair = true;
    EngineBuffer source_fresh = s_.AllocateRecordBuffer();
    EngineBuffer target_fresh = t_.AllocateRecordBuffer();
    std::memset(source_fresh.get(), 0, static_cast<std::size_t>(s_.FRecordBufferSize));
    std::memset(target_fresh.get(), 0, static_cast<std::size_t>(t_.FRecordBufferSize));
    s_.FCurrentRecordBuffer = source_fresh.get();
    t_.FCurrentRecordBuffer = target_fresh.get();
    // Outside a transaction of the caller's, the rows go in in batches
    // (each its own transaction) instead of one write-through per row.
    if (!t_.FSession->GetInTransaction()) {
      t_.FSession->StartTransaction();
      batch_ = t_.FSession;
    }

    try {
      read_forward();
    } catch (const Exception& e) {
      append_entry(u"Error during table repairing. Cannot get records from first, table: " +
                       s_.FTableName,
                   e.message());
      try {
        read_backward();
      } catch (const Exception& e2) {
        append_entry(u"Error during table repairing. Cannot get records from last, table: " +
                         s_.FTableName,
                     e2.message());
      }
    }
    if (autoinc && copied_any_) {
      for (std::int32_t i = 0; i < defs_.Count(); ++i) {
        const TKVTFieldDef& f = *defs_.GetDef(i);
        if (f.IsAutoInc() && f.FAutoincCycled == 0) {
          t_.SetLastAutoincValue(tracked_[static_cast<std::size_t>(i)], i);
        }
      }
    }
    if (batch_ != nullptr) {
      batch_->Commit(false);
      batch_ = nullptr;
    }
  }

 private:
  void append_entry(std::u16string_view Head, std::u16string_view Message) {
    log_.append(Head).append(kRepairCRLF).append(Message).append(kRepairCRLF);
  }

  // One step; an engine error of the step (a damaged page or row) is an
  // unreadable record of this pass and ends it with Code.
  TKVTGetRecordResult step(TKVTGetRecordMode Mode, std::int32_t Code) {
    try {
      return s_.GetRecordBuffer(Mode);
    } catch (const Exception& e) {
      raise_unreadable(Code, e.message());
    }
  }

  [[noreturn]] void raise_unreadable(std::int32_t Code, std::u16string_view Cause) {
    std::u16string text = format_text(kReadFailed, {s_.CurrentRecordID.PageNo,
                                                    std::int32_t{s_.CurrentRecordID.PageItemNo}});
    if (!Cause.empty()) text.append(kRepairCRLF).append(Cause);
    RaiseKVTError(Code, text);
  }

  void read_forward() {
    s_.InternalFirst();
    std::int32_t retries = 0;
    for (;;) {
      const TKVTGetRecordResult r = step(grmNext, kErrRepairReadForward);
      if (r == grrEOF) return;
      if (r == grrOK) {
        retries = 0;
        copy_record();
      } else if (r == grrError || ++retries > kRepairReadRetries) {
        raise_unreadable(kErrRepairReadForward, {});
      }
    }
  }

  void read_backward() {
    const TKVTRecordID start = s_.CurrentRecordID;
    const bool at_start = s_.FirstPosition;
    s_.InternalLast();
    std::int32_t retries = 0;
    for (;;) {
      const TKVTGetRecordResult r = step(grmPrior, kErrRepairReadBackward);
      if (!at_start && s_.CurrentRecordID == start) return;
      if (r == grrBOF) return;
      if (r == grrOK) {
        retries = 0;
        copy_record();
      } else if (r == grrError || ++retries > kRepairReadRetries) {
        raise_unreadable(kErrRepairReadBackward, {});
      }
    }
  }

  // The value of BLOB field Field of the source record into the target's
  // record buffer; a value that cannot be read is stored empty and logged.
  void copy_blob(std::int32_t Field) {
    std::unique_ptr<TKVTStream> out(
        t_.FTableData->InternalCreateBlobStream(t_, true, Field, bomWrite));
    try {
      std::unique_ptr<TKVTStream> in(
          s_.FTableData->InternalCreateBlobStream(s_, false, Field, bomRead));
      std::vector<std::byte> chunk(64 * 1024);
      in->Seek(0, soBeginning);
      for (;;) {
        const std::int64_t n = in->Read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
        if (n <= 0) break;
        if (out->Write(chunk.data(), n) != n) {
          RaiseKVTError(kErrRepairBLOBWrite, u"Cannot write BLOB value of field %s",
                        {defs_.GetDef(Field)->Name()});
        }
      }
    } catch (const Exception& e) {
      out->SetSize(0);
      append_entry(u"Error during table repairing. Cannot read BLOB values, field: " +
                       defs_.GetDef(Field)->Name() + u"." + s_.FTableName,
                   e.message());
    }
    out->SetModified(true);
    t_.FTableData->WriteBLOBFieldToRecordBuffer(t_, Field, *out);
  }

  void copy_record() {
    ProcessMessagesPeriodically();
    std::u16string field_reached;
    try {
      std::memcpy(t_.FCurrentRecordBuffer, s_.FCurrentRecordBuffer,
                  static_cast<std::size_t>(std::min(s_.FRecordBufferSize, t_.FRecordBufferSize)));
      t_.InternalInsert();
      if (defs_.FVarcharOrBLOBFieldsExists) {
        for (std::int32_t i = 0; i < defs_.Count(); ++i) {
          const TKVTFieldDef& f = *defs_.GetDef(i);
          field_reached = f.Name();
          if (!IsBlobBaseFieldType(f.FBaseFieldType)) continue;
          // A NULL stays NULL (its bit came with the copied buffer).
          if (IsFieldNull(s_.FCurrentRecordBuffer, i)) continue;
          copy_blob(i);
        }
      }
      t_.InternalPost(true);
      if (t_.FErrorCode != kCursorEditOK) {
        // The row is left out; its new BLOB values go with the cancel.
        append_entry(u"Error during table repairing. Cannot insert record, table: " +
                         s_.FTableName,
                     t_.FErrorMessage);
        t_.InternalCancel(true);
        return;
      }
      track_autoinc();
      if (batch_ != nullptr && ++batched_ >= kRepairBatchRows) {
        batch_->Commit(false);
        batched_ = 0;
        batch_->StartTransaction();
      }
    } catch (const Exception& e) {
      append_entry(u"Error during table repairing. Cannot insert recird, field :" +
                       field_reached + u"." + s_.FTableName,
                   e.message());
      try {
        t_.InternalCancel(true);
      } catch (const Exception&) {
        // The record is dropped either way; its error is already logged.
      }
    }
  }

  void track_autoinc() {
    if (!defs_.FAutoIncFieldsExists) return;
    TKVTVariant v;
    for (std::int32_t i = 0; i < defs_.Count(); ++i) {
      const TKVTFieldDef& f = *defs_.GetDef(i);
      if (!f.IsAutoInc() || f.FAutoincCycled != 0) continue;
      t_.GetFieldValue(v, i, true, true);
      if (v.IsNull()) continue;
      const std::int64_t value = v.AsInt64();
      std::int64_t& kept = tracked_[static_cast<std::size_t>(i)];
      if (!copied_any_ || (f.FAutoincIncrement < 0 ? value < kept : value > kept)) kept = value;
    }
    copied_any_ = true;
  }

  TKVTLocalCursor& s_;
  TKVTLocalCursor& t_;
  std::u16string& log_;
  const TKVTFieldDefs& defs_;
  std::vector<std::int64_t> tracked_;
  bool copied_any_ = false;
  // The session whose batch transaction is open, or null.
  TKVTBaseSession* batch_ = nullptr;
  std::int32_t batched_ = 0;
};

}  // namespace

bool TKVTLocalCursor::RepairTable(std::u16string& Log, TKVTBaseSession* NewSession,
                                  TKVTConstraintDefs* ConstraintDefs) {
  if (FInMemory || FTemporary) return true;
  if (!FExclusive) {
    RaiseKVTError(kErrRepairNotExclusive, u"Error - table '%s' is not opened in exclusive mode",
                  {FTableName});
  }
  try {
    OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    InternalInitFieldDefs();
  } catch (const Exception&) {
    return false;
  }
  const std::u16string source_name = FTableName;
  auto log_error = [&](std::u16string_view Head, const std::u16string& Message) {
    Log.append(u"Error - repair table failed. ").append(Head).append(kRepairCRLF);
    if (!Message.empty()) Log.append(Message).append(kRepairCRLF);
  };

  // A disk table is neither dropped nor renamed inside a transaction: the
  // repair could not finish, so it does not start.
  TKVTBaseSession* const target_session = NewSession != nullptr ? NewSession : FSession;
  if (target_session->GetInTransaction() ||
      (NewSession == nullptr && FSession->GetInTransaction())) {
    log_error(u"Cannot perform this operation inside a transaction, table: " + source_name, {});
    CloseTable();
    return false;
  }

  auto target = std::make_unique<TKVTLocalCursor>();
  target->FDirectSetAutoInc = true;
  target->FInMemory = false;
  target->FTemporary = false;
  target->FExclusive = true;
  target->FSession = target_session;
  target->FComment = FComment;
  target->FBLOBCompression = FBLOBCompression;
  // The caller's list gets the table's keys only when the new table
  // stands: while the old table keeps them, they are taken back out.
  const std::int32_t keys_before = ConstraintDefs != nullptr ? ConstraintDefs->Count() : 0;
  auto take_back_keys = [&] {
    if (ConstraintDefs == nullptr) return;
    while (ConstraintDefs->Count() > keys_before) {
      ConstraintDefs->Delete(ConstraintDefs->Count() - 1);
    }
  };
  bool created = false;
  try {
    const std::string prefix = utf16_to_utf8(source_name) + "_REPAIRED_";
    do {
      target->FTableName = utf8_to_utf16(MakeUniqueName(prefix));
    } while (target->FSession->TableExists(target->FTableName));
    TKVTConstraintDefs constraints;
    constraints.Assign(FConstraintDefs);
    // The actions stand for keys of other tables into the old table; they
    // belong to those keys, which go on naming the old table. Copied, they
    // would tie the new table to keys that do not point at it (dropping
    // it would take those keys along; in another database they name
    // tables that are not there). The new table's own keys register
    // their actions afresh when it is made.
    for (std::int32_t i = constraints.Count() - 1; i >= 0; --i) {
      if (constraints.GetDef(i)->ConstraintType() == ctFKAction) constraints.Delete(i);
    }
    if (ConstraintDefs != nullptr) constraints.ExtractForeignKeys(ConstraintDefs);
    target->CreateTable(FFieldDefs, GetIndexDefs(), constraints);
    created = true;
    target->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    target->InternalInitFieldDefs();
  } catch (const Exception&) {
    Log.append(u"Error - repair table failed. Cannot create new table: ")
        .append(target->FTableName)
        .append(kRepairCRLF);
    if (created) {
      try {
        target->DeleteTable(true);
      } catch (const Exception&) {
        // The table could not be opened either: the log names it.
      }
    }
    target.reset();
    CloseTable();
    take_back_keys();
    return false;
  }

  bool copied = false;
  try {
    RecordCopier(*this, *target, Log).Run();
    copied = true;
  } catch (const std::exception& e) {
    log_error(u"Cannot copy records, table: " + source_name, message_of(e));
  }
  target->CloseTable();
  CloseTable();

  // Drops the new table while the old one still stands (the new table is
  // named in the log when that fails). With CASCADE, as a table that has
  // foreign keys of its own is not dropped otherwise; nothing refers to
  // its drawn name.
  auto drop_target = [&] {
    try {
      target->DeleteTable(true);
    } catch (const std::exception& e) {
      log_error(u"Cannot drop new table: " + target->FTableName, message_of(e));
    }
  };
  if (!copied) {
    drop_target();
    take_back_keys();
    return false;
  }
  if (NewSession == nullptr) {
    try {
      DeleteTable(false);
    } catch (const std::exception& e) {
      log_error(u"Cannot delete table: " + source_name, message_of(e));
      drop_target();
      take_back_keys();
      return false;
    }
  }
  const std::u16string drawn = target->FTableName;
  try {
    target->RenameTable(source_name);
  } catch (const std::exception& e) {
    log_error(u"Cannot rename table " + drawn + u" to " + source_name, message_of(e));
    if (NewSession != nullptr) {
      drop_target();
      take_back_keys();
    } else {
      // The old table and its keys are gone: the list keeps them for the
      // caller to add to the kept table.
      log_error(u"The repaired table is kept as: " + drawn, {});
    }
    return false;
  }
  FTableName = source_name;
  return true;
}

}  // namespace kvt

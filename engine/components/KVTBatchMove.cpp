/*
 * Moves the records of a borrowed source dataset into a borrowed destination table, appending,
 * updating by key, deleting by key, or first recreating the destination from the source's
 * definitions. Execute checks the setup, opens what is closed, builds the parallel position lists
 * FSrcPos/FDstPos, creates any named auxiliary tables and runs DoBatchMove. DoBatchMove hands each
 * source record to the append, update or delete routine, and those route the copy and the post
 * through PostOrReport. Refused or altered records are counted and logged through WriteRecord. The
 * finally lambda restores positions, closes only what Execute opened and drops the auxiliary
 * components, on success and on error alike.
 */
#include "engine/components/KVTBatchMove.h"

#include <algorithm>

#include "engine/components/KVTDataSet.h"
#include "engine/components/KVTTable.h"
#include "engine/components/component_messages.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/framework/field.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"

namespace kvt {

namespace {

// The destination's own error text is appended to this prefix by RaiseKeyViolation.
constexpr std::u16string_view kKeyViolation =
    u"Batch move aborted due to key violation in destination table. Error message: ";
constexpr std::u16string_view kProblem =
    u"Batch move aborted due to problem with fields trimming in destination table";

using component_messages::message_of;

// Types counted here are compared as floats by same_value, so an Integer 5 copied into a Float
// field matches 5.0.
bool is_number_type(TFieldType T) noexcept {
  switch (T) {
    case ftShortint: case ftSmallint: case ftInteger: case ftLargeint: case ftByte: case ftWord:
    case ftLongWord: case ftAutoInc: case ftFloat: case ftExtended: case ftCurrency:
      return true;
    default:
      return false;
  }
}

// Whether the value the destination field holds is the source field's.
bool same_value(const dbf::Field& Dest, const dbf::Field& Src) {
  // Null matches only null, so a null source written into a field that then reads non-null counts
  // as a change.
  if (Dest.IsNull() || Src.IsNull()) return Dest.IsNull() == Src.IsNull();
  if (is_number_type(Dest.DataType()) && is_number_type(Src.DataType()))
    return Dest.AsFloat() == Src.AsFloat();
  // Either the variant value or its text form must match, so "abcdef" cut to "abc" by a shorter
  // field fails both and becomes a problem record.
  return Dest.Value() == Src.Value() || Dest.AsWideString() == Src.AsWideString();
}

// A null Largeint source leaves the destination field as it was, because only the non-null branch
// assigns.
void copy_field(dbf::Field& Dest, const dbf::Field& Src) {
  if (Src.DataType() == ftLargeint) {
    if (!Src.IsNull()) Dest.SetAsLargeInt(Src.AsLargeInt());
  } else {
    Dest.Assign(Src);
  }
}

// Used only for progress reports: batAppend and any unlisted mode report tbopBatchAppend.
TKVTTableOperation operation_of(TKVTBatchMode Mode) noexcept {
  switch (Mode) {
    case TKVTBatchMode::batUpdate: return TKVTTableOperation::tbopBatchUpdate;
    case TKVTBatchMode::batAppendUpdate: return TKVTTableOperation::tbopBatchAppendUpdate;
    case TKVTBatchMode::batCopy: return TKVTTableOperation::tbopBatchCopy;
    case TKVTBatchMode::batDelete: return TKVTTableOperation::tbopBatchDelete;
    default: return TKVTTableOperation::tbopBatchAppend;
  }
}

}  // namespace

TKVTBatchMove::TKVTBatchMove(dbf::Component* AOwner) : dbf::Component(AOwner) {}

TKVTBatchMove::~TKVTBatchMove() {
  SetDestroying();
  FProblemTable.reset();
  FKeyViolTable.reset();
  FChangedTable.reset();
}

// The old source keeps its free notification when it is also the destination, since that
// registration still serves the destination.
void TKVTBatchMove::SetSource(TKVTDataSet* Value) {
  if (FSource != nullptr && FSource != static_cast<dbf::Component*>(FDestination))
    RemoveFreeNotification(FSource);
  FSource = Value;
  if (Value != nullptr) FreeNotification(Value);
}

void TKVTBatchMove::SetDestination(TKVTTable* Value) {
  if (FDestination != nullptr && static_cast<dbf::Component*>(FDestination) != FSource)
    RemoveFreeNotification(FDestination);
  FDestination = Value;
  if (Value != nullptr) FreeNotification(Value);
}

// Forgets a source or destination being destroyed, so Execute rejects the run instead of using a
// dangling pointer.
void TKVTBatchMove::Notification(dbf::Component* AComponent, dbf::Operation Op) {
  dbf::Component::Notification(AComponent, Op);
  if (Op != dbf::Operation::Remove) return;
  if (AComponent == FSource) FSource = nullptr;
  if (AComponent == static_cast<dbf::Component*>(FDestination)) FDestination = nullptr;
}

// --- the run ----------------------------------------------------------------------------

void TKVTBatchMove::Execute() {
  // A dataset that is both source and destination is refused, as is a missing one.
  if (FDestination == nullptr || FSource == nullptr ||
      FSource == static_cast<TKVTDataSet*>(FDestination))
    DatabaseError(u"Invalid batch move parameters", this);
  if (UseTransactions && CommitCount <= 0) DatabaseError(u"Invalid batch move commit count", this);
  TKVTDataSet& src = *FSource;
  TKVTTable& dst = *FDestination;
  // Remembered so that the cleanup closes only the datasets this run opened.
  const bool source_open = src.Active();
  const bool dest_open = dst.Active();
  FProblemTable.reset();
  FKeyViolTable.reset();
  FChangedTable.reset();
  // batCopy runs as batAppend once the destination is created, while DoBatchMove still reports
  // tbopBatchCopy from Mode.
  TKVTBatchMode run_mode = Mode;
  EngineBuffer position;

  src.DisableControls();
  dst.DisableControls();
  // Errors are swallowed here so the caller sees only the run's result. The source position saved
  // below is restored only when the source was already open, and controls are re-enabled in
  // reverse order.
  auto finally = [&]() noexcept {
    FSrcPos.clear();
    FDstPos.clear();
    try {
      if (dest_open && dst.Active()) dst.First();
      if (source_open && src.Active() && src.Handle() != nullptr && position) {
        src.Handle()->RestorePosition(position);
        src.CursorPosChanged();
        src.Resync(false);
      }
    } catch (...) {
      // The run's own outcome is what the caller learns.
    }
    try {
      if (!dest_open) dst.Close();
      if (!source_open) src.Close();
    } catch (...) {
    }
    FProblemTable.reset();
    FChangedTable.reset();
    FKeyViolTable.reset();
    dst.EnableControls();
    src.EnableControls();
  };
  TKVTBaseSession* session = nullptr;
  try {
    if (!source_open) src.Open();
    src.CheckBrowseMode();
    src.UpdateCursorPos();
    // A source opened by this run is closed afterwards, so its position is not saved.
    if (source_open && src.Handle() != nullptr) position = src.Handle()->SavePosition();
    if (Mode == TKVTBatchMode::batCopy) {
      CreateDestinationAsCopy();
      run_mode = TKVTBatchMode::batAppend;
    }
    if (!dst.Active()) dst.Open();
    dst.CheckBrowseMode();
    dst.UpdateCursorPos();
    // Both update modes find the destination record by its index key, so they need an active
    // index.
    if ((Mode == TKVTBatchMode::batUpdate || Mode == TKVTBatchMode::batAppendUpdate) &&
        dst.IndexFieldCount() < 1)
      DatabaseError(u"Invalid batch move - destination table should have active index for this mode",
                    this);
    // Without mappings the first n fields pair by position, for example 5 source and 3 destination
    // fields pair 0..2.
    const std::int32_t n = std::min(dst.AdvFieldDefs().Count(), src.AdvFieldDefs().Count());
    if (!ProblemTableName.empty()) FProblemTable = CreateAuxTable(ProblemTableName, src);
    if (!KeyViolTableName.empty()) FKeyViolTable = CreateAuxTable(KeyViolTableName, src);
    // The changed table receives destination records, so it takes the destination's field layout.
    if (!ChangedTableName.empty()) FChangedTable = CreateAuxTable(ChangedTableName, dst);
    BuildCorrespondence(n);
    session = dst.GetBaseSession();
    // A transaction already open on the session is joined rather than nested.
    if (UseTransactions && session != nullptr && !session->InTransaction())
      session->StartTransaction();
    DoBatchMove(run_mode);
  } catch (...) {
    // Rolls back only the uncommitted batch, cancels a pending destination edit, cleans up, then
    // rethrows the original error.
    if (UseTransactions && session != nullptr) {
      try {
        if (session->InTransaction()) session->Rollback();
      } catch (...) {
      }
    }
    if (dst.State() == dbf::DataSetState::Insert || dst.State() == dbf::DataSetState::Edit ||
        dst.State() == dbf::DataSetState::SetKey) {
      try {
        dst.Cancel();
      } catch (...) {
      }
    }
    finally();
    throw;
  }
  finally();
}

// Recreates the destination's fields, indexes and foreign keys from the source. Each mapping line
// reads "dest=src", or one name for both, and its source field must exist.
void TKVTBatchMove::CreateDestinationAsCopy() {
  TKVTDataSet& src = *FSource;
  TKVTTable& dst = *FDestination;
  dst.Close();
  TKVTAdvFieldDefs& defs = dst.AdvFieldDefs();
  if (Mappings.empty()) {
    defs.Assign(src.AdvFieldDefs());
  } else {
    defs.Clear();
    for (const std::u16string& line : Mappings) {
      const std::size_t eq = line.find(u'=');
      const std::u16string dest_name = eq == std::u16string::npos ? line : line.substr(0, eq);
      const std::u16string src_name =
          eq == std::u16string::npos ? line : line.substr(eq + 1, 255);
      const TKVTAdvFieldDef* s = src.AdvFieldDefs().Find(src_name);
      if (s == nullptr)
        DatabaseError(format_text(u"Field '%s' not found", {src_name}), this);
      defs.Add(dest_name, s->DataType, s->Size, s->Required);
    }
  }
  dst.GetIndexDefs().Assign(src.GetIndexDefs());
  dst.GetFieldDefs().Clear();
  dst.ForeignKeyDefs().Assign(src.ForeignKeyDefs());
  dst.CreateTable();
}

// The new exclusive table uses the destination's session, database and memory setting and is
// returned created and open.
std::unique_ptr<TKVTTable> TKVTBatchMove::CreateAuxTable(const std::u16string& Name,
                                                         TKVTDataSet& Like) {
  TKVTTable& dst = *FDestination;
  auto t = std::make_unique<TKVTTable>();
  t->SetSessionName(dst.SessionName());
  t->SetDatabaseName(dst.DatabaseName());
  t->SetInMemory(dst.InMemory());
  t->SetTableName(Name);
  t->SetExclusive(true);
  t->AdvFieldDefs().Assign(Like.AdvFieldDefs());
  t->CreateTable();
  t->Open();
  return t;
}

// FSrcPos[i] and FDstPos[i] always name one source/destination pair, and the record routines walk
// both lists together.
void TKVTBatchMove::BuildCorrespondence(std::int32_t n) {
  FSrcPos.clear();
  FDstPos.clear();
  if (Mappings.empty()) {
    for (std::int32_t i = 0; i < n; ++i) {
      FSrcPos.push_back(i);
      FDstPos.push_back(i);
    }
    return;
  }
  // With n = 3 fields, four mappings raise "List index out of bounds (3)".
  if (static_cast<std::int64_t>(Mappings.size()) > n)
    DatabaseError(format_text(u"List index out of bounds (%d)", {n}), this);
  for (const std::u16string& line : Mappings) {
    const std::size_t eq = line.find(u'=');
    const std::u16string dest_name = eq == std::u16string::npos ? line : line.substr(0, eq);
    const std::u16string src_name = eq == std::u16string::npos ? line : line.substr(eq + 1, 255);
    const std::int32_t d = FDestination->GetFieldDefs().IndexOf(dest_name);
    const std::int32_t s = FSource->GetFieldDefs().IndexOf(src_name);
    if (d < 0) DatabaseError(format_text(u"Field '%s' not found", {dest_name}), this);
    if (s < 0) DatabaseError(format_text(u"Field '%s' not found", {src_name}), this);
    FSrcPos.push_back(s);
    FDstPos.push_back(d);
  }
}

void TKVTBatchMove::DoBatchMove(TKVTBatchMode RunMode) {
  TKVTDataSet& src = *FSource;
  TKVTTable& dst = *FDestination;
  TKVTBaseSession* session = dst.GetBaseSession();
  // With RecordCount > 0 the run starts at the current record and stops after that many. Otherwise
  // it rewinds and takes the total from the cursor.
  std::int64_t total = RecordCount;
  if (RecordCount <= 0) {
    total = src.Handle() != nullptr ? src.Handle()->GetRecordCount() : src.RecordCount();
    src.First();
  }
  FMovedCount = FKeyViolCount = FProblemCount = FChangedCount = 0;
  std::int64_t processed = 0;
  const TKVTTableOperation op = operation_of(Mode);
  auto done = [&]() { return src.Eof() || (RecordCount > 0 && processed >= RecordCount); };
  while (!done()) {
    // Reopens a transaction after each intermediate commit.
    if (UseTransactions && session != nullptr && !session->InTransaction())
      session->StartTransaction();
    switch (RunMode) {
      case TKVTBatchMode::batUpdate: UpdateBatchRecord(false); break;
      case TKVTBatchMode::batAppendUpdate: UpdateBatchRecord(true); break;
      case TKVTBatchMode::batDelete: DeleteBatchRecord(); break;
      default: AppendBatchRecord(); break;
    }
    src.Next();
    ++processed;
    // Commits after every CommitCount records, for example at 1000, 2000 and so on.
    if (UseTransactions && session != nullptr && CommitCount > 0 &&
        processed % CommitCount == 0 && session->InTransaction())
      session->Commit(done());
    if (OnProgress) {
      // For example, 250 of 1000 processed gives 0.25. The value is capped at 1, and an unknown
      // total reports 1.
      const double fraction =
          total > 0 ? std::min(1.0, static_cast<double>(processed) / static_cast<double>(total))
                    : 1.0;
      bool abort = false;
      OnProgress(this, fraction, op, abort);
      if (abort) {
        // Only the open batch goes; earlier commits stay.
        if (UseTransactions && session != nullptr && session->InTransaction()) session->Rollback();
        return;
      }
    }
  }
  // Commits the remaining partial batch.
  if (UseTransactions && session != nullptr && session->InTransaction()) session->Commit(true);
}

// --- one record ---------------------------------------------------------------------------

bool TKVTBatchMove::CopyBatchRecordFields() {
  // Returns false when a value does not come through unchanged or any assignment throws.
  // PostOrReport then cancels and reports a problem. Blob fields are not compared back.
  try {
    for (std::size_t i = 0; i < FSrcPos.size(); ++i) {
      const dbf::Field& s = FSource->Fields(FSrcPos[i]);
      dbf::Field& d = FDestination->Fields(FDstPos[i]);
      if (s.DataType() == ftLargeint) {
        if (s.IsNull()) continue;
        if (d.AssignSameForm(s)) continue;
        d.SetAsLargeInt(s.AsLargeInt());
        if (d.AsLargeInt() != s.AsLargeInt()) return false;
        continue;
      }
      // Fields of one form take the value whole: nothing can be cut.
      if (d.AssignSameForm(s)) continue;
      d.Assign(s);
      if (!d.IsBlob() && !same_value(d, s)) return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void TKVTBatchMove::RaiseKeyViolation(const std::u16string& Message) {
  std::u16string text(kKeyViolation);
  text += Message;
  DatabaseError(text, this);
}

// Expects the destination in Insert or Edit. A failed post is a key violation, and a failed copy
// is a problem. Each either aborts the run or is logged with the source record.
void TKVTBatchMove::PostOrReport() {
  TKVTTable& dst = *FDestination;
  if (CopyBatchRecordFields()) {
    try {
      dst.Post();
      ++FMovedCount;
    } catch (const std::exception& e) {
      dst.Cancel();
      if (AbortOnKeyViol) RaiseKeyViolation(message_of(e));
      WriteRecord(FKeyViolTable.get(), *FSource, FKeyViolCount);
    }
    return;
  }
  dst.Cancel();
  if (AbortOnProblem) DatabaseError(kProblem, this);
  WriteRecord(FProblemTable.get(), *FSource, FProblemCount);
}

void TKVTBatchMove::AppendBatchRecord() {
  FDestination->Insert();
  PostOrReport();
}

// FieldNo is 1-based and positions are 0-based, hence the +1. Key fields with no mapped or
// non-null source value keep what SetKey left.
void TKVTBatchMove::SetKeyFromSource() {
  TKVTTable& dst = *FDestination;
  dst.SetKey();
  for (std::int32_t k = 0; k < dst.IndexFieldCount(); ++k) {
    dbf::Field& key = dst.GetIndexField(k);
    for (std::size_t i = 0; i < FDstPos.size(); ++i) {
      if (FDstPos[i] + 1 != key.FieldNo()) continue;
      const dbf::Field& s = FSource->Fields(FSrcPos[i]);
      if (!s.IsNull()) copy_field(key, s);
      break;
    }
  }
}

void TKVTBatchMove::UpdateBatchRecord(bool Append) {
  TKVTTable& dst = *FDestination;
  SetKeyFromSource();
  // The destination record is logged to the changed table before it is overwritten. A missing key
  // without Append skips the record uncounted.
  if (dst.GotoKey()) {
    WriteRecord(FChangedTable.get(), dst, FChangedCount);
    dst.Edit();
  } else if (Append) {
    dst.Insert();
  } else {
    return;
  }
  PostOrReport();
}

void TKVTBatchMove::DeleteBatchRecord() {
  TKVTTable& dst = *FDestination;
  SetKeyFromSource();
  // The record is logged before deletion. A failed delete counts as a key violation and logs the
  // source record.
  if (!dst.GotoKey()) return;
  try {
    WriteRecord(FChangedTable.get(), dst, FChangedCount);
    dst.Delete();
    ++FMovedCount;
  } catch (const std::exception& e) {
    if (AbortOnKeyViol) RaiseKeyViolation(message_of(e));
    WriteRecord(FKeyViolTable.get(), *FSource, FKeyViolCount);
  }
}

void TKVTBatchMove::WriteRecord(TKVTTable* Table, TKVTDataSet& From, std::int64_t& Counter) {
  // The counter rises even when no table is named, so the counts cover every affected record.
  ++Counter;
  if (Table == nullptr) return;
  Table->Insert();
  try {
    const std::int32_t n = std::min(Table->FieldCount(), From.FieldCount());
    for (std::int32_t i = 0; i < n; ++i) copy_field(Table->Fields(i), From.Fields(i));
    Table->Post();
  } catch (...) {
    // Cancels so the auxiliary table is not left in Insert state, then rethrows.
    Table->Cancel();
    throw;
  }
}

}  // namespace kvt

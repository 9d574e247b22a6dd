/*
 * TestSession::CreateCursor hands out a TestCursor bound to that session, and the test fills in
 * its rows, its BLOB bytes and its field definitions directly. A TestCursor needs init_fields
 * before project or any BLOB call, because both read FFieldDefs and FVisibleFieldDefs. Navigation
 * keeps its position only in CurrentRecordID and the FirstPosition/LastPosition flags, which each
 * successful move updates. BLOB streams live in FBLOBStreams, and any close or clear drops all of
 * them at once. CountingProcessor lets the base processor decide when to re-bind and only counts
 * those decisions.
 */
#pragma once
// Test doubles of the schema layer's interfaces: a cursor over rows kept in
// memory (navigation, BLOB streams), a session that only records what it is
// asked, a dataset that counts its callbacks, and an SQL processor that
// counts re-binds. Every operation a test does not need throws, so a test
// that reaches one by mistake fails loudly.
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/KVTStream.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSQLProcessor.h"
#include "engine/schema/KVTSession.h"

namespace kvt::test {

// Being [[noreturn]], it lets overrides that return a value end in this call without a return
// statement.
[[noreturn]] inline void not_needed() { throw std::logic_error("not needed by the tests"); }

class CountingDataset : public ICursorOwner {
 public:
  // Counts each callback and keeps the last record buffer it was given, so a test can check which
  // buffer the cursor filled.
  void ClearAndGetCalcFields(std::byte* RecordBuffer) override {
    ++calc_calls;
    last_buffer = RecordBuffer;
  }
  void ActivateFilters() override { ++activate_calls; }
  void UpdateIndexDefinitions(TKVTCursor&) override { ++index_calls; }
  int calc_calls = 0, activate_calls = 0, index_calls = 0;
  std::byte* last_buffer = nullptr;
};

// A cursor whose table is `rows` (record addresses in storage order) and
// whose BLOB fields read from `blobs` (table field number -> bytes).
class TestCursor : public TKVTCursor {
 public:
  // Takes the table's definitions: copies them, computes the offsets and
  // shows every field (what the in-process cursor's InternalInitFieldDefs
  // does).
  void init_fields(const TKVTFieldDefs& table) {
    // The cursor keeps its own copy of the definitions and recomputes the offsets on that copy.
    FFieldDefs.Assign(table);
    FFieldDefs.RecalcFieldOffsets();
    // While a projection is being set, the visible list is left for the projection to fill.
    if (!FSettingProjection) {
      FVisibleFieldDefs.Assign(FFieldDefs);
      for (std::int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i) {
        // FFieldNoReference maps a visible field to its table field; with nothing projected, each
        // field maps to itself.
        FVisibleFieldDefs.GetDef(i)->FFieldNoReference = i;
      }
    }
    // The record layout is derived from the definitions just set, so it must come last.
    set_record_layout();
  }

  // Shows the listed table fields, in that order.
  void project(const std::vector<std::int32_t>& table_fields) {
    // The visible list is replaced by copies of the chosen table fields. Each copy keeps its table
    // field number, which the BLOB lookup uses.
    FVisibleFieldDefs.Clear();
    for (const std::int32_t f : table_fields) {
      TKVTFieldDef* def = FVisibleFieldDefs.AddCreated();
      def->Assign(*FFieldDefs.GetDef(f));
      def->FFieldNoReference = f;
    }
    FIsProjectionSet = true;
  }

  // rows must stay in compare_record_id_disk order, because navigation finds its place by scanning
  // for the first row not before CurrentRecordID.
  std::vector<TKVTRecordID> rows;
  std::map<std::int32_t, std::vector<std::uint8_t>> blobs;
  int deactivate_calls = 0, closed_blobs = 0;
  // A close that fails, as storing a writer of the field can (0: none).
  std::int32_t close_error = 0;

  // Navigation over `rows`: the current record when it still exists, else
  // the next or prior one from CurrentRecordID's position.
  TKVTGetRecordResult GetRecordBuffer(TKVTGetRecordMode Mode) override {
    // i is the first row not before the current one. Example: with rows r1, r2, r3 and current r2,
    // Next gives r3. If r2 has been removed, i points at r3, so Next returns r3 without skipping
    // and Prior returns r1.
    std::size_t i = 0;
    while (i < rows.size() && compare_record_id_disk(rows[i], CurrentRecordID) < 0) ++i;
    const bool exists = i < rows.size() && rows[i] == CurrentRecordID;
    // Reading the current record fails when that record is gone or when the cursor sits before the
    // first or after the last row.
    if (Mode == grmCurrent) {
      if (!exists || FirstPosition || LastPosition) return grrError;
    } else if (Mode == grmNext) {
      // From before the first row, Next starts at row 0. It steps past the current row only if
      // that row still exists.
      if (FirstPosition) i = 0;
      else if (exists) ++i;
      if (LastPosition || i >= rows.size()) return grrEOF;
    } else {
      // From past the last row, Prior starts at the end, so the decrement lands on the last row.
      if (LastPosition) i = rows.size();
      if (FirstPosition || i == 0) return grrBOF;
      --i;
    }
    // A successful move clears both end flags and refreshes the calculated fields and bookmark
    // data for the new row.
    CurrentRecordID = rows[i];
    FirstPosition = LastPosition = false;
    GetCalcFieldsAndBookMarkData(false);
    return grrOK;
  }

  // FieldNo is a visible field number, as the cursor's streams take it.
  TKVTStream* InternalCreateBlobStream(bool, std::int32_t FieldNo, TKVTBLOBOpenMode) override {
    // Each call builds a new stream from the bytes stored for the table field. The map's
    // operator[] adds an empty entry for a field with no bytes, which gives an empty stream.
    auto stream = std::make_unique<TKVTMemoryStream>();
    const auto& bytes = blobs[FVisibleFieldDefs.GetDef(FieldNo)->FFieldNoReference];
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream->SetPosition(0);
    FBLOBStreams.push_back(std::move(stream));
    // FBLOBStreams owns the stream, so the pointer returned stays valid only until the streams are
    // cleared.
    return FBLOBStreams.back().get();
  }
  // Every open stream is dropped, not only the one for the closed field. The error is raised after
  // the clear, so the streams are gone even when the close fails.
  void InternalCloseBLOB(std::int32_t) override {
    ++closed_blobs;
    FBLOBStreams.clear();
    if (close_error != 0) RaiseKVTError(close_error, u"the writer's value was not stored");
  }
  // Counts the call and drops the filter record.
  void DeactivateFilters() override {
    ++deactivate_calls;
    FilterRecord = nullptr;
  }

  // Everything else is not needed.
  void CreateTable(const TKVTFieldDefs&, const TKVTIndexDefs&, const TKVTConstraintDefs&) override { not_needed(); }
  void DeleteTable(bool) override { not_needed(); }
  void EmptyTable() override { not_needed(); }
  void RenameTable(std::u16string_view) override { not_needed(); }
  bool RepairTable(std::u16string&, TKVTBaseSession*, TKVTConstraintDefs*) override { not_needed(); }
  void AddForeignKey(const TKVTConstraintDefForeignKey&) override { not_needed(); }
  void DeleteConstraint(std::u16string_view, bool, bool) override { not_needed(); }
  void LoadTableFromStream(TKVTStream&) override { not_needed(); }
  void SaveTableToStream(TKVTStream&, TKVTCompressionAlgorithm, std::uint8_t, std::int32_t, bool, bool) override { not_needed(); }
  std::u16string ExportTableToSQL(bool, bool, bool, bool, bool, bool, bool, bool) override { not_needed(); }
  void InternalInitFieldDefs() override { not_needed(); }
  void OpenTableByFieldDefs(const TKVTFieldDefs*, const TKVTIndexDefs*, const TKVTConstraintDefs*) override { not_needed(); }
  void CloseTable() override { not_needed(); }
  void AddIndex(const TKVTIndexDef&) override { not_needed(); }
  void DeleteIndex(std::u16string_view) override { not_needed(); }
  void DeleteAllIndexes() override { not_needed(); }
  std::u16string FindIndex(const TKVTWideStringList&, const TKVTWideStringList&, const TKVTWideStringList&) override { not_needed(); }
  // The temporary and in-memory answers come from the cursor's own flags, and the record count is
  // the size of rows.
  bool IsTemporaryTable() override { return FTemporary; }
  bool IsMemoryTable() override { return FInMemory; }
  bool IsRecordExists() override { not_needed(); }
  std::int64_t GetRecordCount() override { return static_cast<std::int64_t>(rows.size()); }
  void SetRecNo(std::int64_t) override { not_needed(); }
  std::int64_t GetRecNo() override { not_needed(); }
  void InternalEdit() override { not_needed(); }
  void InternalCancel(bool) override { not_needed(); }
  void InternalPost(bool) override { not_needed(); }
  void InternalDelete() override { not_needed(); }
  void DeleteVisibleRecords() override { not_needed(); }
  void UpdateVisibleRecords(std::span<const std::int32_t>, std::span<const TKVTVariant* const>) override { not_needed(); }
  void DisableRecordBitmap() override { not_needed(); }
  void ApplyProjection(const TKVTWideStringList&, const TKVTWideStringList*) override { not_needed(); }
  void ActivateFilters(std::u16string_view, bool, bool) override { not_needed(); }
  bool Locate(std::u16string_view, const Variant&, bool, bool) override { not_needed(); }
  bool FindKey(TKVTSearchCondition) override { not_needed(); }
  void ResetRange() override { not_needed(); }
  void ApplyRange(std::byte*, std::byte*, std::int32_t, std::int32_t, bool, bool) override { not_needed(); }
  void SetSQLFilter(TKVTExpression*) override { not_needed(); }
  // Every stream is dropped whatever the flag says.
  void ClearBLOBStreams(bool) override { FBLOBStreams.clear(); }
  std::int64_t LastAutoincValue(std::int32_t) override { not_needed(); }
  void SetLastAutoincValue(std::int64_t, std::int32_t) override { not_needed(); }
  TKVTTableState GetTableState() override { not_needed(); }
  void LockTable(bool) override { not_needed(); }
  void UnlockTable(bool) override { not_needed(); }
};

// A session that is never connected and creates TestCursors.
class TestSession : public TKVTBaseSession {
 public:
  // The connection state is only this flag; nothing opens or closes.
  bool connected = false;
  bool GetConnected() override { return connected; }
  void SetConnected(bool Value) override { connected = Value; }
  // A new cursor per call, owned by the caller, with the table name copied and the session pointer
  // set to this session.
  std::unique_ptr<TKVTCursor> CreateCursor(std::u16string_view TableName, bool) override {
    auto cursor = std::make_unique<TestCursor>();
    cursor->FTableName.assign(TableName);
    cursor->FSession = this;
    return cursor;
  }
  // The destructor disconnects first, so the session is no longer connected when the base
  // destructor runs.
  ~TestSession() override { SetConnected(false); }

  void FlushFileBuffers() override { not_needed(); }
  double GetFormatVersion() override { not_needed(); }
  std::int32_t GetTotalPageCount() override { not_needed(); }
  std::int32_t GetFreePageCount() override { not_needed(); }
  bool IsDatabaseEncrypted() override { not_needed(); }
  bool IsDatabaseEncryptedByPassword() override { not_needed(); }
  bool IsCryptoParamsValid() override { not_needed(); }
  bool GetDatabaseExists() override { not_needed(); }
  void GetTablesList(TKVTWideStringList&) override { not_needed(); }
  TKVTTableInfoArray GetTablesInfo(bool) override { not_needed(); }
  TKVTTableState GetTableState(std::u16string_view) override { not_needed(); }
  bool TableExists(std::u16string_view) override { not_needed(); }
  std::u16string ExportDatabaseToSQL(bool, bool, bool, bool, bool, bool, bool, bool, bool, bool) override { not_needed(); }
  void LoadDatabaseFromStream(TKVTStream&) override { not_needed(); }
  void SaveDatabaseToStream(TKVTStream&, TKVTCompressionAlgorithm, std::uint8_t, std::int32_t) override { not_needed(); }
  void MakeExeDatabase(std::u16string_view, std::u16string_view) override { not_needed(); }
  void RemoveDatabaseFromExe() override { not_needed(); }
  bool IsKuvetraDatabaseFile() override { not_needed(); }
  // Reports no open transaction, so callers that only ask do not reach the transaction calls that
  // throw.
  bool GetInTransaction() override { return false; }
  void StartTransaction() override { not_needed(); }
  void Commit(bool) override { not_needed(); }
  void Rollback() override { not_needed(); }
  void CreateStoredFunction(std::u16string_view) override { not_needed(); }
  void CreateStoredFunction(TKVTStoredFunctionPtr, std::u16string_view) override { not_needed(); }
  void ParseStoredFunction(TKVTLexer&, TToken&, TKVTStoredFunctionPtr&, std::u16string&) override { not_needed(); }
  void DropStoredFunction(std::u16string_view) override { not_needed(); }
  void AlterStoredFunction(std::u16string_view, std::u16string_view) override { not_needed(); }
  void AlterStoredFunctionRename(std::u16string_view, std::u16string_view) override { not_needed(); }
  bool ExecuteStoredFunction(std::u16string_view, TKVTVariant&, TKVTSQLParams*) override { not_needed(); }
  std::u16string FindStoredFunction(std::u16string_view) override { not_needed(); }
  TKVTStoredFunction* GetStoredFunctionByName(std::u16string_view) override { not_needed(); }
  TKVTStoredFunction* ParseStoredFunctionParams(TKVTLexer&, TKVTStoredFunction*, TToken&, std::unique_ptr<TKVTExpressions>&) override { not_needed(); }
  void GetStoredFunctions(std::vector<std::u16string>&, std::vector<std::u16string>*, bool) override { not_needed(); }
  void GetStoredFunctions(TKVTWideStringList&, TKVTWideStringList*, bool) override { not_needed(); }
  void ExportStoredFunctionsToSQL(std::u16string&) override { not_needed(); }
  void CreateView(std::u16string_view, std::u16string_view, const TKVTWideStringList*, bool, std::u16string_view) override { not_needed(); }
  void DropView(std::u16string_view, bool) override { not_needed(); }
  TKVTViewDef* FindView(std::u16string_view) override { not_needed(); }
  void CloseLocalSessionWithoutDatabase() override { not_needed(); }
};

// An SQL processor that counts how often it re-binds its parameters.
class CountingProcessor : public TKVTSQLProcessor {
 public:
  int update_calls = 0;
  // Calls the base first, so the count grows once for each re-bind that the base has actually
  // done.
  void UpdateParams() override {
    TKVTSQLProcessor::UpdateParams();
    ++update_calls;
  }
  // What an implementation does: the base part, then its own open.
  TKVTCursor* OpenQuery(TKVTWideStringList* TableNames) override {
    TKVTSQLProcessor::OpenQuery(TableNames);
    FNeverOpened = false;
    return nullptr;
  }
};

}  // namespace kvt::test

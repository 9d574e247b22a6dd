#pragma once
// KVTQuery: TKVTQuery, the dataset component that runs SQL text against an
// engine database, and TKVTQueryDataLink, its link to a master dataset
// whose current record supplies the values of unbound parameters.
//
// Opening the query runs the text through its statement handle (a
// TKVTLocalSQLProcessor made on prepare) and shows the result rows of the
// last statement; ExecSQL runs text whose statements return no rows. A
// changed text disconnects the query, turns each "?" into a named
// parameter and (with ParamCheck) rebuilds Params, keeping the values of
// parameters whose names stay. Parameters are bound by their data type
// before each run; the handle passes new values to its kept statements.
//
// States: unprepared (no handle) -> prepared (handle holds the text) ->
// open (handle and its result cursor). Closing frees the handle unless the
// query was prepared explicitly or has parameters; releasing the last
// database-use reason unprepares. An explicitly prepared query runs its
// statements again from their operator trees when they all return rows. RowsAffected survives unpreparing when
// the last run returned no rows.
//
// Ownership: owns its SQL list, Params, data link and statement handle;
// the result cursor belongs to the handle's last statement (the dataset
// only borrows it). Borrows its master data source.
// Thread safety: one thread at a time (the dataset's).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/KVTDataSet.h"
#include "engine/components/framework/data_link.h"
#include "engine/components/framework/params.h"
#include "engine/foundation/KVTWideStringList.h"

namespace kvt {

class TKVTLocalSQLProcessor;
class TKVTQuery;

// Running with an empty SQL list.
inline constexpr std::int32_t kErrQueryNoSQL = 20034;          // "No SQL statement available"
// Preparing while a cursor is open; preparing an empty text.
inline constexpr std::int32_t kErrQueryPrepareOpen = 30141;
inline constexpr std::int32_t kErrQueryPrepareNoSQL = 30142;

// The query's link to its master: re-opens the query from the master's
// current record.
class TKVTQueryDataLink : public dbf::DataLink {
 public:
  explicit TKVTQueryDataLink(TKVTQuery* AQuery) : FQuery(AQuery) {}
  dbf::DataSet* GetDetailDataSet() const noexcept;

 protected:
  void ActiveChanged() override;
  void RecordChanged(dbf::Field* Field) override;
  void CheckBrowseMode() override;

 private:
  TKVTQuery* FQuery;  // the owner
};

class TKVTQuery : public TKVTDataSet {
 public:
  explicit TKVTQuery(dbf::Component* AOwner = nullptr);
  ~TKVTQuery() override;

  // --- properties ------------------------------------------------------------------
  // The SQL text; a change disconnects the query (see the header comment).
  TKVTWideStringList& SQL() noexcept { return FSQL; }
  // Replaces the lines when Value's text differs.
  void SetSQL(const TKVTWideStringList& Value);
  dbf::Params& Params() noexcept { return FParams; }
  // Copies the values of parameters of the same names.
  void SetParams(const dbf::Params& Value) { FParams.AssignValues(Value); }
  std::int32_t ParamCount() const noexcept { return FParams.Count(); }
  dbf::Param& ParamByName(std::u16string_view Value) { return FParams.ParamByName(Value, this); }
  bool ParamCheck() const noexcept { return FParamCheck; }
  void SetParamCheck(bool Value) noexcept { FParamCheck = Value; }
  bool RequestLive() const noexcept { return FRequestLive; }
  void SetRequestLive(bool Value) noexcept { FRequestLive = Value; }
  dbf::DataSource* DataSource() const noexcept { return FDataLink->GetDataSource(); }
  // "Circular datalinks are not allowed" for a source leading back here.
  void SetDataSource(dbf::DataSource* Value);
  bool Prepared() const noexcept { return FPrepared; }
  void SetPrepared(bool Value) {
    if (Value) Prepare(); else UnPrepare();
  }
  TKVTLocalSQLProcessor* StmtHandle() const noexcept { return FStmtHandle.get(); }
  // The SQL text as last taken over.
  const std::u16string& Text() const noexcept { return FText; }
  // While prepared: the handle's count of the last run; else the count
  // kept when the handle was released after a run without rows, or -1.
  std::int64_t RowsAffected() const noexcept;

  // --- operations ------------------------------------------------------------------
  // Runs the text (the query must be closed).
  void ExecSQL();
  void Prepare();
  void UnPrepare();
  void PrepareSQL(std::u16string_view Value);
  // For each parameter named as a master field: that field, and the
  // query's field of that name when it has one.
  void GetDetailLinkFields(std::vector<dbf::Field*>& MasterFields,
                           std::vector<dbf::Field*>& DetailFields);
  // Closes and opens again from the master's current record (not while the
  // master is inactive or in key-edit state).
  void RefreshParams();
  // Close, then unprepare.
  void Disconnect() override;
  void SetDBFlag(int Flag, bool Value) override;

 protected:
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void DestroyHandle() override;
  // The statement handle a prepare makes: a local processor for this
  // query with its case-insensitivity.
  virtual std::unique_ptr<TKVTLocalSQLProcessor> NewStatementHandle();

 private:
  friend class TKVTQueryDataLink;
  void QueryChanged();
  void RewritePositionalParams();
  void SetPrepare(bool Value);
  void CreateStatement(std::u16string_view Text);
  void FreeStatement();
  // Runs the text; the result cursor with GetCursor (null when the last
  // statement returns no rows).
  TKVTCursor* ExecuteOrOpen(bool GetCursor);
  void SetParamsFromCursor();
  // Whether Prepare was called (not only the prepare an open makes).
  bool PreparedExplicitly() const noexcept {
    return (DBFlags() & (1u << kDBFlagPrepared)) != 0;
  }

  TKVTWideStringList FSQL;
  dbf::Params FParams;
  bool FParamCheck = true;
  bool FRequestLive = false;
  std::unique_ptr<TKVTQueryDataLink> FDataLink;
  std::unique_ptr<TKVTLocalSQLProcessor> FStmtHandle;
  bool FPrepared = false;
  std::int64_t FRowsAffected = -1;  // kept across unprepare
  bool FNoCursor = true;            // the last run gave no cursor
  bool FRewriting = false;          // the query is rewriting its own text
  bool FHoldsCursorReason = false;  // the open cursor's reason was taken here
  std::u16string FText;
};

}  // namespace kvt

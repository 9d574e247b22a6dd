#pragma once
// KVTSQLProcessor: TKVTSQLProcessor, the small base of the statement
// processor that a query component drives: the SQL text, its parameters,
// the result cursor, and the rule that re-binds parameters only when their
// values changed since the last open. The SQL layer implements OpenQuery and
// UpdateParams.
//
// Ownership: the processor owns its parameters; it borrows the query
// component and the result cursor (whoever opens the query decides who
// frees the cursor; the base never does).
// Thread safety: one thread at a time.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/KVTSQLParams.h"

namespace kvt {

class TKVTCursor;
class TKVTQuery;  // the query component (dataset layer)
class TKVTWideStringList;

class TKVTSQLProcessor {
 public:
  // Own empty parameters, no query component, no cursor, empty text, never
  // opened.
  TKVTSQLProcessor() = default;
  explicit TKVTSQLProcessor(TKVTQuery* Query) : FKVTQuery(Query) {}
  TKVTSQLProcessor(const TKVTSQLProcessor&) = delete;
  TKVTSQLProcessor& operator=(const TKVTSQLProcessor&) = delete;
  virtual ~TKVTSQLProcessor() = default;

  // --- virtual operations, in the engine's order -------------------------------
  // Base part, which the implementation runs before its own work:
  // FParamsChanged := false; with parameters, their hash is computed and,
  // when the processor was opened before and the hash differs from the last
  // one, UpdateParams is called; the hash is kept. RowsAffected := 0.
  // Returns nullptr. The implementation clears FNeverOpened after its first
  // successful open.
  virtual TKVTCursor* OpenQuery(TKVTWideStringList* TableNames);
  // Base: FParamsChanged := true; the implementation re-binds the values.
  virtual void UpdateParams() { FParamsChanged = true; }

  // Stores the text up to its first zero character.
  void PrepareStatement(std::u16string_view SQLText);
  // OpenQuery(nullptr).
  void ExecuteQuery() { OpenQuery(nullptr); }

  const std::u16string& SQLText() const noexcept { return FSqlText; }
  TKVTSQLParams& SQLParams() noexcept { return FSQLParams; }

  // --- state (the engine's fields; each a property without the F) --------------
  TKVTQuery* FKVTQuery = nullptr;
  bool FReadOnly = false, FRequestLive = false, FInMemory = false;
  std::int64_t FRowsAffected = 0;
  std::u16string FSqlText;
  TKVTSQLParams FSQLParams;
  TKVTCursor* FCursor = nullptr;
  bool FNeverOpened = true;
  std::uint32_t FParamsHash = 0;
  bool FParamsChanged = false;
  bool FCaseInsensitive = false;
};

}  // namespace kvt

#pragma once
// KVTStoredFunctionCatalogue: TKVTSQLStoredFunctionManager, the catalogue
// of stored functions and procedures of one database: the SQL layer's
// implementation of the schema's catalogue base TKVTStoredFunctionManager
// (whose name the base already carries, hence a name of its own). A disk
// database wraps it in its file-backed catalogue; an in-memory database
// keeps it directly and writes its block into the database stream.
//
// Per entry it keeps the name, the definition text, a 24-byte header and
// the parsed function (null until first use). The block (Save / Load):
//
//   offset          size        content
//   0               4           Count (Int32)           } the full form
//   4               4           State (UInt32)          } only
//   8               24 x Count  entry headers: CreationDate (double,
//                               days since 1899-12-30), LastModificationDate
//                               (double), NameCRC (UInt32, name without
//                               case), SQLCRC (UInt32, the text: with case
//                               when created, without after ALTER/rename)
//   then            variable    names block, then texts block, each:
//                               size (Int32, itself included), item count
//                               (Int32), per item its byte length (Int32)
//                               and the UTF-16LE code units.
//
// The short form lacks the first 8 bytes (the disk database keeps Count
// and State in its file header). All integers little-endian. Load checks
// every count and size against the stream before it allocates; a failure
// leaves the catalogue empty.
//
// Ownership: owns the entries and their function objects; a function
// still running when the catalogue lets go of it frees itself after its
// last call. Borrows the database data.
// Thread safety: a readers/writer lock without nesting (waits end with the
// lock's error after 40,960 ms). Create, drop, alter and rename run under
// the write lock taken by their caller (Lock/Unlock); lookups, listing and
// export take the read lock themselves. Parsing takes no catalogue lock: a
// first use parses the text outside it and stores the object under the
// write lock after checking that no other thread stored one meanwhile.
// Load and Save are serialised by their callers.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/KVTObjectNameArray.h"
#include "engine/schema/KVTStoredFunctionManager.h"

namespace kvt {

// Native error codes of the catalogue (first of each group of four count
// checks: names, texts, slots, headers).
inline constexpr std::int32_t kErrSFMCountCreate = 12077;
inline constexpr std::int32_t kErrSFMCountDrop = 12081;
inline constexpr std::int32_t kErrSFMCountAlter = 12202;
inline constexpr std::int32_t kErrSFMCountRename = 12218;
inline constexpr std::int32_t kErrSFMCountFind = 12073;
inline constexpr std::int32_t kErrSFMCountList = 12069;
inline constexpr std::int32_t kErrSFMCountExport = 12134;
inline constexpr std::int32_t kErrSFMExists = 12175;
inline constexpr std::int32_t kErrSFMDropNotFound = 12085;
inline constexpr std::int32_t kErrSFMAlterNotFound = 12206;
inline constexpr std::int32_t kErrSFMRenameNotFound = 12222;
inline constexpr std::int32_t kErrSFMListNotFound = 12068;
inline constexpr std::int32_t kErrSFMFirstUseParse = 12086;
inline constexpr std::int32_t kErrSFMCreateStatementParse = 12103;
inline constexpr std::int32_t kErrSFMEmptyScript = 12112;
inline constexpr std::int32_t kErrSFMParamsClass = 12198;
inline constexpr std::int32_t kErrSFMListNil = 12111;
inline constexpr std::int32_t kErrSFMListWideNil = 12067;
inline constexpr std::int32_t kErrSFMLoadTooSmall = 12471;
inline constexpr std::int32_t kErrSFMLoadHeader = 12013;
inline constexpr std::int32_t kErrSFMLoadEntryHeaders = 12014;
inline constexpr std::int32_t kErrSFMLoadNames = 12015;
inline constexpr std::int32_t kErrSFMLoadTexts = 12016;
inline constexpr std::int32_t kErrSFMSaveHeader = 11991;
inline constexpr std::int32_t kErrSFMSaveEntryHeaders = 11992;
inline constexpr std::int32_t kErrSFMSaveNames = 11994;
inline constexpr std::int32_t kErrSFMSaveTexts = 11995;
inline constexpr std::int32_t kErrSFMStreamSaveHeader = 12017;
inline constexpr std::int32_t kErrSFMStreamSaveEntryHeaders = 12018;
inline constexpr std::int32_t kErrSFMStreamSaveNames = 12019;
inline constexpr std::int32_t kErrSFMStreamSaveTexts = 12020;
// An ALTER whose new text defines a function of another name.
inline constexpr std::int32_t kErrSFMAlterOtherName = 30411;

struct TKVTStoredFunctionHeader {
  double CreationDate = 0;
  double LastModificationDate = 0;
  std::uint32_t NameCRC = 0;
  std::uint32_t SQLCRC = 0;
};
inline constexpr std::int32_t kStoredFunctionHeaderSize = 24;

class TKVTSQLStoredFunctionManager final : public TKVTStoredFunctionManager {
 public:
  explicit TKVTSQLStoredFunctionManager(TKVTDatabaseData* DatabaseData);
  ~TKVTSQLStoredFunctionManager() override;

  // The catalogue's operations. InternalAlterStoredFunction refuses (30411)
  // a text that defines another name, keeps the name and CreationDate and
  // stamps LastModificationDate; InternalAlterStoredFunctionRename refuses
  // (12175) a name another entry has, rewrites the name in the stored text
  // and the parsed object and keeps both dates.
  KVT_STORED_FUNCTION_MANAGER_OVERRIDES;
  // The full form at the stream's position.
  void Save(TKVTStream& Stream);

  // For tests and diagnostics (no lock): the entry headers, and whether
  // entry Index holds a parsed object.
  const std::vector<TKVTStoredFunctionHeader>& EntryHeaders() const noexcept {
    return FFunctionHeaders;
  }
  bool IsParsed(std::int32_t Index) const;

  // Registers the catalogue factory of the database data (once).
  static void Register();

 private:
  void ClearAll() noexcept;
  static void ReleaseFunction(TKVTStoredFunction*& F) noexcept;
  std::int32_t IndexOfFunction(std::u16string_view Name) const;
  void CheckCounts(std::int32_t FirstCode) const;
  // The entry's object, parsed on first use; Acquire counts a use. Null
  // when there is no such entry.
  TKVTStoredFunction* GetFunctionObject(std::u16string_view FunctionName,
                                        TKVTBaseSession* Session, bool Acquire);
  void InternalGetStoredFunctions(TKVTWideStringList& Names, TKVTWideStringList* Texts,
                                  bool Sort);
  void WriteBlocks(TKVTStream& Stream, bool WithHeader, const std::int32_t Codes[4]);

  TKVTReadWriteThreadSyncByCriticalSections FThreadSync;
  TKVTObjectNameArray FFunctionNames;
  TKVTObjectNameArray FFunctionSQL;
  std::vector<TKVTStoredFunction*> FFunctions;  // owned; null until parsed
  std::vector<TKVTStoredFunctionHeader> FFunctionHeaders;
};

}  // namespace kvt

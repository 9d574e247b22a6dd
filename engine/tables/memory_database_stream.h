#pragma once
// memory_database_stream: the byte stream an in-memory database or a single
// memory table is saved to and loaded from (firmware files are such
// streams). The writers and readers are members of TKVTMemoryDatabaseData
// (SaveDatabaseToStream / LoadDatabaseFromStream) and TKVTMemoryTableData
// (SaveTableToStream / LoadTableFromStream); the formats are tabled in
// memory_database_stream.cpp beside them. This header holds the codes and
// helpers other units and tests use.
//
// Every stream is treated as hostile: each count, length and position is
// checked against the bytes left before anything is allocated or indexed,
// and a bad stream ends in an EKVTException with a native code.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

class TKVTBTreeKeyRef;
class TKVTBTreePageAccess;
class TKVTIndexDef;
class TKVTIndexManager;
struct TKVTRecordID;

// Reading a table name from a stream: the header, the name.
inline constexpr std::int32_t kErrReadTableNameHeader = 11723;
inline constexpr std::int32_t kErrReadTableName = 11724;

class TKVTStream;

// The table stream header's signature and the version written.
inline constexpr char kTableStreamSignature[4] = {'K', 'V', 'S', '5'};
inline constexpr double kTableStreamVersion = 7.0;
inline constexpr std::int32_t kTableStreamHeaderSize = 42;
inline constexpr std::int32_t kBLOBItemHeaderSize = 20;

// Codes of the database and table streams (write / read).
inline constexpr std::int32_t kErrTableCountWrite = 11759;
inline constexpr std::int32_t kErrTableCountRead = 11760;
inline constexpr std::int32_t kErrStreamHeaderWrite = 10156;
inline constexpr std::int32_t kErrStreamHeaderRead = 10160;
inline constexpr std::int32_t kErrStreamSignature = 10161;
inline constexpr std::int32_t kErrStreamVersionTooNew = 10162;
inline constexpr std::int32_t kErrStreamVersion10 = 10443;
inline constexpr std::int32_t kErrStreamVersion101 = 10454;
inline constexpr std::int32_t kErrStreamVersion102 = 10455;
inline constexpr std::int32_t kErrStreamTableNameWrite = 10157;
inline constexpr std::int32_t kErrStreamTableNameRead = 10163;
inline constexpr std::int32_t kErrStreamCreationDateWrite = 11982;
inline constexpr std::int32_t kErrStreamCreationDateRead = 11980;
inline constexpr std::int32_t kErrStreamTableStateWrite = 11983;
inline constexpr std::int32_t kErrStreamTableStateRead = 11981;
inline constexpr std::int32_t kErrStreamCommentWrite = 11962;
inline constexpr std::int32_t kErrStreamCommentRead = 11963;
inline constexpr std::int32_t kErrStreamLastObjectIdWrite = 10416;
inline constexpr std::int32_t kErrStreamLastObjectIdRead = 10417;
inline constexpr std::int32_t kErrStreamHeaderPos = 10155;
inline constexpr std::int32_t kErrStreamRecordWrite = 10200;
inline constexpr std::int32_t kErrStreamBLOBRecordWrite = 10197;
inline constexpr std::int32_t kErrStreamRecordRead = 10201;
inline constexpr std::int32_t kErrStreamBLOBItemWrite = 10198;
inline constexpr std::int32_t kErrStreamBLOBItemRead = 10203;
inline constexpr std::int32_t kErrStreamBLOBDataWrite = 10199;
inline constexpr std::int32_t kErrStreamBLOBDataRead = 10204;
inline constexpr std::int32_t kErrStreamBLOBNil = 10196;
inline constexpr std::int32_t kErrStreamLoadNoCursor = 11607;
// "Error - cannot compress table '%s' with algorithm %s": the compressor
// failed while saving (nothing is written past the header then).
inline constexpr std::int32_t kErrStreamCompress = 20350;
// "Error - table block of table '%s' is damaged": a compressed block that
// does not decompress to its declared size, or whose sections do not use
// it exactly.
inline constexpr std::int32_t kErrStreamBlockDamaged = 20351;
// "Error - index '%s' of table '%s' is damaged: %s": the index pages of a
// loaded table do not form a sound tree over its live rows (the walk's
// first fault names the page and what is wrong). The table is not loaded.
inline constexpr std::int32_t kErrStreamIndexDamaged = 20385;
// The stored-function block: a short write, or a block that does not hold
// together (negative count, headers beyond the stream, name and text lists
// whose counts differ from the header's).
inline constexpr std::int32_t kErrStoredFunctionBlockWrite = 20352;
inline constexpr std::int32_t kErrStoredFunctionBlockRead = 20353;

// Checks one leaf entry of a loaded index: Id and EntryKey as the entry
// holds them, Key the index's key layout, RowKey scratch of its key size
// for the key of the row the entry names. Empty when fine, else what is
// wrong.
using LoadedIndexEntryCheck = std::function<std::string(
    const TKVTRecordID& Id, const std::byte* EntryKey, TKVTBTreeKeyRef& Key, std::byte* RowKey)>;

// Checks index Def of table TableName, loaded from a stream with
// RecordCount live rows, before any index operation reads its pages: the
// root is in use (PageInUse), the index is a B-tree whose walk over Access
// is sound with CheckEntry passing every entry, there is one entry per
// row, and no page belongs to an index checked before (PageTaken, one flag
// per page of the store, is marked here). Raises kErrStreamIndexDamaged
// naming the index, the table and the first fault.
void check_loaded_index(TKVTIndexManager& Indexes, TKVTIndexDef& Def,
                        std::u16string_view TableName, std::int64_t RecordCount,
                        const std::function<bool(std::int32_t)>& PageInUse,
                        TKVTBTreePageAccess& Access, std::vector<bool>& PageTaken,
                        const LoadedIndexEntryCheck& CheckEntry);

// The name of the table stream at the stream's position, which is left
// unchanged. Empty when no table stream starts there: the header cannot be
// read, its signature or version is not one a load accepts, or the name
// cannot be read.
std::u16string ReadTableNameFromStream(TKVTStream& Stream);

}  // namespace kvt

#pragma once
// What the engine reports about a table: the kind of the table's last
// operation, the table's state record (change counters, failure flags, last
// operation and its time) and the information record of one table
// (TKVTTableInfo) with its sorting by name. The state record's byte form
// belongs to the tables list, which stores it.
// Thread safety: plain values; the functions touch only their arguments.
#include <cstdint>
#include <string>
#include <vector>

namespace kvt {

// Raised when sorting a table-info array meets an index out of range.
inline constexpr std::int32_t kErrTableInfoSortRange = 12131;

// The last operation done on a table; stored as one byte.
enum TKVTLastTableOperation : std::uint8_t {
  ltoCreateTable = 0,
  ltoInsert = 1,
  ltoUpdate = 2,
  ltoDelete = 3,
  ltoCommit = 4,
  ltoEmpty = 5,
  ltoAddIndex = 6,
  ltoDeleteIndex = 7,
  ltoEmptyIndex = 8,
  ltoAddForeignKey = 9,
  ltoDeleteConstraint = 10,
  ltoRenameReferencedTableName = 11,
  ltoRename = 12,
  ltoRenameField = 13,
  ltoSetAutoInc = 14,
  ltoCreateView = 15,
};

// The operation's name ("CREATE TABLE", "INSERT", ...); "UNKNOWN OPERATION"
// for a value above 15 (a byte read from a file may hold one).
std::u16string LastTableOperationName(std::uint8_t Op);

// A table's state record (16 bytes when stored).
struct TKVTTableState {
  std::uint32_t TableState = 0;         // data change counter
  std::uint8_t TableMetaDataState = 0;  // metadata change counter
  std::uint16_t TableFailureFlags = 0;
  std::uint8_t LastTableOperation = 0;  // a TKVTLastTableOperation
  double LastModificationDate = 0;      // date-time number
};

struct TKVTTableInfo {
  std::u16string TableName;
  std::u16string Comment;
  TKVTTableState TableState;
  double CreationDate = 0;  // date-time number
};
using TKVTTableInfoArray = std::vector<TKVTTableInfo>;

// The engine's case-insensitive collation order of the two table names:
// negative, 0 or positive.
std::int32_t CompareTableInfoByName(const TKVTTableInfo& A, const TKVTTableInfo& B);

// Exchanges items I and J. Throws ERangeError for an index outside the
// array.
void SwapTableInfo(TKVTTableInfoArray& A, std::int32_t I, std::int32_t J);

// Sorts items Lo .. Hi by CompareTableInfoByName, ascending (a quicksort
// that is not stable). Nothing happens when A holds fewer than 2 items.
// Throws ERangeError when Lo .. Hi is not within the array, and
// EKVTException 12131 should the partition ever fail to shrink the range.
void SortTableInfoArray(TKVTTableInfoArray& A, std::int32_t Lo, std::int32_t Hi);

}  // namespace kvt

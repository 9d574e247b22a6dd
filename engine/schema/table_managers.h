#pragma once
// The base managers through which a table keeps its definitions: fields
// (with the format version they stream under), indexes, constraints and
// sequences. The tables layer derives its managers from these and adds the
// storage behind them (index B-trees, the disk table's files); here they
// hold the definitions and write and read their collection forms. The
// constraint manager also checks records against the constraints
// (constraint_manager.cpp), asking its table (constraint_table.h) what
// needs other records. The field
// manager also fills a new record's autoincrement fields from the sequence
// manager, which keeps each session's last values in the session.
//
// Ownership: each manager owns its definitions and borrows its table data
// (the sequence manager: the source of its sequences' object ids), which
// outlives it.
// Thread safety: one thread at a time; the table data's lock covers them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTRecordID.h"
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/schema/KVTSequenceDefs.h"
#include "engine/schema/constraint_table.h"
#include "engine/schema/object_id_source.h"

namespace kvt {

class TKVTBaseSession;
class TKVTCursor;
class TKVTTableData;     // a table shared by its cursors (tables layer)

// What a walk of the rows (TKVTBaseRecordManager::ScanRecords) calls after
// each row it reads: true to go on, false to end the walk at that row.
class TKVTRecordVisitor {
 public:
  virtual ~TKVTRecordVisitor() = default;
  virtual bool Visit(const TKVTRecordID& RecordID) = 0;
};

// The abstract record store of one table. Each engine (disk, memory,
// temporary) derives its own; the table data reaches rows only through
// these operations.
class TKVTBaseRecordManager {
 public:
  explicit TKVTBaseRecordManager(std::int32_t RecordBufferSize) : FRecordBufferSize(RecordBufferSize) {}
  TKVTBaseRecordManager(const TKVTBaseRecordManager&) = delete;
  TKVTBaseRecordManager& operator=(const TKVTBaseRecordManager&) = delete;
  virtual ~TKVTBaseRecordManager() = default;

  // --- virtual operations, in the engine's order ---
  virtual std::int64_t GetRecordCount() { return FRecordCount; }
  virtual void Empty(std::int32_t SessionID) = 0;
  // Stores a new row and returns its address in RecordID.
  virtual bool AddRecord(std::byte* RecordBuffer, TKVTRecordID& RecordID, std::int32_t SessionID) = 0;
  // The base changes nothing and answers false.
  virtual bool UpdateRecord(std::byte* /*RecordBuffer*/, const TKVTRecordID& /*RecordID*/,
                            std::int32_t /*SessionID*/) {
    return false;
  }
  virtual bool DeleteRecord(TKVTRecordID& /*RecordID*/, std::int32_t /*SessionID*/) { return false; }
  virtual bool IsRecordExists(TKVTRecordID& RecordID, std::int32_t SessionID) = 0;
  // grmCurrent reads the row at NavigationInfo.RecordID; grmNext / grmPrior
  // step in physical order (from FirstPosition / LastPosition or the
  // record id). Sets GetRecordResult.
  virtual void GetRecordBuffer(TKVTNavigationInfo& NavigationInfo) = 0;
  // A grmCurrent read of one of many record ids a walk reads in turn (an
  // index's equal keys): the same row, answer, checks and errors as
  // GetRecordBuffer, which the base calls. A store may leave a page such a
  // read gets out of the few it keeps for point reads to come back to.
  virtual void GetWalkRecord(TKVTNavigationInfo& NavigationInfo) { GetRecordBuffer(NavigationInfo); }
  // Steps with NavigationInfo's mode (grmNext or grmPrior) from its
  // position as GetRecordBuffer does, calling Visitor after each row read
  // into the record buffer, until a step does not answer grrOK (its answer
  // is left in GetRecordResult) or the visitor ends the walk (grrOK, the
  // position at that row). The position flags are cleared after each row.
  // Raises as the steps do. A store may read the rows of a page it holds
  // in one loop; the rows, their order and their bytes are the same.
  virtual void ScanRecords(TKVTNavigationInfo& NavigationInfo, TKVTRecordVisitor& Visitor) {
    while (step_and_visit(NavigationInfo, Visitor)) {
    }
  }
  virtual std::int64_t GetApproximateRecNo(const TKVTRecordID& RecordID, std::int32_t SessionID) = 0;
  virtual void LoadFromStream(TKVTStream& /*Stream*/) {}
  virtual void SaveToStream(TKVTStream& /*Stream*/) {}
  virtual void AddLoadedRecord(std::byte* /*RecordBuffer*/, std::int32_t& /*RecordPos*/) {}
  // A hint that the row at RecordID is about to be read (a search found
  // it): a store may start loading it into the processor cache. The base
  // does nothing; never throws, changes nothing.
  virtual void PrefetchRecord(const TKVTRecordID& /*RecordID*/) const noexcept {}

  std::int32_t RecordBufferSize() const noexcept { return FRecordBufferSize; }
  bool Repair() const noexcept { return FRepair; }
  void SetRepair(bool v) noexcept { FRepair = v; }

 protected:
  // One GetRecordBuffer step of a walk and the visit of its row; false
  // when the step reached no row or the visitor ends the walk.
  bool step_and_visit(TKVTNavigationInfo& NavigationInfo, TKVTRecordVisitor& Visitor) {
    GetRecordBuffer(NavigationInfo);
    if (NavigationInfo.GetRecordResult != grrOK) return false;
    NavigationInfo.FirstPosition = false;
    NavigationInfo.LastPosition = false;
    return Visitor.Visit(NavigationInfo.RecordID);
  }
  std::int32_t FRecordBufferSize;
  std::int64_t FRecordCount = 0;
  bool FRepair = false;
};

// Sequence-manager errors.
inline constexpr std::int32_t kErrNextValSequenceNotFound = 30010;
inline constexpr std::int32_t kErrExplicitValSequenceNotFound = 12296;
inline constexpr std::int32_t kErrLastValSequenceNotFound = 30011;
inline constexpr std::int32_t kErrNoSessionLastValue = 30012;
inline constexpr std::int32_t kErrSequenceDefNotFound = 30013;
// An autoincrement field whose storage type is not an integer type (a
// damaged definition): "Unsuported data type '%s'" with the type's name.
inline constexpr std::int32_t kErrAutoincStorageType = 30017;

// The sequences of one table: the counters behind its autoincrement fields.
// A session's last value of a sequence is kept in the session as a named
// object whose name joins the sequence's name and its object id (see
// session_sequence_value_name), so that a sequence of a renamed table and a
// new one of the old name never share a session's last value.
class TKVTBaseSequenceManager {
 public:
  // DatabaseData: where new sequences take their object ids from (the
  // database the table belongs to); may be null for a manager that never
  // creates a sequence by name.
  explicit TKVTBaseSequenceManager(ObjectIdSource* DatabaseData) : FDatabaseData(DatabaseData) {}
  TKVTBaseSequenceManager(const TKVTBaseSequenceManager&) = delete;
  TKVTBaseSequenceManager& operator=(const TKVTBaseSequenceManager&) = delete;
  virtual ~TKVTBaseSequenceManager() = default;

  // The sequence named SequenceName (case-insensitive name CRC); when there
  // is none, a new one of that name with a new object id of the id source.
  // Owned by the manager. The id is taken first: when the source has none
  // left, its error passes on and no nameless sequence stays behind.
  // REQUIRES: an id source when the name may be new.
  TKVTSequenceDef* GetOrCreateSequenceDefByName(std::u16string_view SequenceName);
  // The sequence whose ObjectID is SequenceID; 30013 when there is none.
  TKVTSequenceDef* GetSequenceDef(std::int32_t SequenceID) const;
  // Advances the sequence (TKVTSequenceDef::GetNextVal, 30009 when it
  // passes a bound without cycling) and records the value as Session's last
  // value of it. 30010 when there is no such sequence.
  std::int64_t GetNextVal(TKVTBaseSession* Session, std::int32_t SequenceID);
  // Takes note of Value given explicitly: it becomes LastValue when it lies
  // beyond LastValue in the direction of the increment (Increment > 0:
  // above; else below), and Session's last value. 12296 when there is no
  // such sequence.
  void GetNextVal(TKVTBaseSession* Session, std::int32_t SequenceID, std::int64_t Value);
  // Session's last value of the sequence, got or given. 30011 when there is
  // no such sequence, 30012 when Session has none for it.
  std::int64_t GetLastVal(TKVTBaseSession* Session, std::int32_t SequenceID) const;
  // "$S_Autoinc$<table>$<column>" (isAutoinc) or "$S_Linked$<table>$<column>";
  // when a sequence of the table has that name already, the name followed
  // by the decimal text of a random number from 0 to 65534 (engine_random),
  // drawn again until the name is free (after 65,535 misses the suffixes
  // are tried in order; 30009 when every one is taken).
  std::u16string GenerateSequenceName(bool isAutoinc, std::u16string_view ColumnName,
                                      std::u16string_view TableName) const;

  TKVTSequenceDefs FSequenceDefs;

 protected:
  ObjectIdSource* FDatabaseData;  // borrowed: the object-id source, or null
};

// The name of the session's named object that holds its last value of
// Sequence: the sequence's name, "#", its object id in decimal.
std::u16string session_sequence_value_name(const TKVTSequenceDef& Sequence);

class TKVTBaseFieldManager {
 public:
  // EngineVersion starts at 7.0; disk tables set the database's format
  // version before each save or load.
  TKVTBaseFieldManager(TKVTTableData* TableData, TKVTBaseSequenceManager* SequenceManager)
      : FTableData(TableData), FSequenceManager(SequenceManager) {}
  TKVTBaseFieldManager(const TKVTBaseFieldManager&) = delete;
  TKVTBaseFieldManager& operator=(const TKVTBaseFieldManager&) = delete;
  virtual ~TKVTBaseFieldManager() = default;

  // The field definitions' form under EngineVersion (copied into them
  // first); loading recomputes the offsets.
  virtual void LoadFromStream(TKVTStream& Stream);
  virtual void SaveToStream(TKVTStream& Stream);

  // Fills every autoincrement field of RecordBuffer, the record about to
  // be inserted, in field order: a NULL field gets the next value of its
  // sequence (GetNextVal); a filled one keeps its value, read in the
  // field's storage type (signed types sign-extended), and the sequence
  // takes note of it. Either way the field ends up not NULL. Nothing
  // without autoincrement fields. Errors of the sequence manager pass on
  // (fields handled before keep their new values); 30017 for a field whose
  // storage type is not an integer type, 30009 when a generated value does
  // not fit the field's type (a sequence whose type differs from its
  // field's). Session may be null: no last values are recorded then.
  // REQUIRES: RecordBuffer holds the record layout of FFieldDefs (offsets
  // current).
  void ApplyAutoIncValuesToRecordBuffer(TKVTBaseSession* Session, std::byte* RecordBuffer);

  TKVTFieldDefs FFieldDefs;
  double EngineVersion = kDefaultEngineVersion;

 protected:
  TKVTTableData* FTableData;                   // borrowed
  TKVTBaseSequenceManager* FSequenceManager;   // borrowed
};

class TKVTBaseIndexManager {
 public:
  explicit TKVTBaseIndexManager(TKVTTableData* TableData) : FTableData(TableData) {}
  TKVTBaseIndexManager(const TKVTBaseIndexManager&) = delete;
  TKVTBaseIndexManager& operator=(const TKVTBaseIndexManager&) = delete;
  virtual ~TKVTBaseIndexManager() = default;

  // The index definitions' form, then the page manager's own data
  // (LoadPageData / SavePageData).
  virtual void LoadFromStream(TKVTStream& Stream);
  virtual void SaveToStream(TKVTStream& Stream);

  TKVTIndexDefs FIndexDefs;
  TKVTTableData* TableData() const noexcept { return FTableData; }

 protected:
  // The storage's data after the definitions; the base has none.
  virtual void LoadPageData(TKVTStream&) {}
  virtual void SavePageData(TKVTStream&) {}

  TKVTTableData* FTableData;  // borrowed
};

// Constraint-manager errors. Checking a record:
inline constexpr std::int32_t kErrPrimaryKeyFieldNotFound = 30329;    // "Field #%d not found"
inline constexpr std::int32_t kErrPrimaryKeyNull = 30330;
inline constexpr std::int32_t kErrPrimaryKeyConstraintDuplicate = 30319;
inline constexpr std::int32_t kErrForeignKeyViolated = 11420;
inline constexpr std::int32_t kErrUniqueConstraintDuplicate = 30320;
inline constexpr std::int32_t kErrNotNullFieldNotFound = 30024;       // "Field #%d not found"
inline constexpr std::int32_t kErrNotNullViolated = 30026;
inline constexpr std::int32_t kErrCheckFieldNotFound = 30028;         // "Field #%d not found"
inline constexpr std::int32_t kErrCheckBelowMinValue = 30029;
inline constexpr std::int32_t kErrCheckAboveMaxValue = 30030;
inline constexpr std::int32_t kErrCheckValueIsNull = 30140;
inline constexpr std::int32_t kErrCheckConstraintKind = 30036;        // "Not implemented yet"
// Linking the definitions to fields and indexes by name:
inline constexpr std::int32_t kErrLinkPrimaryKeyIndex = 30325;
inline constexpr std::int32_t kErrLinkPrimaryKeyField = 30331;
inline constexpr std::int32_t kErrLinkUniqueIndex = 30326;
inline constexpr std::int32_t kErrLinkUniqueField = 30332;
inline constexpr std::int32_t kErrLinkForeignKeyField = 11419;
inline constexpr std::int32_t kErrLinkConstraintField = 30027;        // NOT NULL and CHECK
inline constexpr std::int32_t kErrLinkConstraintKind = 30037;         // "Not implemented yet"
// Naming: an unnamed PRIMARY KEY or UNIQUE constraint.
inline constexpr std::int32_t kErrUnnamedKeyConstraint = 30038;       // "Not implemented yet"

// Appends to ConstraintDefs the PRIMARY KEY constraint of a primary index
// or the UNIQUE constraint of a unique one, named after the index, with
// the index's object id and one column per index column (field names; the
// column object ids stay 0 until linked). Returns it, owned by
// ConstraintDefs; nullptr (nothing appended) for any other index.
TKVTConstraintDefUnique* AddKeyConstraintForIndexDef(const TKVTIndexDef& IndexDef,
                                                     TKVTConstraintDefs& ConstraintDefs);

// The constraints of one open table and the check of a new or changed
// record against them (constraint_manager.cpp). Definitions link to the
// table's fields and indexes by object id; unnamed NOT NULL, CHECK and
// foreign-key constraints get generated names.
//
// Checking goes through the definitions in list order and raises the error
// of the first violated one. A CHECK constraint is a range on one column:
// a NULL value holds; otherwise a non-NULL MinValue greater than the value
// or MaxValue lower than it fails. Bounds compare with the value in their
// common type, case-sensitively (TKVTVariant::Compare). A UNIQUE constraint
// does not test its columns for NULL (its index admits one NULL key); a
// PRIMARY KEY refuses NULL. Foreign keys are asked of the table unless the
// caller skips them; foreign-key actions are not checked here.
//
// Per definition the manager keeps what a check needs resolved: the field
// number of each column (found by object id once, re-found only when the
// field definitions changed) and a CHECK bound converted to the field's
// storage type when that conversion is exact, so a row pays neither a
// search nor a conversion.
//
// Ownership: owns the definitions; borrows its table (FTableData), which
// outlives it.
// Thread safety: one thread at a time; the table data's lock covers it.
class TKVTBaseConstraintManager {
 public:
  explicit TKVTBaseConstraintManager(ConstraintTable* TableData);
  TKVTBaseConstraintManager(const TKVTBaseConstraintManager&) = delete;
  TKVTBaseConstraintManager& operator=(const TKVTBaseConstraintManager&) = delete;
  virtual ~TKVTBaseConstraintManager();

  // The constraint definitions' form. Loading makes Empty false when it
  // read at least one definition.
  virtual void LoadFromStream(TKVTStream& Stream);
  virtual void SaveToStream(TKVTStream& Stream) { FConstraintDefs.SaveToStream(Stream); }

  // Raises the error of the first violated constraint (codes above, and
  // the comparison's 30044 / 30047 and conversion errors); returns when
  // all hold. NewRecordBuffer is the record to store, OldRecordBuffer the
  // stored one it replaces (an update, ToInsert false). Changes nothing.
  virtual void CheckConstraints(TKVTCursor& Cursor, std::int32_t SessionID,
                                const std::byte* NewRecordBuffer, const std::byte* OldRecordBuffer,
                                bool ToInsert, const TKVTRecordID& CurrentRecordID,
                                bool SkipFKCheck);
  // Fills the object ids of one definition from its names (errors in the
  // table above); a failure leaves what was linked so far.
  void LinkObjectId(TKVTConstraintDef& ConstraintDef);
  // LinkObjectId for every definition in order; then Empty := no
  // definition.
  void LinkObjectIds();
  // Names every unnamed definition: "$C_NotNull$<column>",
  // "$C_Check$<column>", foreign keys "FOREIGN_KEY_<random>_<thread>";
  // when the table has the name already (case-insensitive), the name
  // followed by a random number 0 .. 65534 until it is free. 30038 for an
  // unnamed PRIMARY KEY or UNIQUE constraint.
  void FillConstraintAutoNames();
  // The key constraint of a new primary or unique index (nothing for other
  // indexes), with a new object id, linked; Empty := false.
  void AddConstraintFromIndex(const TKVTIndexDef& IndexDef);
  // Deletes the first PRIMARY KEY or UNIQUE constraint of that index (only
  // that one); then Empty := no definition.
  void DeleteConstraintForIndexID(std::int32_t IndexObjectID);
  // Called on the referenced table's manager: appends the action this
  // table keeps for the foreign key ConstraintDef of the table
  // ReferencedTableName (its object id ReferencedTableObjectID), named
  // "<fk>_Action" (made unique when taken), with a new object id and a copy
  // of the key's columns and actions. Returns it, owned by the manager;
  // Empty is not changed.
  TKVTConstraintDefForeignKeyAction* AddForeignKeyAction(
      const TKVTConstraintDefForeignKey& ConstraintDef, std::u16string_view ReferencedTableName,
      std::int32_t ReferencedTableObjectID);

  // True when no constraint needs checking.
  bool Empty() const noexcept { return FEmpty; }
  // Set by the table data when it adds or drops a constraint itself.
  void SetEmpty(bool Value) noexcept { FEmpty = Value; }

  TKVTConstraintDefs FConstraintDefs;

 protected:
  ConstraintTable* FTableData;  // borrowed
  bool FEmpty = true;

 private:
  struct Resolved;
  // The resolved form of definition Index, re-made when the definition or
  // the field definitions changed since it was made.
  const Resolved& resolved(std::int32_t Index);
  void check_range(const TKVTConstraintDefCheck& Def, const Resolved& R,
                   const std::byte* NewRecordBuffer);
  bool name_taken(std::u16string_view Name) const;

  std::vector<std::unique_ptr<Resolved>> FResolved;
};

// Helpers of the managers' generated names (sequences, constraints).
namespace schema_detail {
// Suffixes of a clashing generated name: 0 .. kNameSuffixCount - 1.
inline constexpr std::uint32_t kNameSuffixCount = 65535;
// The decimal digits of Value.
std::u16string decimal_text(std::int64_t Value);
}  // namespace schema_detail

}  // namespace kvt

#pragma once
// Conversions between the three descriptions of a table: the framework's
// FieldDefs and IndexDefs (what grids and fields see), the component-level
// TKVTAdvFieldDefs and TKVTForeignKeyDefs (adv_definitions.h), and the
// engine's schema definitions (TKVTFieldDefs, TKVTIndexDefs,
// TKVTConstraintDefs) that a cursor creates and opens tables with.
//
// Types go through the engine's type table (field_types.h): the framework
// type's first row gives the engine type (30289 for a type without a
// row), the engine type's first row the framework type (ftUnknown when
// none). Several engine types share a framework type, so a round trip
// through the framework's definitions can change the engine type (a
// varying wide string comes back fixed-width, single and extended come
// back double, a 64-bit autoincrement comes back a plain 64-bit integer,
// a GUID comes back CHAR(38)); paths that need the exact type go through
// the advanced definitions. A GUID is always CHAR(38).
//
// Each routine clears its target first unless it says otherwise; on an
// error the target holds what was converted before it.
// Thread safety: the calling dataset's thread; no state of their own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/adv_definitions.h"
#include "engine/components/framework/field_defs.h"
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/KVTIndexDefs.h"

namespace kvt {

// Native error codes of the conversions.
inline constexpr std::int32_t kErrFKDefNoColumns = 11418;
inline constexpr std::int32_t kErrAdvNotNullFieldNotFound = 30032;  // "Field #%d not found"
inline constexpr std::int32_t kErrAdvCheckFieldNotFound = 30031;    // "Field #%d not found"
inline constexpr std::int32_t kErrAdvConstraintType = 30039;        // "Not implemented yet"
inline constexpr std::int32_t kErrIndexDefEmptyName = 20048;
inline constexpr std::int32_t kErrIndexDefNoFields = 20049;
inline constexpr std::int32_t kErrIndexDefUnknownField = 20050;

// The size a GUID column always gets.
inline constexpr std::int32_t kGuidFieldSize = 38;
// The size a character column of size below 1 gets when it is created.
inline constexpr std::int32_t kDefaultCharFieldSize = 20;

void DBFieldDefsToAdvFieldDefs(const dbf::FieldDefs& FieldDefs, TKVTAdvFieldDefs& AdvFieldDefs);
void AdvFieldDefsToDBFieldDefs(const TKVTAdvFieldDefs& AdvFieldDefs, dbf::FieldDefs& FieldDefs);
void DBFieldDefsToKVTFieldDefs(const dbf::FieldDefs& FieldDefs, TKVTFieldDefs& KVTFieldDefs);
// NOT NULL constraints make the framework definitions Required.
void KVTFieldDefsToDBFieldDefs(const TKVTFieldDefs& VisibleFieldDefs,
                               const TKVTConstraintDefs& ConstraintDefs,
                               dbf::FieldDefs& FieldDefs);
// NOT NULL and CHECK constraints become Required and Min/MaxValue of the
// visible definition showing the constrained column (30032 / 30031 when
// the column's object id is no field of the table; 30039 for a constraint
// kind outside the six).
void FieldDefsToAdvFieldDefs(const TKVTFieldDefs& VisibleFieldDefs,
                             const TKVTFieldDefs& AllFieldDefs,
                             const TKVTConstraintDefs& ConstraintDefs,
                             TKVTAdvFieldDefs& AdvFieldDefs);
// What TKVTCursor::CreateTable takes: the engine field definitions and,
// unless FieldDefsOnly, NOT NULL and CHECK constraints per column and the
// PRIMARY KEY / UNIQUE constraints of the indexes.
void AdvFieldDefsToKVTDefs(const TKVTAdvFieldDefs& AdvFieldDefs, TKVTFieldDefs& KVTFieldDefs,
                           const TKVTIndexDefs& KVTIndexDefs, TKVTConstraintDefs& ConstraintDefs,
                           bool FieldDefsOnly);

// Framework indexes to engine indexes. Column names must be known to
// FieldDefs or AdvFieldDefs (either may be null): 20050 otherwise; 20048
// for an empty index name, 20049 for an empty column list.
void DBIndexDefsToKVTIndexDefs(const dbf::IndexDefs& IndexDefs, TKVTIndexDefs& KVTIndexDefs,
                               const dbf::FieldDefs* FieldDefs,
                               const TKVTAdvFieldDefs* AdvFieldDefs);
void DBIndexDefToKVTIndexDef(const dbf::IndexDef& IndexDef, TKVTIndexDef& KVTIndexDef,
                             const dbf::FieldDefs* FieldDefs,
                             const TKVTAdvFieldDefs* AdvFieldDefs);
// A column is descending when it is named (exactly) in DescFields, or when
// DescFields is empty and Options hold ixDescending; case-insensitive
// likewise.
void FillKVTIndexDef(TKVTIndexDef& KVTIndexDef, std::u16string_view Name,
                     std::u16string_view Fields, dbf::IndexOptions Options,
                     std::u16string_view DescFields, std::u16string_view CaseInsFields,
                     const dbf::FieldDefs* FieldDefs, const TKVTAdvFieldDefs* AdvFieldDefs);
void KVTIndexDefsToDBIndexDefs(const TKVTIndexDefs& KVTIndexDefs, dbf::IndexDefs& IndexDefs);

// Foreign keys. ForeignKeyDefsToConstraintDefs appends; a definition
// without columns raises 11418.
void ForeignKeyDefsToConstraintDefs(const TKVTForeignKeyDefs& ForeignKeyDefs,
                                    TKVTConstraintDefs& ConstraintDefs);
void ForeignKeyDefToConstraintDef(const TKVTForeignKeyDef& ForeignKeyDef,
                                  TKVTConstraintDefForeignKey& Constraint);
// Only foreign-key entries; the target is cleared when ClearFirst.
void ConstraintDefsToForeignKeyDefs(const TKVTConstraintDefs& ConstraintDefs,
                                    TKVTForeignKeyDefs& ForeignKeyDefs, bool ClearFirst);
// References to OldTableName (case ignored) now name NewTableName.
void RenameForeignKeyReferences(std::u16string_view OldTableName,
                                std::u16string_view NewTableName,
                                TKVTForeignKeyDefs& ForeignKeyDefs);

// Some framework definition has that name (both upper-cased).
bool DBFieldDefsContain(const dbf::FieldDefs& FieldDefs, std::u16string_view Name);
// A column list cut at ";" and ",", each name trimmed of blanks and
// control characters; empty names between separators are kept, a
// separator at the very end adds none. Nothing for a null List.
void FieldNamesToList(std::vector<std::u16string>* List, std::u16string_view Text);

}  // namespace kvt

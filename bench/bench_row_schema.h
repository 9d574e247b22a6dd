#pragma once
// The row the table component and SQL change benchmarks share, for our
// engine and for SQLite: an integer key K (the one index), an integer N, a
// double X, a varchar(30) NAME and a date-time D (REAL days in SQLite).
// The benchmarks fill the columns in this order.
#include <cstdint>

#include "engine/components/KVTTable.h"

namespace kvt::bench {

struct BenchRowColumn {
  const char16_t* name;
  TKVTAdvancedFieldType engine_type;  // for the engine's field definitions
  TFieldType dataset_type;            // for the dataset layer's ones
  std::int32_t size;
};

inline constexpr BenchRowColumn kBenchRowColumns[] = {
    {u"K", aftInteger, ftInteger, 0},      {u"N", aftInteger, ftInteger, 0},
    {u"X", aftDouble, ftFloat, 0},         {u"NAME", aftString, ftString, 30},
    {u"D", aftDateTime, ftDateTime, 0},
};

// The column list of SQLite's CREATE TABLE, parentheses included.
inline constexpr char kBenchRowColumnsSql[] =
    "(K INTEGER, N INTEGER, X REAL, NAME VARCHAR(30), D REAL)";

// Adds the columns to Table's engine field definitions (none required).
inline void add_bench_row_fields(TKVTTable& Table) {
  for (const BenchRowColumn& c : kBenchRowColumns)
    Table.AdvFieldDefs().Add(c.name, c.engine_type, c.size, false);
}

}  // namespace kvt::bench

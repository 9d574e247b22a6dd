#pragma once
// Plan choices: switches for the faster plans the SELECT operators pick
// where they give the same rows as the plain plans. All are on by default;
// turning one off makes the operators build the plain plan again, so the
// two can be run side by side and their rows compared.
//   - ReverseIndexOrder: an ORDER BY that an index gives in the opposite
//     direction reads the source through that index backwards (equal keys
//     keep the index's own order) instead of sorting a copy;
//   - ConnectedJoinOrder: the tables of a FROM list are joined in an order
//     where each next table shares a WHERE equality with the tables joined
//     before it, so no cross product is built while a keyed join exists;
//   - HashGrouping: GROUP BY over number, date and text column keys (texts
//     by the collation, with case) gathers its groups in a hash table from
//     the child's rows in any order and orders the groups, instead of
//     reading the child sorted by the grouping columns;
//   - HashInSet: IN over a sub-query that is not correlated looks integer
//     and date values up in a hash set of the query's values built once
//     per run, instead of a key search in its ordered result;
//   - CorrelatedKeyProbe: a correlated EXISTS whose query is one indexed
//     integer or date column equal to an outer reference looks the outer
//     value up in that index, instead of running the query per outer row.
//   - MemorySort: an ORDER BY over plain columns that no index gives is
//     sorted in memory (stable, in the index's order) and written in order,
//     instead of being copied into a table with an index; past
//     MemorySortBudget bytes of gathered rows the copy goes on the indexed
//     way;
//   - HashJoin: an equi-join whose keys hash finds its matches in a hash
//     table of the searched side where no index of a side serves them,
//     instead of asking a child for an indexed copy and searching it; past
//     HashJoinBudget bytes of hash table the join copies the searched
//     side's join values with their row positions into an indexed
//     temporary table (which spills to disk) and searches that instead;
//   - TopWindowSort: a TOP window over an ORDER BY that no index gives and
//     the window keeper cannot take (text or expression keys, DISTINCT)
//     keeps only the rows that can still fall inside it in the in-memory
//     sort, cut back as more come, instead of copying every row into a
//     table with an index and cutting the window from it;
//   - HashDistinct: DISTINCT and UNION without ALL find duplicate rows in
//     one open-addressing set of the rows' value bytes, instead of a set of
//     record hashes beside a set of keys (the same rows are duplicates);
//   - JoinIndexRange: an index-nested-loop join on one integer or date
//     column pair finds a scanned row's matches by one key search in the
//     searched side's index and reads on in it while the value stays,
//     instead of a key filter the table's record search plans again for
//     every row;
//   - HashSetMembership: INTERSECT and EXCEPT look each scanned row up in
//     one open-addressing set of the searched rows' value bytes, instead
//     of a table of record hashes whose rows are compared value by value
//     (the same rows are found);
//   - DerivedColumnPruning: a sub-query in FROM that is one query block
//     without DISTINCT or grouping is run once its outer query has named
//     the columns it reads, and its rows carry only those columns (and its
//     own ORDER BY keys), instead of every column of its select list;
//   - ReverseRunBuffer: a copy that reads an index backwards and reads only
//     plain columns (no filter or expression of its own on the row) keeps
//     the values of a run of equal keys in memory and steps back once per
//     row, instead of stepping back and forth over the index to find where
//     each run begins.
//   - DerivedTableLive: a sub-query in FROM whose rows the outer query
//     only reads (no filter, order, TOP, DISTINCT, expression or INTO of
//     the table operator's own, not the statement's root, not run again)
//     is read straight from the query's result rows, instead of being
//     copied once more.
//   - JoinResultLive: a keyed join whose parent reads its rows once,
//     forward (a grouping that gathers its groups in a hash table or sums
//     the whole input; a sub-query in FROM that such a grouping reads, whose
//     query is the join with plain columns) is read row by row from its
//     children, instead of each joined row being copied into a result
//     table first.
//   - IndexedSideHash: an index-range join (JoinIndexRange) whose searched
//     side has at most 1 / IndexedSideHashRatio of the scanned side's rows
//     reads the searched side once through that index into a hash table
//     and looks each scanned row up there (its matches in the index's
//     order), instead of one key search in the index per scanned row; past
//     HashJoinBudget bytes of hash table the join goes back to the key
//     searches.
//   - DerivedFilterPushdown: the WHERE of a statement whose FROM is one
//     sub-query (one query block without TOP, DISTINCT or grouping) gives
//     the parts that read only the query's plain columns to the query,
//     whose tables filter their rows before they are joined and copied
//     (parts on the null-supplying side of an outer join stay above the
//     join), instead of filtering the query's copied rows.
//   - DirectResultAppend: the rows of a copy are built in the result
//     table's record buffer and stored through its cursor, where nothing
//     would observe the dataset's insert and post states (events, record
//     events, calculated fields, data links, BLOB fields), instead of
//     each row going through Insert, SetFieldValue and Post and being read
//     back after its post.
//   - ResultBytesCopy: in a copy appended straight through the result
//     table's cursor (DirectResultAppend), a column that an operator
//     reads in place from a record (FieldPlace) and that the result
//     column takes without a cast (same type, no BLOB) is copied from the
//     source record's slot into the result record, with its NULL bit,
//     instead of being read into a value and stored from it.
//   - AggregateTableWalk: aggregates without grouping over a base table
//     read live (no filter or range on it) walk the table's rows in one
//     pass that reads only the columns the aggregates read, instead of
//     stepping the table's dataset row by row through whole records.
//   - TopWindowWalk: the copy of a TOP window over an ORDER BY (kept by
//     the window keeper or the in-memory sort where no index gives the
//     order, else the first rows of a read through the index, forwards or
//     backwards), from a base table without a filter or range on its
//     cursor, whose columns and expressions read only plain columns of the
//     row, walks the table's rows in one pass that reads only those
//     columns, instead of stepping the table's dataset row by row through
//     whole records; the rows are taken in the same order (backwards, each
//     run of equal keys in index order, kept until the row before it), and
//     a window cut from the index order ends the walk at the row after its
//     last.
//   - JoinRangeWalk: an index-nested-loop join on one number or date
//     column pair of one type, whose searched side is a base table read
//     live through an index starting with the pair's column, reads a
//     scanned row's matches in one walk of that index's equal keys under
//     one table lock, keeping their records in memory (at most
//     JoinRangeWalkBudget bytes per scanned row, else that row's matches
//     are searched by the key filter), instead of a key filter that fills
//     a record bitmap and reads each match through the dataset by its id;
//     the matches come in the same order.
// Ownership: one process-wide instance.
// Thread safety: the flags are atomics; a change affects statements whose
// operator trees are built (or materialised) after it.
#include <atomic>
#include <cstddef>

namespace kvt::sql {

struct PlanChoices {
  std::atomic<bool> ReverseIndexOrder{true};
  std::atomic<bool> ConnectedJoinOrder{true};
  std::atomic<bool> HashGrouping{true};
  std::atomic<bool> HashInSet{true};
  std::atomic<bool> CorrelatedKeyProbe{true};
  std::atomic<bool> MemorySort{true};
  std::atomic<bool> HashJoin{true};
  std::atomic<bool> HashDistinct{true};
  std::atomic<bool> JoinIndexRange{true};
  std::atomic<bool> TopWindowSort{true};
  std::atomic<bool> HashSetMembership{true};
  std::atomic<bool> DerivedColumnPruning{true};
  std::atomic<bool> ReverseRunBuffer{true};
  std::atomic<bool> DerivedTableLive{true};
  std::atomic<bool> JoinResultLive{true};
  std::atomic<bool> IndexedSideHash{true};
  std::atomic<bool> DerivedFilterPushdown{true};
  std::atomic<bool> DirectResultAppend{true};
  std::atomic<bool> AggregateTableWalk{true};
  std::atomic<bool> TopWindowWalk{true};
  std::atomic<bool> ResultBytesCopy{true};
  std::atomic<bool> JoinRangeWalk{true};
  std::atomic<std::size_t> MemorySortBudget{std::size_t{256} << 20};
  std::atomic<std::size_t> HashJoinBudget{std::size_t{256} << 20};
  // Bytes of one scanned row's matching records JoinRangeWalk keeps.
  std::atomic<std::size_t> JoinRangeWalkBudget{std::size_t{64} << 20};
  // The scanned side needs at least this many times the searched side's
  // rows for IndexedSideHash (reading a row into the table costs about as
  // much as half a key search).
  std::atomic<std::size_t> IndexedSideHashRatio{2};
};

// The process-wide choices.
PlanChoices& plan_choices() noexcept;

}  // namespace kvt::sql

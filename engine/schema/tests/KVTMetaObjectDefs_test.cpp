// Definitions and collections: names by CRC, copies, sequences, index
// lookups and the constraint collection's bookkeeping.
#include "engine/schema/KVTMetaObjectDefs.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/stream_test_util.h"
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/schema/KVTSequenceDefs.h"
#include "engine/schema/KVTViewDefs.h"

namespace kvt {
namespace KVTMetaObjectDefs_test {
namespace {

// Lookups by name ignore case, so "ORDERS" and "orders" both find the def named "Orders" at
// position 0. An unknown name gives -1 rather than raising.
TEST(KVTMetaObjectDefs, NamesDifferingInCaseAreOneName) {
  TKVTFieldDefs defs;
  defs.AddCreated()->SetName(u"Orders");
  defs.AddCreated()->SetName(u"Items");
  EXPECT_EQ(defs.GetDefNumberByName(u"ORDERS"), 0);
  EXPECT_EQ(defs.GetDefNumberByName(u"orders"), 0);
  EXPECT_EQ(defs.GetDefNumberByName(u"Other"), -1);
  EXPECT_EQ(defs.GetDefByName(u"items"), defs.GetDef(1));

  // Two defs whose names differ only in case count as one name repeated, so Assign refuses this
  // source with 10424 instead of copying it.
  TKVTFieldDefs source;
  source.AddCreated()->SetName(u"Orders");
  source.AddCreated()->SetName(u"ORDERS");
  TKVTFieldDefs copy;
  EXPECT_KVT_ERROR(copy.Assign(source), 10424);
}

// Object ids are compared as exact values. -1 is an ordinary id here and finds the second def,
// while an id that no def holds gives nullptr.
TEST(KVTMetaObjectDefs, LookupByObjectIdIsExact) {
  TKVTIndexDefs defs;
  defs.AddCreated()->SetObjectID(5);
  defs.AddCreated()->SetObjectID(-1);
  EXPECT_EQ(defs.GetDefNumberByObjectId(-1), 1);
  EXPECT_EQ(defs.GetDefByObjectId(5), defs.GetDef(0));
  EXPECT_EQ(defs.GetDefByObjectId(6), nullptr);
}

TEST(KVTMetaObjectDefs, ListOperationsKeepOrderAndCheckIndexes) {
  TKVTSequenceDefs defs;
  for (const char16_t* name : {u"a", u"b", u"c"}) defs.AddCreated()->SetName(name);
  // Moving position 0 to position 2 shifts "b" and "c" down one place, so the order becomes b, c,
  // a.
  defs.Move(0, 2);
  EXPECT_EQ(defs.GetDef(2)->Name(), u"a");
  // Inserting at 0 pushes every def up one place, giving 4. Deleting position 0 then removes that
  // unnamed def, so "b" is first again and the count is back to 3.
  defs.Insert(0, std::make_unique<TKVTSequenceDef>());
  EXPECT_EQ(defs.Count(), 4);
  defs.Delete(0);
  EXPECT_EQ(defs.GetDef(0)->Name(), u"b");
  // With three defs, position 3 lies past the end, and -1 lies before the start. Insert at 5 is
  // beyond the count, so all three calls raise ERangeError.
  EXPECT_THROW(defs.Delete(3), ERangeError);
  EXPECT_THROW(defs.GetDef(-1), ERangeError);
  EXPECT_THROW(defs.Insert(5, std::make_unique<TKVTSequenceDef>()), ERangeError);
  // Only the collection's own item class joins it.
  EXPECT_THROW(defs.Add(std::make_unique<TKVTFieldDef>()), EInvalidCast);
  // Replacing an item with a def of another class is refused the same way as adding one, and so is
  // a null item.
  EXPECT_THROW(defs.SetDef(0, std::make_unique<TKVTIndexDef>()), EInvalidCast);
  EXPECT_THROW(defs.Add(nullptr), EInvalidCast);
  // None of the refused calls changed the collection, so it still holds the three defs it had
  // before them.
  EXPECT_EQ(defs.Count(), 3);
}

// Neither the base collection nor the constraint collection has a single item class for
// InternalAddCreated to build, so both raise 30339. Constraints join through kind-specific calls
// such as AddPK or AddCheck instead.
TEST(KVTMetaObjectDefs, BaseCollectionHasNoItemClass) {
  TKVTMetaObjectDefs base;
  EXPECT_KVT_ERROR(base.InternalAddCreated(), 30339);
  TKVTConstraintDefs constraints;
  EXPECT_KVT_ERROR(constraints.InternalAddCreated(), 30339);
}

// The kinds of def start with different object ids. Field, sequence and unique-constraint defs
// start at -1, and the other kinds checked here start at 0.
TEST(KVTMetaObjectDef, ConstructionValues) {
  EXPECT_EQ(TKVTFieldDef().ObjectID(), -1);
  EXPECT_EQ(TKVTSequenceDef().ObjectID(), -1);
  EXPECT_EQ(TKVTIndexDef().ObjectID(), 0);
  EXPECT_EQ(TKVTConstraintDefNotNull().ObjectID(), 0);
  EXPECT_EQ(TKVTConstraintDefCheck().ObjectID(), 0);
  EXPECT_EQ(TKVTConstraintDefUnique().ObjectID(), -1);
  EXPECT_EQ(TKVTViewDef().ObjectID(), 0);
  // An index starts with no root page (-1), and a sequence starts with a maximum of 4294967295 and
  // with cycling on.
  EXPECT_EQ(TKVTIndexDef().FRootPageNo, -1);
  const TKVTSequenceDef seq;
  EXPECT_EQ(seq.FMaxValue, 4294967295LL);
  EXPECT_TRUE(seq.FCycled);
}

// Each case sets the sequence's state directly and calls GetNextVal once. It then checks both the
// value returned and the FLastValue left behind.
TEST(KVTSequenceDef, NextValueCyclesOrOverflows) {
  struct Case {
    const char* what;
    std::int64_t last, max, min, inc;
    bool cycled;
    std::int64_t expect;  // -999: raises 30009
    std::int64_t last_after;
  };
  // kMax puts the last value at the Int64 limit, where last + increment cannot be formed.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Traces: 4 + 1 = 5, which is within 100. 4294967295 + 1 passes the maximum, so with cycling the
  // sequence restarts at the minimum 0. Without cycling it raises, yet FLastValue has already
  // become 4294967296. kMax + 1 does not fit, so the sequence restarts at 3 when cycled, or raises
  // and keeps kMax when not. 10 - 5 = 5 is accepted although it is below the minimum 8.
  const Case cases[] = {
      {"plain step", 4, 100, 0, 1, false, 5, 5},
      {"cycles at the maximum", 4294967295LL, 4294967295LL, 0, 1, true, 0, 0},
      {"overflows without cycling", 4294967295LL, 4294967295LL, 0, 1, false, -999, 4294967296LL},
      {"sum past Int64 cycles", kMax, kMax, 3, 1, true, 3, 3},
      {"sum past Int64 overflows", kMax, kMax, 3, 1, false, -999, kMax},
      {"negative steps ignore the minimum", 10, 100, 8, -5, false, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTSequenceDef seq;
    seq.SetName(u"S");
    seq.FLastValue = c.last;
    seq.FMaxValue = c.max;
    seq.FMinValue = c.min;
    seq.FIncrement = c.inc;
    seq.FCycled = c.cycled;
    // An expect of -999 marks a case that must raise 30009. last_after is still checked after the
    // raise, so the stored value is pinned down for failures too.
    if (c.expect == -999) {
      EXPECT_KVT_ERROR(seq.GetNextVal(), 30009);
    } else {
      EXPECT_EQ(seq.GetNextVal(), c.expect);
    }
    EXPECT_EQ(seq.FLastValue, c.last_after);
  }
}

// The block is a count followed by each sequence. The exact bytes are pinned so that any change to
// the stored layout makes this test fail.
TEST(KVTSequenceDefs, SequenceBlockRoundTripsAndChecksItsCount) {
  TKVTSequenceDefs seqs;
  TKVTSequenceDef* s = seqs.AddCreated();
  s->SetName(u"ID");
  s->SetObjectID(7);
  s->FLastValue = 12;
  s->FCycled = false;
  TKVTMemoryStream stream;
  SaveSequencesToStream(seqs, stream);
  EXPECT_EQ(test::stream_bytes(stream),
            test::hex("01 00 00 00 | 04 00 00 00 49 00 44 00 | 07 00 00 00 | 0B |"
                      "00 00 00 00 00 00 00 00 | FF FF FF FF 00 00 00 00 |"
                      "0C 00 00 00 00 00 00 00 | 01 00 00 00 00 00 00 00 | 00"));
  TKVTSequenceDefs read;
  // The stream has to be rewound, because the load reads from the current position, which is at
  // the end after the save.
  stream.SetPosition(0);
  LoadSequencesFromStream(read, stream);
  ASSERT_EQ(read.Count(), 1);
  // The loaded sequence is found by name without case, and both its last value and a cycling flag
  // of false survive the round trip.
  EXPECT_EQ(read.GetSequenceDefByName(u"id")->FLastValue, 12);
  EXPECT_FALSE(read.GetDef(0)->FCycled);

  // Each of these inputs is refused by LoadSequencesFromStream with 10218.
  for (const char* bad : {"FF FF FF FF", "03 00 00 00 00 00", "00 00"}) {
    SCOPED_TRACE(bad);
    TKVTMemoryStream in;
    test::fill_stream(in, test::hex(bad));
    EXPECT_KVT_ERROR(LoadSequencesFromStream(read, in), 10218);
  }
}

// --- indexes -----------------------------------------------------------------------

TKVTIndexDef* add_index(TKVTIndexDefs& defs, const char16_t* name, std::int32_t id,
                        std::vector<std::u16string> cols, std::vector<std::u16string> asc,
                        std::vector<std::u16string> cases) {
  // Appends an index def to the collection and gives it a name, an id and columns. AssignByNames
  // raises unless cols, asc and cases have the same length.
  TKVTIndexDef* def = defs.AddCreated();
  def->SetName(name);
  def->SetObjectID(id);
  def->AssignByNames(cols, asc, cases);
  return def;
}

// Appends each string to the list in the given order.
void fill(TKVTWideStringList& list, std::initializer_list<const char16_t*> items) {
  for (const char16_t* s : items) list.Add(s);
}

// FindIndex returns the object id of the first matching index in list order, or -1 when none
// matches. In the first case "Exact" (id 4) would also match, but "Long" (id 3) comes before it.
// Column names match without case, while the order and case markers are compared exactly.
TEST(KVTIndexDefs, FindIndexMatchesLeadingColumnsAndMarkers) {
  TKVTIndexDefs defs;
  add_index(defs, u"Desc", 1, {u"A"}, {u"DESC"}, {u"NO_CASE"});
  add_index(defs, u"Case", 2, {u"A"}, {u"ASC"}, {u"CASE"});
  add_index(defs, u"Long", 3, {u"A", u"B"}, {u"ASC", u"ASC"}, {u"NO_CASE", u"CASE"});
  add_index(defs, u"Exact", 4, {u"a"}, {u"ASC"}, {u"NO_CASE"});
  struct Case {
    const char* what;
    std::initializer_list<const char16_t*> names, asc, cases;
    std::int32_t expect;
  };
  const Case cases[] = {
      {"leading column of a longer index", {u"a"}, {u"ASC"}, {u"NO_CASE"}, 3},
      {"descending", {u"A"}, {u"DESC"}, {u"anything"}, 1},
      {"case-sensitive", {u"a"}, {u"ASC"}, {u"CASE"}, 2},
      {"markers compared exactly", {u"a"}, {u"asc"}, {u"no_case"}, 1},
      {"two columns", {u"A", u"b"}, {u"", u""}, {u"", u"CASE"}, 3},
      {"no index", {u"B"}, {u""}, {u""}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTWideStringList names, asc, cs;
    fill(names, c.names);
    fill(asc, c.asc);
    fill(cs, c.cases);
    EXPECT_EQ(defs.FindIndex(&names, &asc, &cs), c.expect);
  }
  TKVTWideStringList one, two;
  fill(one, {u"A"});
  fill(two, {u"A", u"B"});
  // A null list raises an error that depends on which argument it is. Order or case lists whose
  // length differs from the names list raise 10276 or 10277.
  EXPECT_KVT_ERROR(defs.FindIndex(nullptr, &one, &one), 10389);
  EXPECT_KVT_ERROR(defs.FindIndex(&one, nullptr, &one), 10390);
  EXPECT_KVT_ERROR(defs.FindIndex(&one, &one, nullptr), 10391);
  EXPECT_KVT_ERROR(defs.FindIndex(&one, &two, &one), 10276);
  EXPECT_KVT_ERROR(defs.FindIndex(&one, &one, &two), 10277);
}

// Only the exact marker "DESC" sets FDescending to 255, so "desc" leaves the second column
// ascending (0). "NO_CASE" sets FCaseInsensitive to 255 in the same way. FindField matches column
// names without case.
TEST(KVTIndexDef, AssignByNamesSetsMarkersAndChecksLengths) {
  TKVTIndexDef def;
  def.AssignByNames({u"x", u"Y"}, {u"DESC", u"desc"}, {u"NO_CASE", u"CASE"});
  ASSERT_EQ(def.ColumnCount(), 2);
  EXPECT_EQ(def.GetIndexColumn(0).FDescending, 255);
  EXPECT_EQ(def.GetIndexColumn(1).FDescending, 0);
  EXPECT_EQ(def.GetIndexColumn(0).FCaseInsensitive, 255);
  EXPECT_EQ(def.FindField(u"y"), 1);
  EXPECT_EQ(def.FindField(u"z"), -1);
  // A marker list shorter than the column list is refused: 10278 for the order markers and 10279
  // for the case markers.
  EXPECT_KVT_ERROR(def.AssignByNames({u"x"}, {}, {u""}), 10278);
  EXPECT_KVT_ERROR(def.AssignByNames({u"x"}, {u""}, {}), 10279);
  // Shrinking to one column leaves position 1 out of range.
  def.SetColumnCount(1);
  EXPECT_EQ(def.ColumnCount(), 1);
  EXPECT_THROW(def.GetIndexColumn(1), ERangeError);
}

// SaveToStream leaves out temporary indexes, so only A and B come back, and B moves to position 1.
// Its primary flag survives, so FindPrimaryIndex finds it, and the column CRCs read back equal the
// saved ones.
TEST(KVTIndexDefs, TemporaryIndexesAreNotStored) {
  TKVTIndexDefs defs;
  add_index(defs, u"A", 1, {u"a"}, {u""}, {u""});
  add_index(defs, u"T", 2, {u"b"}, {u""}, {u""})->FTemporary = 1;
  add_index(defs, u"B", 3, {u"c"}, {u""}, {u""})->FPrimary = 1;
  TKVTMemoryStream s;
  defs.SaveToStream(s);
  TKVTIndexDefs read;
  s.SetPosition(0);
  read.LoadFromStream(s);
  EXPECT_EQ(read.LoadedItemCount(), 2);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.GetIndexDef(1)->Name(), u"B");
  EXPECT_EQ(read.FindPrimaryIndex(), read.GetIndexDef(1));
  EXPECT_FALSE(read.GetIndexDef(0)->Temporary());
  EXPECT_EQ(read.GetIndexDef(0)->GetIndexColumn(0).FNameCRC,
            defs.GetIndexDef(0)->GetIndexColumn(0).FNameCRC);
}

// --- constraints ---------------------------------------------------------------------

TEST(KVTConstraintDefs, FlagsFollowTheForeignKeys) {
  // The update action is cascade and the delete action is no-action, so only the update flag is
  // set.
  TKVTConstraintDefs defs;
  defs.AddPK()->SetName(u"PK");
  TKVTConstraintDefForeignKeyAction* action = defs.AddFKAction();
  action->SetName(u"Act");
  action->FDeleteAction = cfkaNoAction;
  action->FUpdateAction = cfkaCascade;
  defs.AddFK()->SetName(u"FK");
  EXPECT_TRUE(defs.ForeignKeysExists());
  EXPECT_TRUE(defs.ForeignKeysActionsUpdateExists());
  EXPECT_FALSE(defs.ForeignKeysActionsDeleteExists());

  // After extraction, defs holds only the PK and its foreign-key and action flags are cleared. The
  // extracted collection holds the FK alone.
  TKVTConstraintDefs extracted;
  defs.ExtractForeignKeys(&extracted);
  EXPECT_EQ(defs.Count(), 1);
  EXPECT_FALSE(defs.ForeignKeysExists());
  EXPECT_FALSE(defs.ForeignKeysActionsExists());
  ASSERT_EQ(extracted.Count(), 1);
  EXPECT_EQ(extracted.GetDef(0)->ConstraintType(), ctFK);
  EXPECT_TRUE(extracted.ForeignKeysExists());
  // Deleting the only FK clears ForeignKeysExists, so the flags follow deletions too.
  extracted.Delete(0);
  EXPECT_FALSE(extracted.ForeignKeysExists());
}

// Assign recreates each def as its own kind. A check keeps its bounds, a unique key copies its
// columns, and the action flag follows the copied FK action.
TEST(KVTConstraintDefs, AssignRecreatesEachKind) {
  TKVTConstraintDefs src;
  src.AddNotNull()->SetName(u"NN");
  TKVTConstraintDefCheck* check = src.AddCheck();
  check->SetName(u"CK");
  check->FMinValue.SetAsInt64(1);
  check->FMaxValue.SetAsInt64(9);
  TKVTConstraintDefUnique* unique = src.AddUnique();
  unique->SetName(u"UQ");
  unique->Columns = {{u"a", 3}};
  src.AddFKAction()->SetName(u"FA");
  TKVTConstraintDefs copy;
  copy.Assign(src);
  ASSERT_EQ(copy.Count(), 4);
  EXPECT_NE(dynamic_cast<TKVTConstraintDefCheck*>(copy.GetDef(1)), nullptr);
  EXPECT_EQ(static_cast<TKVTConstraintDefCheck*>(copy.GetDef(1))->FMaxValue.AsInt64(), 9);
  EXPECT_EQ(static_cast<TKVTConstraintDefUnique*>(copy.GetDef(2))->Columns, unique->Columns);
  EXPECT_TRUE(copy.ForeignKeysActionsExists());
}

TEST(KVTConstraintDefs, UnknownStoredTypeIsRefused) {
  TKVTMemoryStream in;
  // A constraint block whose stored type the loader does not know is refused with 30316.
  test::fill_stream(in, test::hex("01 00 00 00 | 06 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
  TKVTConstraintDefs defs;
  EXPECT_KVT_ERROR(defs.LoadFromStream(in), 30316);
}

// --- views -------------------------------------------------------------------------------

TEST(KVTViewDef, StreamRebuildsChildrenCrcsAndKeepsCreationDate) {
  TKVTWideStringList children, columns;
  fill(children, {u"Orders", u"Items"});
  fill(columns, {u"Id", u"Total"});
  TKVTViewDef view(u"V", u"SELECT 1", children, &columns, true, u"note");
  // Children are kept as CRCs, so the lookup passes the CRC of the upper-cased name. The creation
  // date is set when the view is constructed.
  EXPECT_TRUE(view.FindChild(CalcNameCRC(u"ORDERS", true)));
  EXPECT_GT(view.FCreationDate, 40000.0);

  TKVTMemoryStream s;
  view.SaveToStream(s);
  TKVTViewDef read;
  // The date is preset before the load and is still 12.5 afterwards, so LoadFromStream keeps the
  // reader's creation date rather than taking one from the stream.
  read.FCreationDate = 12.5;
  s.SetPosition(0);
  read.LoadFromStream(s);
  EXPECT_EQ(read.FSelectStatement, u"SELECT 1");
  EXPECT_EQ(read.FComment, u"note");
  EXPECT_TRUE(read.FWithCheckOption);
  EXPECT_EQ(read.FCreationDate, 12.5);
  EXPECT_EQ(read.FColumnNames.GetString(1), u"Total");
  // The children CRCs rebuilt on load equal the original view's, in the same order.
  ASSERT_EQ(read.FChildrenCRC.ItemCount(), 2);
  for (std::int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read.FChildrenCRC.Item(i), view.FChildrenCRC.Item(i));
  }

  TKVTViewDefs views;
  // Unlike the base collection, the view collection can create items. FindChildren matches the
  // child name without case, and DeleteChildren removes the view that references "Items".
  views.InternalAddCreated()->Assign(view);
  EXPECT_TRUE(views.FindChildren(u"items"));
  views.DeleteChildren(u"ITEMS");
  EXPECT_EQ(views.Count(), 0);
}

}  // namespace
}  // namespace KVTMetaObjectDefs_test
}  // namespace kvt

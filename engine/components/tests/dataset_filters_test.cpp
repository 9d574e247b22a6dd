// Filters and searches of the dataset base over disk and in-memory tables:
// the Filter text, the OnFilterRecord handler and both together agree with
// a plain scan of the fixture applying the same condition; a text that
// does not parse; a handler that raises; FindFirst .. FindLast through the
// Filter text of an unfiltered dataset; Locate with its options; Locate
// and Lookup through filters and the position they leave; the SQL layer's
// filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/KVTDataSet.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/framework/error_hook.h"
#include "engine/components/framework/row_reader.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/components/tests/test_table_dataset.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace dataset_filters_test {
namespace {

using dbf::foCaseInsensitive;
using dbf::foNoPartialCompare;
using dbf::loCaseInsensitive;
using dbf::loPartialKey;

// One fixture row of table F: ID (indexed), NAME and QTY, both nullable.
struct FRow {
  std::int32_t id;
  std::optional<std::u16string> name;
  std::optional<std::int32_t> qty;
};

constexpr std::int32_t kRows = 120;

// Names with shared prefixes and differing case; every 7th name and every
// 5th quantity NULL.
std::vector<FRow> fixture() {
  static const std::u16string names[] = {u"apple",  u"Apricot",   u"banana", u"BANANA split",
                                         u"cherry", u"Cherimoya", u"date",   u"apple pie"};
  std::vector<FRow> rows;
  for (std::int32_t id = 1; id <= kRows; ++id) {
    FRow r{id, std::nullopt, std::nullopt};
    if (id % 7 != 0) r.name = names[(id * 5) % 8];
    if (id % 5 != 0) r.qty = (id * 37) % 50;
    rows.push_back(r);
  }
  return rows;
}

std::u16string lower(std::u16string s) {
  for (char16_t& ch : s)
    if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
  return s;
}

bool starts_with(const std::optional<std::u16string>& s, std::u16string_view prefix) {
  return s && s->starts_with(prefix);
}

// Creates F (ID integer, NAME wide string, QTY integer, index IX_ID) in
// db's connected database and writes the fixture through a raw cursor.
void create_fixture(TKVTDatabase& db) {
  test::create_table(db, u"F", {{u"ID", aftInteger, 0}, {u"NAME", aftWideString, 20}, {u"QTY", aftInteger, 0}});
  std::vector<std::byte> buffer;
  auto c = test::open_cursor(db, u"F", buffer);
  // Written in an order other than the index's, so that index order and
  // physical order differ.
  std::vector<FRow> rows = fixture();
  std::reverse(rows.begin(), rows.end());
  for (const FRow& r : rows) {
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    TKVTVariant id, name, qty;
    id.SetAsInt64(r.id);
    c->SetFieldValue(id, 0, false);
    if (r.name) {
      name.SetAsWideString(*r.name);
      c->SetFieldValue(name, 1, false);
    }
    if (r.qty) {
      qty.SetAsInt64(*r.qty);
      c->SetFieldValue(qty, 2, false);
    }
    c->InternalPost(true);
    if (c->FErrorCode != 0) throw EKVTException(c->FErrorCode, c->FErrorMessage);
  }
}

// The IDs a dataset shows from First to Eof.
std::vector<std::int32_t> scan(TKVTDataSet& t) {
  std::vector<std::int32_t> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(u"ID").AsInteger());
  return out;
}

// The IDs of the fixture rows (in ID order) that Pass accepts.
std::vector<std::int32_t> expected(const std::function<bool(const FRow&)>& Pass) {
  std::vector<std::int32_t> out;
  for (const FRow& r : fixture())
    if (Pass(r)) out.push_back(r.id);
  return out;
}

using Predicate = std::function<bool(const FRow&)>;

// A Filter text and the condition it means over the fixture (three-valued:
// a comparison with NULL fails, <> with NULL holds).
struct TextCase {
  const char* label;
  std::u16string text;
  dbf::TFilterOptions options;
  Predicate pass;
};

std::vector<TextCase> text_cases() {
  return {
      {"number", u"QTY > 25", 0, [](const FRow& r) { return r.qty && *r.qty > 25; }},
      {"IS NULL or a bound", u"QTY IS NULL OR QTY <= 10", 0,
       [](const FRow& r) { return !r.qty || *r.qty <= 10; }},
      {"partial compare", u"NAME = 'apple'", 0,
       [](const FRow& r) { return starts_with(r.name, u"apple"); }},
      {"no partial compare", u"NAME = 'apple'", foNoPartialCompare,
       [](const FRow& r) { return r.name == u"apple"; }},
      {"case-insensitive partial", u"NAME = 'BAN'", foCaseInsensitive,
       [](const FRow& r) { return r.name && lower(*r.name).starts_with(u"ban"); }},
      {"case-sensitive misses other case", u"NAME = 'BAN'", 0,
       [](const FRow& r) { return starts_with(r.name, u"BAN"); }},
      {"<> holds for NULL", u"NAME <> 'banana'", foNoPartialCompare,
       [](const FRow& r) { return r.name != u"banana"; }},
      {"AND of both fields", u"QTY >= 20 AND NAME = 'ch'", foCaseInsensitive,
       [](const FRow& r) {
         return r.qty && *r.qty >= 20 && r.name && lower(*r.name).starts_with(u"ch");
       }},
      {"nothing passes", u"QTY > 1000", 0, [](const FRow&) { return false; }},
  };
}

// A handler and the condition it applies.
struct HandlerCase {
  const char* label;
  std::function<void(dbf::DataSet&, bool&)> handler;
  Predicate pass;
};

std::vector<HandlerCase> handler_cases() {
  return {
      {"even quantities",
       [](dbf::DataSet& d, bool& accept) {
         const dbf::Field& q = d.FieldByName(u"QTY");
         accept = !q.IsNull() && q.AsInteger() % 2 == 0;
       },
       [](const FRow& r) { return r.qty && *r.qty % 2 == 0; }},
      {"NULL names",
       [](dbf::DataSet& d, bool& accept) { accept = d.FieldByName(u"NAME").IsNull(); },
       [](const FRow& r) { return !r.name; }},
      {"every third ID, Accept left true otherwise",
       [](dbf::DataSet& d, bool& accept) {
         if (d.FieldByName(u"ID").AsInteger() % 3 != 0) accept = false;
       },
       [](const FRow& r) { return r.id % 3 == 0; }},
  };
}

enum class Kind { Disk, Memory };

class DataSetFilters : public test::ComponentTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    db_ = test::create_open_database(session_, dir_, GetParam() == Kind::Memory);
    create_fixture(*db_);
  }
  // A dataset over F in ID order, not yet open.
  std::unique_ptr<test::TestTable> table() {
    return test::make_test_table("F1", u"F", GetParam() == Kind::Memory);
  }
  static std::int32_t id(TKVTDataSet& t) { return t.FieldByName(u"ID").AsInteger(); }

  test::TempFolder dir_{"dsfilters"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
};

TEST_P(DataSetFilters, TextHandlerAndBothAgreeWithAPlainScan) {
  auto t = table();
  t->Open();
  ASSERT_EQ(scan(*t).size(), static_cast<std::size_t>(kRows));
  for (const TextCase& c : text_cases()) {
    SCOPED_TRACE(c.label);
    // Set while filtered: the new text applies at once.
    t->SetFiltered(true);
    t->SetFilterOptions(c.options);
    t->SetFilter(c.text);
    EXPECT_EQ(scan(*t), expected(c.pass));
    // Set while closed: applied when the dataset opens.
    t->Close();
    t->Open();
    EXPECT_EQ(scan(*t), expected(c.pass));
    t->SetFiltered(false);
    EXPECT_EQ(scan(*t).size(), static_cast<std::size_t>(kRows));
  }
  t->SetFilter(u"");
  for (const HandlerCase& h : handler_cases()) {
    SCOPED_TRACE(h.label);
    t->SetOnFilterRecord(h.handler);
    EXPECT_EQ(scan(*t).size(), static_cast<std::size_t>(kRows)) << "not Filtered";
    t->SetFiltered(true);
    EXPECT_EQ(scan(*t), expected(h.pass));
    // Text and handler: a record shows when both accept it.
    for (const TextCase& c : text_cases()) {
      SCOPED_TRACE(c.label);
      t->SetFilterData(c.text, c.options);
      EXPECT_EQ(scan(*t), expected([&](const FRow& r) { return c.pass(r) && h.pass(r); }));
      // Backwards the same records in reverse.
      std::vector<std::int32_t> back;
      for (t->Last(); !t->Bof(); t->Prior()) back.push_back(id(*t));
      std::reverse(back.begin(), back.end());
      EXPECT_EQ(back, expected([&](const FRow& r) { return c.pass(r) && h.pass(r); }));
    }
    t->SetFilter(u"");
    t->SetFiltered(false);
    t->SetOnFilterRecord(nullptr);
  }
  // Unfiltered again, a refresh shows every record (the text stays stored).
  t->SetFilter(u"QTY > 25");
  t->SetOnFilterRecord(handler_cases()[0].handler);
  t->SetFiltered(true);
  t->SetFiltered(false);
  t->Refresh();
  EXPECT_EQ(scan(*t).size(), static_cast<std::size_t>(kRows));
}

TEST_P(DataSetFilters, ReplacingTheHandlerOfAFilteredDatasetAppliesTheNewOne) {
  auto t = table();
  t->SetOnFilterRecord(handler_cases()[0].handler);
  t->SetFiltered(true);
  t->Open();
  EXPECT_EQ(scan(*t), expected(handler_cases()[0].pass));
  t->SetOnFilterRecord(handler_cases()[1].handler);
  EXPECT_EQ(scan(*t), expected(handler_cases()[1].pass));
  t->SetOnFilterRecord(nullptr);
  EXPECT_EQ(scan(*t).size(), static_cast<std::size_t>(kRows));
}

TEST_P(DataSetFilters, AFilterTextThatDoesNotParseChangesNothing) {
  auto t = table();
  t->Open();
  t->SetFilter(u"QTY >");  // stored: not Filtered, so not parsed yet
  EXPECT_NE(test::code_of([&] { t->SetFiltered(true); }), 0);
  EXPECT_FALSE(t->Filtered());
  EXPECT_EQ(scan(*t).size(), static_cast<std::size_t>(kRows));

  // Filtered with a good text: a bad one is refused and the good one
  // stays in force and stored.
  t->SetFilter(u"QTY > 25");
  t->SetFiltered(true);
  const auto good = expected([](const FRow& r) { return r.qty && *r.qty > 25; });
  EXPECT_NE(test::code_of([&] { t->SetFilter(u"QTY > 25 25"); }), 0);
  EXPECT_TRUE(t->Filtered());
  EXPECT_EQ(t->Filter(), u"QTY > 25");
  EXPECT_EQ(scan(*t), good);
  EXPECT_NE(test::code_of([&] { t->SetFilter(u"NOSUCHFIELD = 1"); }), 0);
  EXPECT_EQ(scan(*t), good);

  // Opening a filtered dataset with a bad text fails; the dataset opens
  // again once the text is fixed.
  t->Close();
  t->SetFilter(u"QTY > 25 AND");
  EXPECT_NE(test::code_of([&] { t->Open(); }), 0);
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->DBFlags(), 0u);
  t->SetFilter(u"QTY > 25");
  t->Open();
  EXPECT_EQ(scan(*t), good);
}

TEST_P(DataSetFilters, ARaisingHandlerDoesNotStopTheScan) {
  std::vector<std::string> errors;
  auto previous = dbf::SetApplicationErrorHook([&](std::exception_ptr e, dbf::Component* sender) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      errors.push_back(x.what());
    }
    EXPECT_NE(sender, nullptr);
  });
  auto t = table();
  // Every tenth record raises: Accept as the handler left it decides.
  t->SetOnFilterRecord([](dbf::DataSet& d, bool& accept) {
    const std::int32_t n = d.FieldByName(u"ID").AsInteger();
    if (n % 10 == 0) {
      accept = n % 20 == 0;
      throw std::runtime_error("handler failed");
    }
  });
  t->SetFiltered(true);
  t->Open();
  EXPECT_EQ(scan(*t), expected([](const FRow& r) { return r.id % 10 != 0 || r.id % 20 == 0; }));
  EXPECT_GE(errors.size(), static_cast<std::size_t>(kRows / 10));
  EXPECT_EQ(t->State(), dbf::DataSetState::Browse);
  t->Close();
  dbf::SetApplicationErrorHook(std::move(previous));
}

TEST_P(DataSetFilters, FindRecordSearchesThroughTheFilterTextOfAnUnfilteredDataset) {
  auto t = table();
  std::int32_t handler_calls = 0;
  t->SetOnFilterRecord([&](dbf::DataSet&, bool& accept) {
    ++handler_calls;
    accept = false;
  });
  t->SetFilter(u"QTY > 40");
  t->Open();
  const auto hits = expected([](const FRow& r) { return r.qty && *r.qty > 40; });
  ASSERT_GE(hits.size(), 3u);

  // FindNext from a record that does not pass: the first hit after it.
  ASSERT_NE(hits[0], 1);
  ASSERT_TRUE(t->FindNext());
  EXPECT_EQ(id(*t), hits[0]);
  ASSERT_TRUE(t->FindFirst());
  EXPECT_TRUE(t->Found());
  EXPECT_EQ(id(*t), hits[0]);
  ASSERT_TRUE(t->FindNext());
  EXPECT_EQ(id(*t), hits[1]);
  ASSERT_TRUE(t->FindLast());
  EXPECT_EQ(id(*t), hits.back());
  ASSERT_TRUE(t->FindPrior());
  EXPECT_EQ(id(*t), hits[hits.size() - 2]);
  EXPECT_FALSE(t->Filtered());
  EXPECT_EQ(handler_calls, 0) << "the handler counts only while Filtered";
  // From the last hit there is no next one; the record shown stays.
  ASSERT_TRUE(t->FindLast());
  EXPECT_FALSE(t->FindNext());
  EXPECT_FALSE(t->Found());
  EXPECT_EQ(id(*t), hits.back());
  // Afterwards the dataset is unfiltered: navigation sees every record.
  t->Next();
  EXPECT_EQ(id(*t), hits.back() + 1);
  EXPECT_EQ(scan(*t).size(), static_cast<std::size_t>(kRows));
  // FindPrior from a record that does not pass: the last hit before it.
  t->Last();
  ASSERT_NE(hits.back(), kRows);
  ASSERT_TRUE(t->FindPrior());
  EXPECT_EQ(id(*t), hits.back());
  // Between two hits, on a record that does not pass: the neighbours.
  const auto gap = std::adjacent_find(hits.begin(), hits.end(),
                                      [](std::int32_t a, std::int32_t b) { return b - a > 1; });
  ASSERT_NE(gap, hits.end());
  ASSERT_TRUE(t->Locate(u"ID", Variant::Integer(*gap + 1), 0));
  ASSERT_TRUE(t->FindNext());
  EXPECT_EQ(id(*t), *(gap + 1));
  ASSERT_TRUE(t->Locate(u"ID", Variant::Integer(*gap + 1), 0));
  ASSERT_TRUE(t->FindPrior());
  EXPECT_EQ(id(*t), *gap);

  // Filtered, the handler joins the search.
  t->SetOnFilterRecord([](dbf::DataSet& d, bool& accept) {
    accept = d.FieldByName(u"ID").AsInteger() > 60;
  });
  t->SetFiltered(true);
  const auto late = expected([](const FRow& r) { return r.qty && *r.qty > 40 && r.id > 60; });
  ASSERT_TRUE(t->FindFirst());
  EXPECT_EQ(id(*t), late.front());
  EXPECT_TRUE(t->Filtered());

  // A text that does not parse fails the search.
  t->SetFiltered(false);
  t->SetFilter(u"QTY >");
  EXPECT_NE(test::code_of([&] { t->FindFirst(); }), 0);
  EXPECT_FALSE(t->Filtered());
}

TEST_P(DataSetFilters, LocateHonoursItsOptions) {
  auto t = table();
  t->Open();
  auto first_id = [](const Predicate& p) -> std::int32_t {
    const auto ids = expected(p);
    return ids.empty() ? -1 : ids.front();
  };
  struct Case {
    const char* label;
    std::u16string key;
    dbf::TLocateOptions options;
    std::int32_t want;  // -1: not found
  };
  const std::vector<Case> cases = {
      {"equal only", u"apple", 0, first_id([](const FRow& r) { return r.name == u"apple"; })},
      {"prefix is not equal", u"appl", 0, -1},
      {"partial key", u"apple ", loPartialKey,
       first_id([](const FRow& r) { return starts_with(r.name, u"apple "); })},
      {"partial key, short", u"Apr", loPartialKey,
       first_id([](const FRow& r) { return starts_with(r.name, u"Apr"); })},
      {"other case without the option", u"CHERRY", 0, -1},
      {"case-insensitive", u"CHERRY", loCaseInsensitive,
       first_id([](const FRow& r) { return r.name == u"cherry"; })},
      {"both", u"banana s", loCaseInsensitive | loPartialKey,
       first_id([](const FRow& r) { return r.name == u"BANANA split"; })},
      {"absent", u"fig", loCaseInsensitive | loPartialKey, -1},
  };
  std::int32_t before = 0, after = 0;
  t->BeforeScroll = [&](dbf::DataSet&) { ++before; };
  t->AfterScroll = [&](dbf::DataSet&) { ++after; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    t->First();
    t->MoveBy(4);
    ASSERT_EQ(id(*t), 5);
    before = after = 0;
    const bool found = t->Locate(u"NAME", Variant::UString(c.key), c.options);
    EXPECT_EQ(found, c.want != -1);
    EXPECT_EQ(id(*t), found ? c.want : 5);
    // The scroll events frame a Locate; AfterScroll only when it moved.
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, found ? 1 : 0);
    // Navigation goes on from the record shown.
    t->Next();
    EXPECT_EQ(id(*t), (found ? c.want : 5) + 1);
  }
  // Two fields at once, the second one NULL.
  const FRow target = fixture()[34];  // ID 35: NULL name, NULL quantity
  ASSERT_FALSE(target.name);
  ASSERT_TRUE(t->Locate(u"QTY;ID", Variant::VariantArray({Variant::Null(), Variant::Integer(35)}),
                        0));
  EXPECT_EQ(id(*t), 35);
}

TEST_P(DataSetFilters, LocateAndLookupFindThroughFilters) {
  auto t = table();
  t->SetFilter(u"QTY > 25");
  t->SetOnFilterRecord([](dbf::DataSet& d, bool& accept) {
    accept = d.FieldByName(u"ID").AsInteger() % 2 == 1;
  });
  t->SetFiltered(true);
  t->Open();
  const auto pass = [](const FRow& r) { return r.qty && *r.qty > 25 && r.id % 2 == 1; };
  const auto visible = expected(pass);
  ASSERT_GE(visible.size(), 4u);
  for (const FRow& r : fixture()) {
    SCOPED_TRACE(r.id);
    t->First();
    const bool found = t->Locate(u"ID", Variant::Integer(r.id), 0);
    EXPECT_EQ(found, pass(r));
    EXPECT_EQ(id(*t), found ? r.id : visible.front());
    const Variant v = t->Lookup(u"ID", Variant::Integer(r.id), u"QTY");
    if (pass(r))
      EXPECT_EQ(v.AsInt64(), *r.qty);
    else
      EXPECT_TRUE(v.IsNull());
  }
  // Lookup then Next inside the filtered view continues from the record
  // shown.
  ASSERT_TRUE(t->Locate(u"ID", Variant::Integer(visible[1]), 0));
  EXPECT_FALSE(t->Lookup(u"ID", Variant::Integer(visible[3]), u"ID").IsNull());
  t->Next();
  EXPECT_EQ(id(*t), visible[2]);
  t->Prior();
  EXPECT_TRUE(t->Lookup(u"ID", Variant::Integer(visible[1] + 1), u"ID").IsNull());
  t->Next();
  EXPECT_EQ(id(*t), visible[2]);
  // Through the text filter alone as well.
  t->SetOnFilterRecord(nullptr);
  const std::vector<FRow> rows = fixture();
  const FRow even = *std::find_if(rows.begin(), rows.end(), [](const FRow& r) {
    return r.qty && *r.qty > 25 && r.id % 2 == 0;
  });
  EXPECT_TRUE(t->Locate(u"ID", Variant::Integer(even.id), 0));
  EXPECT_EQ(id(*t), even.id);
}

TEST_P(DataSetFilters, LookupLeavesTheRecordAndNextContinuesFromIt) {
  auto t = table();
  t->Open();
  const std::vector<FRow> rows = fixture();
  // Found: the values of the record found, the shown record unchanged.
  t->First();
  t->MoveBy(9);
  ASSERT_EQ(id(*t), 10);
  const Variant v = t->Lookup(u"ID", Variant::Integer(50), u"NAME;QTY;ID");
  ASSERT_TRUE(v.IsArray());
  ASSERT_EQ(v.Elements().size(), 3u);
  EXPECT_EQ(v.Elements()[0].AsWideString(), rows[49].name.value());
  EXPECT_TRUE(v.Elements()[1].IsNull());  // ID 50: NULL quantity
  EXPECT_EQ(v.Elements()[2].AsInt64(), 50);
  EXPECT_EQ(id(*t), 10);
  EXPECT_EQ(t->State(), dbf::DataSetState::Browse);
  t->Next();
  EXPECT_EQ(id(*t), 11);
  // Not found: Null, and again the next record is the one after.
  EXPECT_TRUE(t->Lookup(u"ID", Variant::Integer(kRows + 5), u"NAME").IsNull());
  EXPECT_EQ(id(*t), 11);
  t->Next();
  EXPECT_EQ(id(*t), 12);
  t->Lookup(u"ID", Variant::Integer(100), u"QTY");
  t->Prior();
  EXPECT_EQ(id(*t), 11);
  // Lookup on the last record, then Next: at the end, still the last.
  t->Last();
  t->Lookup(u"ID", Variant::Integer(3), u"QTY");
  t->Next();
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(id(*t), kRows);
  // A result field that does not exist is the framework's error.
  EXPECT_THROW(t->Lookup(u"ID", Variant::Integer(3), u"NOPE"), dbf::EDatabaseError);
  // Editing after a Lookup changes the record shown, not the one found.
  t->First();
  t->Lookup(u"ID", Variant::Integer(77), u"QTY");
  t->Edit();
  t->FieldByName(u"QTY").SetAsInteger(4321);
  t->Post();
  EXPECT_EQ(id(*t), 1);
  EXPECT_EQ(t->Lookup(u"ID", Variant::Integer(1), u"QTY").AsInt64(), 4321);
  EXPECT_NE(t->Lookup(u"ID", Variant::Integer(77), u"QTY").AsInt64(), 4321);
}

TEST_P(DataSetFilters, LookupReadsTheCalculatedFieldsOfTheRecordFound) {
  auto t = table();
  t->AddCalculatedField(u"TWICE", ftInteger);
  t->OnCalcFields = [](dbf::DataSet& d) {
    d.FieldByName(u"TWICE").SetAsInteger(2 * d.FieldByName(u"ID").AsInteger());
  };
  t->Open();
  t->MoveBy(2);
  ASSERT_EQ(t->FieldByName(u"TWICE").AsInteger(), 6);
  const Variant v = t->Lookup(u"ID", Variant::Integer(40), u"TWICE;ID");
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.Elements()[0].AsInt64(), 80);
  EXPECT_EQ(t->FieldByName(u"TWICE").AsInteger(), 6);
}

TEST_P(DataSetFilters, SQLFilterIsHandedToTheCursor) {
  auto t = table();
  EXPECT_EQ(test::code_of([&] { t->SetSQLFilter(nullptr); }), kErrDataSetSetSQLFilterNoCursor);
  t->Open();
  TKVTExpression condition(t->GetBaseSession(), nullptr);
  condition.ParseForFilter(t->Handle(), u"QTY < 5", false, false);
  t->SetSQLFilter(&condition);
  t->Refresh();
  EXPECT_EQ(scan(*t), expected([](const FRow& r) { return r.qty && *r.qty < 5; }));
  // Unfiltering the dataset leaves the SQL filter in force.
  t->SetFiltered(true);
  t->SetFiltered(false);
  EXPECT_EQ(scan(*t), expected([](const FRow& r) { return r.qty && *r.qty < 5; }));
  t->SetSQLFilter(nullptr);
  t->Refresh();
  EXPECT_EQ(scan(*t).size(), static_cast<std::size_t>(kRows));
  t->Close();
}

// The row reader reads the view in blocks from a bookmark while the
// dataset's visible record and cursor stay where they were: plain and
// filtered, with a display handler, and when the visitor throws.
TEST_P(DataSetFilters, RowReaderReadsBlocksWithoutMovingTheDataSet) {
  auto t = table();
  t->Open();
  t->FieldByName(u"NAME").OnGetText = [](dbf::Field& f, std::u16string& text, bool) {
    text = u"<" + f.AsWideString() + u">";
  };
  struct Case {
    const char* label;
    std::u16string filter;
    Predicate pass;
  };
  const Case cases[] = {
      {"unfiltered", u"", [](const FRow&) { return true; }},
      {"filtered", u"QTY > 25", [](const FRow& r) { return r.qty && *r.qty > 25; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    t->SetFilter(c.filter);
    t->SetFiltered(!c.filter.empty());
    t->First();
    for (int i = 0; i < 3; ++i) t->Next();
    const std::int32_t shown = id(*t);
    dbf::RowReader reader(*t);
    std::vector<std::int32_t> ids;
    std::vector<std::u16string> names;
    std::optional<dbf::Bookmark> last;
    std::int32_t got = 0;
    do {
      got = reader.Read(last, 50, [&](const dbf::Bookmark& row) {
        ids.push_back(id(*t));
        names.push_back(t->FieldByName(u"NAME").DisplayText());
        last = row;
      });
      EXPECT_EQ(t->State(), dbf::DataSetState::Browse);
    } while (got == 50);
    const std::vector<std::int32_t> want = expected(c.pass);
    EXPECT_EQ(ids, want);
    EXPECT_EQ(reader.RecordsRead(), static_cast<std::int64_t>(want.size()));
    ASSERT_FALSE(names.empty());
    const FRow first = fixture()[static_cast<std::size_t>(want.front() - 1)];
    EXPECT_EQ(names.front(), u"<" + first.name.value_or(u"") + u">");
    // The dataset still shows its record and steps on from it.
    EXPECT_EQ(id(*t), shown);
    t->Next();
    EXPECT_EQ(id(*t), want[4]);
    // A bookmark of the reader leads the dataset to its row.
    t->GotoBookmark(*last);
    EXPECT_EQ(id(*t), want.back());
    // A visitor that throws leaves the dataset browsing where it was.
    t->First();
    EXPECT_THROW(reader.Read(std::nullopt, 10, [](const dbf::Bookmark&) {
      throw std::runtime_error("visitor");
    }), std::runtime_error);
    EXPECT_EQ(t->State(), dbf::DataSetState::Browse);
    EXPECT_EQ(id(*t), want[0]);
    t->Next();
    EXPECT_EQ(id(*t), want[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, DataSetFilters, ::testing::Values(Kind::Disk, Kind::Memory),
                         [](const auto& info) {
                           return info.param == Kind::Disk ? "Disk" : "Memory";
                         });

}  // namespace
}  // namespace dataset_filters_test
}  // namespace kvt

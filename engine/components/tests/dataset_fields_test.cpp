// Field access of the dataset over disk and in-memory tables: every engine
// type's round trip through the framework's buffer forms (single through
// its 15-digit text, a single range that refuses instead of overflowing),
// calculated fields, BLOB streams of every size with their write rules, a
// damaged BLOB size, engine values, the bulk delete and update of the
// visible records, the projection and the page size a record size gives;
// the typed accessors against the value path and the cursor's own field
// accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/KVTBlobStream.h"
#include "engine/components/KVTDataSet.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/definition_mapping.h"
#include "engine/components/framework/data_link.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/components/tests/test_table_dataset.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/whole_stream_read.h"
#include "engine/schema/record_buffer.h"
#include "engine/tables/KVTLocalBLOBStream.h"

namespace kvt {
namespace dataset_fields_test {
namespace {

using test::TestTable;

enum class Kind { Disk, Memory };

template <typename T>
T raw(const std::vector<std::byte>& b, std::size_t at = 0) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// One database of either kind, and datasets over its tables.
class FieldsFixture : public test::ComponentTest {
 protected:
  virtual Kind kind() const = 0;
  void SetUp() override {
    db_ = test::create_open_database(session_, dir_, kind() == Kind::Memory);
  }
  // A dataset over `name`; with defs the table is made on the first open.
  std::unique_ptr<TestTable> table(const std::u16string& name,
                                   std::shared_ptr<TKVTAdvFieldDefs> defs = nullptr) {
    auto t = std::make_unique<TestTable>();
    t->SetSessionName("Work");
    if (kind() == Kind::Memory) t->SetInMemory(true);
    t->SetDatabaseName("D");
    t->table = name;
    if (defs) {
      t->create = [defs](TKVTCursor& c) {
        TKVTFieldDefs f;
        TKVTConstraintDefs cons;
        AdvFieldDefsToKVTDefs(*defs, f, TKVTIndexDefs(), cons, true);
        c.CreateTable(f, TKVTIndexDefs(), cons);
      };
    }
    return t;
  }
  // The framework's buffer form of a field of the active record.
  static std::vector<std::byte> form(TKVTDataSet& t, const char16_t* name) {
    dbf::Field& f = t.FieldByName(name);
    std::vector<std::byte> b(static_cast<std::size_t>(f.DataSize()));
    EXPECT_TRUE(t.GetFieldData(f, b.data()));
    return b;
  }

  test::TempFolder dir_{"fields"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
};

class DataSetFields : public FieldsFixture, public ::testing::WithParamInterface<Kind> {
 protected:
  Kind kind() const override { return GetParam(); }
};

class DataSetFieldsOnDisk : public FieldsFixture {
 protected:
  Kind kind() const override { return Kind::Disk; }
};

// 2013-05-01 13:45:30.250 as a TDateTime.
constexpr double kWhen = 41395.0 + 49530250.0 / 86400000.0;

TEST_P(DataSetFields, EveryConvertedTypeRoundTripsThroughItsFrameworkForm) {
  auto defs = std::make_shared<TKVTAdvFieldDefs>();
  defs->Add(u"S", aftSingle, 0, false);
  defs->Add(u"E", aftExtended, 0, false);
  defs->Add(u"D", aftDate, 0, false);
  defs->Add(u"T", aftTime, 0, false);
  defs->Add(u"DT", aftDateTime, 0, false);
  defs->Add(u"TS", aftTimeStamp, 0, false);
  defs->Add(u"F", aftDouble, 0, false);
  defs->Add(u"I", aftInteger, 0, false);
  defs->Add(u"C", aftString, 6, false);
  struct Case {
    const char16_t* field;
    std::function<void(dbf::Field&)> set;
    std::function<void(TKVTDataSet&)> check;
  };
  const auto single = [](double in, double out) {
    return Case{u"S", [in](dbf::Field& f) { f.SetAsFloat(in); },
                [out](TKVTDataSet& t) {
                  EXPECT_EQ(t.FieldByName(u"S").AsFloat(), out);
                  EXPECT_EQ(raw<double>(form(t, u"S")), out);
                }};
  };
  const std::vector<Case> cases = {
      single(0.1, 0.10000000149011612),
      single(1.0 / 3.0, 0.3333333432674408),
      single(16777217.0, 16777216.0),
      // Through the 15-digit text: one single ulp above direct rounding.
      single(0.8812042176723481, 0.8812042474746704),
      single(-3.4028235e38, -3.4028234663852886e38),
      {u"E", [](dbf::Field& f) { f.SetAsFloat(1e300); },
       [](TKVTDataSet& t) { EXPECT_EQ(t.FieldByName(u"E").AsFloat(), 1e300); }},
      {u"E", [](dbf::Field& f) { f.SetAsFloat(-0.1); },
       [](TKVTDataSet& t) { EXPECT_EQ(t.FieldByName(u"E").AsFloat(), -0.1); }},
      {u"D", [](dbf::Field& f) { f.SetAsDateTime(kWhen); },
       [](TKVTDataSet& t) {
         EXPECT_EQ(raw<std::int32_t>(form(t, u"D")), 734989);  // day 1 = 0001-01-01
         EXPECT_EQ(t.FieldByName(u"D").AsDateTime(), 41395.0);
       }},
      {u"T", [](dbf::Field& f) { f.SetAsDateTime(kWhen); },
       [](TKVTDataSet& t) { EXPECT_EQ(raw<std::int32_t>(form(t, u"T")), 49530250); }},
      {u"DT", [](dbf::Field& f) { f.SetAsDateTime(kWhen); },
       [](TKVTDataSet& t) {
         EXPECT_EQ(raw<double>(form(t, u"DT")), 63503099130250.0);
         EXPECT_NEAR(t.FieldByName(u"DT").AsDateTime(), kWhen, 1e-9);
       }},
      {u"TS", [](dbf::Field& f) { f.SetAsDateTime(kWhen); },
       [](TKVTDataSet& t) {
         const std::vector<std::byte> b = form(t, u"TS");
         EXPECT_EQ(raw<std::int16_t>(b, 0), 2013);
         EXPECT_EQ(raw<std::uint16_t>(b, 2), 5);
         EXPECT_EQ(raw<std::uint16_t>(b, 4), 1);
         EXPECT_EQ(raw<std::uint16_t>(b, 6), 13);
         EXPECT_EQ(raw<std::uint16_t>(b, 8), 45);
         EXPECT_EQ(raw<std::uint16_t>(b, 10), 30);
         EXPECT_EQ(raw<std::uint32_t>(b, 12), 250u);
         EXPECT_NEAR(t.FieldByName(u"TS").AsDateTime(), kWhen, 1e-9);
       }},
      {u"F", [](dbf::Field& f) { f.SetAsFloat(0.1); },
       [](TKVTDataSet& t) { EXPECT_EQ(t.FieldByName(u"F").AsFloat(), 0.1); }},
      {u"I", [](dbf::Field& f) { f.SetAsInteger(-7); },
       [](TKVTDataSet& t) { EXPECT_EQ(t.FieldByName(u"I").AsInteger(), -7); }},
      {u"C", [](dbf::Field& f) { f.SetAsString("abcdefgh"); },
       [](TKVTDataSet& t) { EXPECT_EQ(t.FieldByName(u"C").AsString(), "abcdef"); }},
  };
  auto t = table(u"K", defs);
  t->Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field, c.field + std::char_traits<char16_t>::length(c.field)));
    t->Insert();
    c.set(t->FieldByName(c.field));
    c.check(*t);  // in the record buffer
    t->Post();
    t->Close();
    t->create = nullptr;
    t->Open();
    t->Last();
    c.check(*t);  // stored and read again
    EXPECT_TRUE(t->FieldByName(u"I").IsNull() || std::u16string(c.field) == u"I");
  }
}

// What the value path makes of a field: Value() converted by the engine
// value, the zero of the type for NULL (the definition of the typed
// getters). Each getter must give the same answer, or fail the same way.
template <typename Typed, typename ThroughValue>
void expect_same_read(const char* what, Typed typed, ThroughValue through_value) {
  SCOPED_TRACE(what);
  bool refused = false;
  decltype(through_value()) expected{};
  try {
    expected = through_value();
  } catch (const Exception&) {
    refused = true;
  }
  if (refused)
    EXPECT_ANY_THROW(typed());
  else
    EXPECT_EQ(typed(), expected);
}

void expect_typed_reads_as_values(dbf::Field& f) {
  const Variant value = f.Value();
  const bool null = value.IsNull() || value.IsEmpty();
  TKVTVariant v;
  if (!null) v.SetAsVariant(value);
  expect_same_read("AsInteger", [&] { return f.AsInteger(); },
                   [&] { return null ? 0 : v.AsInteger(); });
  expect_same_read("AsLargeInt", [&] { return f.AsLargeInt(); },
                   [&] { return null ? std::int64_t{0} : v.AsInt64(); });
  expect_same_read("AsFloat", [&] { return f.AsFloat(); },
                   [&] { return null ? 0.0 : v.AsDouble(); });
  expect_same_read("AsBoolean", [&] { return f.AsBoolean(); },
                   [&] { return null ? false : v.AsBoolean(); });
  expect_same_read("AsString", [&] { return f.AsString(); },
                   [&] { return null ? std::string() : v.AsString(); });
  expect_same_read("AsDateTime", [&] { return f.AsDateTime(); },
                   [&] { return value.VType() == varDate ? value.AsDouble()
                                : null ? 0.0 : v.AsTDateTime(); });
}

TEST_P(DataSetFields, TypedAccessorsWriteAndReadWhatTheValuePathDoes) {
  auto defs = std::make_shared<TKVTAdvFieldDefs>();
  defs->Add(u"SI", aftShortint, 0, false);
  defs->Add(u"SM", aftSmallint, 0, false);
  defs->Add(u"I", aftInteger, 0, false);
  defs->Add(u"L", aftLargeint, 0, false);
  defs->Add(u"B8", aftByte, 0, false);
  defs->Add(u"W", aftWord, 0, false);
  defs->Add(u"CA", aftCardinal, 0, false);
  defs->Add(u"F", aftDouble, 0, false);
  defs->Add(u"E", aftExtended, 0, false);
  defs->Add(u"CU", aftCurrency, 0, false);
  defs->Add(u"BO", aftBoolean, 0, false);
  defs->Add(u"DT", aftDateTime, 0, false);
  defs->Add(u"CH", aftChar, 6, false);
  defs->Add(u"ST", aftString, 6, false);
  struct Case {
    const char16_t* field;
    Variant value;                          // written through SetValue
    std::function<void(dbf::Field&)> typed;  // the same through a typed setter
  };
  const auto integer = [](const char16_t* field, std::int32_t v) {
    return Case{field, Variant::Integer(v), [v](dbf::Field& f) { f.SetAsInteger(v); }};
  };
  const auto large = [](const char16_t* field, std::int64_t v) {
    return Case{field, Variant::Int64(v), [v](dbf::Field& f) { f.SetAsLargeInt(v); }};
  };
  const auto real = [](const char16_t* field, double v) {
    return Case{field, Variant::Double(v), [v](dbf::Field& f) { f.SetAsFloat(v); }};
  };
  const auto text = [](const char16_t* field, std::string v) {
    return Case{field, Variant::String(v), [v](dbf::Field& f) { f.SetAsString(v); }};
  };
  const auto when = [](double v) {
    return Case{u"DT", Variant::Date(v), [v](dbf::Field& f) { f.SetAsDateTime(v); }};
  };
  const auto boolean = [](bool v) {
    return Case{u"BO", Variant::Boolean(v), [v](dbf::Field& f) { f.SetAsBoolean(v); }};
  };
  const std::vector<Case> cases = {
      {u"SI", Variant::ShortInt(-128), nullptr},
      integer(u"SM", -32768),
      {u"B8", Variant::Byte(255), nullptr},
      {u"W", Variant::Word(65535), nullptr},
      integer(u"I", std::numeric_limits<std::int32_t>::min()),
      integer(u"I", std::numeric_limits<std::int32_t>::max()),
      large(u"I", 5),
      large(u"L", std::numeric_limits<std::int64_t>::min()),
      large(u"L", std::numeric_limits<std::int64_t>::max()),
      integer(u"L", -9),
      {u"CA", Variant::LongWord(4000000000u), nullptr},
      real(u"F", 0.1),
      real(u"F", -0.0),
      real(u"F", 1e308),
      real(u"F", std::numeric_limits<double>::infinity()),
      real(u"E", 1e300),
      real(u"I", 2.5),
      real(u"CU", 1.23456),
      boolean(true),
      boolean(false),
      when(kWhen),
      // Below a millisecond: the engine value rounds it.
      when(41395.0 + 0.123456789012),
      when(-693593.0),
      text(u"CH", "abc"),
      text(u"CH", "abcdefgh"),
      text(u"ST", "abcdefgh"),
      text(u"ST", ""),
      text(u"ST", std::string("ab\0cd", 5)),
      text(u"I", "42"),
      text(u"BO", "True"),
  };
  // The buffer form, empty for NULL (an empty text is stored as NULL).
  const auto bytes = [](TKVTDataSet& t, const char16_t* name) {
    dbf::Field& f = t.FieldByName(name);
    std::vector<std::byte> b(static_cast<std::size_t>(f.DataSize()));
    if (!t.GetFieldData(f, b.data())) b.clear();
    return b;
  };
  auto t = table(u"K", defs);
  t->Open();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    dbf::Field& f = t->FieldByName(c.field);
    t->Insert();
    TKVTCursor& cursor = *t->Handle();
    const auto record_size = static_cast<std::size_t>(cursor.FRecordSize);
    const std::vector<std::byte> before(t->ActiveBuffer(), t->ActiveBuffer() + record_size);
    f.SetValue(c.value);
    const std::vector<std::byte> through_value = bytes(*t, c.field);
    const TKVTAdvancedFieldType type =
        cursor.FVisibleFieldDefs.GetDef(f.FieldNo() - 1)->FAdvancedFieldType;
    if (type != aftExtended && type != aftDateTime) {
      // Fields whose form is the engine's bytes: the dataset writes and
      // reads the record as the cursor's own accessors do.
      std::vector<std::byte> by_cursor = before;
      std::vector<std::byte> written(static_cast<std::size_t>(f.DataSize()));
      dbf::variant_to_field_buffer(f.DataType(), f.Size(), c.value, written.data());
      cursor.SetFieldData(f.FieldNo() - 1, written.data(), by_cursor.data());
      EXPECT_EQ(std::vector<std::byte>(t->ActiveBuffer(), t->ActiveBuffer() + record_size),
                by_cursor);
      std::vector<std::byte> read(64);
      if (!cursor.GetFieldData(f.FieldNo() - 1, read.data(), t->ActiveBuffer())) read.clear();
      read.resize(through_value.size());
      EXPECT_EQ(read, through_value);
    }
    if (c.typed) {
      t->Cancel();
      t->Insert();
      c.typed(f);
      EXPECT_EQ(bytes(*t, c.field), through_value);
    }
    expect_typed_reads_as_values(f);  // in the record buffer
    t->Post();
    t->Last();
    expect_typed_reads_as_values(f);  // stored and read again
  }
  // A record of NULLs reads as the zeros.
  t->Insert();
  t->Post();
  t->Last();
  for (std::int32_t i = 0; i < t->FieldCount(); ++i) expect_typed_reads_as_values(t->Fields(i));
}

TEST_P(DataSetFields, ADoubleBeyondTheSingleRangeIsRefusedNotStoredAsInfinity) {
  auto defs = std::make_shared<TKVTAdvFieldDefs>();
  defs->Add(u"S", aftSingle, 0, false);
  auto t = table(u"K", defs);
  t->Open();
  t->Insert();
  for (const double v : {1e39, -1e39, 3.4028235677973366e38})
    EXPECT_THROW(t->FieldByName(u"S").SetAsFloat(v), ERangeError) << v;
  EXPECT_TRUE(t->FieldByName(u"S").IsNull());
  t->Post();
  EXPECT_TRUE(t->FieldByName(u"S").IsNull());
  // Outside Edit and Insert nothing is written.
  try {
    t->FieldByName(u"S").SetAsFloat(1.0);
    ADD_FAILURE();
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrDataSetNotEditingForField);
  }
}

TEST_P(DataSetFields, KeyStateTakesOnlyFieldsOfTheCurrentIndex) {
  test::create_rows(*db_, u"T", test::sample_rows());
  auto t = table(u"T");
  t->index = u"IX_ID";
  t->Open();
  const dbf::DataSetState was = t->SetTempState(dbf::DataSetState::SetKey, nullptr);
  EXPECT_NO_THROW(t->FieldByName(u"ID").SetAsInteger(2));
  try {
    t->FieldByName(u"NAME").SetAsWideString(u"x");
    ADD_FAILURE();
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrFieldNotInCurrentIndex);
    EXPECT_NE(e.message().find(u"Field NAME is not in the current index"), std::u16string::npos);
  }
  t->RestoreState(was);
}

TEST_P(DataSetFields, ACalculatedTextIsCutToItsSizeAndTerminated) {
  test::create_rows(*db_, u"T", test::sample_rows());
  auto t = table(u"T");
  dbf::Field& calc = t->AddCalculatedField(u"CALC", ftString, 4);
  dbf::Field& wide = t->AddCalculatedField(u"WCALC", ftWideString, 3);
  t->OnCalcFields = [&](dbf::DataSet& ds) {
    ds.SetFieldData(calc, reinterpret_cast<const std::byte*>("abcdefgh"));
    const char16_t w[] = u"uvwxyz";
    ds.SetFieldData(wide, reinterpret_cast<const std::byte*>(w));
  };
  t->Open();
  EXPECT_EQ(calc.AsString(), "abcd");
  EXPECT_EQ(wide.AsWideString(), u"uvw");
  std::vector<std::byte> b(static_cast<std::size_t>(calc.DataSize()), std::byte{0x55});
  ASSERT_TRUE(t->GetFieldData(calc, b.data()));
  EXPECT_EQ(b[4], std::byte{0});  // terminated inside the field's 5 bytes
}

// --- BLOB streams ------------------------------------------------------------------------

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

std::string read_all(TKVTBlobStream& s) {
  std::string out(static_cast<std::size_t>(s.GetSize()), '\0');
  s.SetPosition(0);
  if (!out.empty()) {
    EXPECT_EQ(s.Read(out.data(), static_cast<std::int64_t>(out.size())),
              static_cast<std::int64_t>(out.size()));
  }
  return out;
}

TEST_P(DataSetFields, BlobsOfNoneOneAndManyBlocksComeBackThroughTheStream) {
  auto defs = std::make_shared<TKVTAdvFieldDefs>();
  defs->Add(u"ID", aftInteger, 0, false);
  defs->Add(u"B", aftBlob, 0, false)->BlobBlockSize = 1024;
  auto t = table(u"K", defs);
  t->Open();
  const std::vector<std::string> values = {"", pattern(1000), pattern(1024 * 9 + 17)};
  for (std::size_t i = 0; i < values.size(); ++i) {
    t->Insert();
    t->FieldByName(u"ID").SetAsInteger(static_cast<std::int32_t>(i));
    auto w = t->CreateBlobStream(t->FieldByName(u"B"), bmWrite);
    if (!values[i].empty()) {
      EXPECT_EQ(w->Write(values[i].data(), static_cast<std::int64_t>(values[i].size())),
                static_cast<std::int64_t>(values[i].size()));
    }
    w.reset();
    t->Post();
  }
  t->Close();
  t->create = nullptr;
  t->Open();
  for (std::size_t i = 0; i < values.size(); ++i, t->Next()) {
    SCOPED_TRACE(values[i].size());
    auto r = t->CreateBlobStream(t->FieldByName(u"B"), bmRead);
    EXPECT_EQ(read_all(*r), values[i]);
    r->Close();
    TKVTVariant v;
    t->GetFieldValue(v, 1, false, true);
    ASSERT_EQ(v.IsNull(), values[i].empty());
    if (!values[i].empty()) {
      EXPECT_EQ(v.DataSize(), static_cast<std::int32_t>(values[i].size()));
      EXPECT_EQ(std::memcmp(v.PData(), values[i].data(), values[i].size()), 0);
      EXPECT_EQ(v.PData()[values[i].size()], std::byte{0});
      EXPECT_EQ(v.PData()[values[i].size() + 1], std::byte{0});
    }
    const std::vector<std::uint8_t> bytes = t->FieldByName(u"B").AsBytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), values[i]);
  }
}

TEST_P(DataSetFields, AWriteStreamStartsEmptyIsTheOnlyWriterAndMarksTheFieldChanged) {
  test::create_rows(*db_, u"T", test::sample_rows());
  auto t = table(u"T");
  t->index = u"IX_ID";
  t->Open();
  t->Last();  // ID 3 with 5,000 bytes
  dbf::Field& b = t->FieldByName(u"B");
  // Writing needs Edit or Insert.
  EXPECT_EQ(test::code_of([&] { t->CreateBlobStream(b, bmWrite); }), kErrBlobStreamNotEditing);
  dbf::DataSource source;
  std::vector<dbf::Field*> changed;
  source.OnDataChange = [&](dbf::DataSource&, dbf::Field* f) { changed.push_back(f); };
  source.SetDataSet(t.get());
  t->Edit();
  {
    auto w = t->CreateBlobStream(b, bmWrite);
    EXPECT_EQ(w->GetSize(), 0);
    // A second writer on the field is refused by the cursor.
    EXPECT_EQ(test::code_of([&] { t->CreateBlobStream(b, bmReadWrite); }),
              kErrCursorBLOBAlreadyOpened);
    changed.clear();
  }
  EXPECT_EQ(changed, std::vector<dbf::Field*>{&b});
  EXPECT_TRUE(t->Modified());
  t->Post();
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(test::read_rows(*db_, u"T")[2].blob, "");
  // Read-write keeps the content and appends to it.
  t->Edit();
  t->CreateBlobStream(b, bmWrite)->Write("abc", 3);
  t->Post();
  t->Edit();
  {
    auto rw = t->CreateBlobStream(b, bmReadWrite);
    EXPECT_EQ(rw->GetSize(), 3);
    rw->Seek(0, soEnd);
    EXPECT_EQ(rw->Write("de", 2), 2);
  }
  t->Post();
  EXPECT_EQ(test::read_rows(*db_, u"T")[2].blob, "abcde");
}

TEST_P(DataSetFields, AStreamTheCursorReleasedIsClosedAndRefusesFurtherUse) {
  test::create_rows(*db_, u"T", test::sample_rows());
  auto t = table(u"T");
  t->Open();
  dbf::Field& b = t->FieldByName(u"B");
  t->Edit();
  auto w = t->CreateBlobStream(b, bmWrite);
  w->Write("xyz", 3);
  // Another stream's close closes every stream of the field.
  t->CreateBlobStream(b, bmRead)->Close();
  EXPECT_FALSE(w->IsOpen());
  EXPECT_EQ(test::code_of([&] { w->Write("more", 4); }), kErrBlobNoCursor);
  t->Post();
  EXPECT_EQ(b.AsBytes(), (std::vector<std::uint8_t>{'x', 'y', 'z'}));
  // A writer still open when the record is posted is stored with it.
  t->Edit();
  auto kept = t->CreateBlobStream(b, bmWrite);
  kept->Write("kept", 4);
  t->Post();
  EXPECT_FALSE(kept->IsOpen());
  EXPECT_EQ(b.AsBytes(), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
  EXPECT_EQ(test::read_rows(*db_, u"T")[2].blob, "kept");  // ID 3, stored first
  // Closing the dataset releases an open reader; destroying it later is safe.
  auto r = t->CreateBlobStream(b, bmRead);
  t->Close();
  EXPECT_FALSE(r->IsOpen());
  r.reset();
  w.reset();
}

TEST_P(DataSetFields, ReadOnlyDatasetsRefuseWriteStreams) {
  test::create_rows(*db_, u"T", test::sample_rows());
  auto t = table(u"T");
  t->SetReadOnly(true);
  t->Open();
  EXPECT_EQ(test::code_of([&] { t->CreateBlobStream(t->FieldByName(u"B"), bmWrite); }),
            kErrCreateBlobStreamReadOnly);
  EXPECT_EQ(test::code_of([&] { TKVTBlobStream s(t->FieldByName(u"B"), bmReadWrite); }),
            kErrBlobStreamReadOnly);
  EXPECT_NO_THROW(t->CreateBlobStream(t->FieldByName(u"B"), bmRead));
}

TEST_P(DataSetFields, WideMemosAndEngineValuesOfBlobFields) {
  auto defs = std::make_shared<TKVTAdvFieldDefs>();
  defs->Add(u"ID", aftInteger, 0, false);
  defs->Add(u"W", aftWideMemo, 0, false);
  defs->Add(u"M", aftMemo, 0, false);
  auto t = table(u"K", defs);
  t->Open();
  dbf::Field& w = t->FieldByName(u"W");
  dbf::Field& m = t->FieldByName(u"M");
  EXPECT_TRUE(t->IsWideMemoField(w));
  EXPECT_FALSE(t->IsWideMemoField(m));
  t->Insert();
  t->FieldByName(u"ID").SetAsInteger(1);
  t->SetWideMemoField(w, u"gr\u00fc\u00dfe \U0001F600");
  // An engine value: a text up to its first zero character, whole.
  TKVTVariant text;
  text.SetAsString("whole text");
  t->SetFieldValue(text, 2, false);
  t->Post();
  EXPECT_EQ(t->GetWideMemoField(w), u"gr\u00fc\u00dfe \U0001F600");
  EXPECT_EQ(m.AsString(), "whole text");
  t->Edit();
  text.Clear(bftUnknown);
  text.SetAsWideString(u"a wide text, whole");
  t->SetFieldValue(text, 1, false);
  t->Post();
  EXPECT_EQ(t->GetWideMemoField(w), u"a wide text, whole");
  t->Edit();
  t->SetWideMemoField(w, u"gr\u00fc\u00dfe \U0001F600");
  t->Post();
  TKVTVariant v;
  t->GetFieldValue(v, 1, false, true);
  EXPECT_EQ(v.DataSize(), 16);  // 8 UTF-16 units, no terminator counted
  EXPECT_EQ(v.AsWideString(), u"gr\u00fc\u00dfe \U0001F600");
  t->GetFieldValue(v, 1, true, true);  // by table number
  EXPECT_EQ(v.AsWideString(), u"gr\u00fc\u00dfe \U0001F600");
  t->Edit();
  t->SetWideMemoField(w, u"");
  t->Post();
  EXPECT_TRUE(w.IsNull());
  EXPECT_EQ(t->GetWideMemoField(w), u"");
  try {
    t->GetWideMemoField(m);
    ADD_FAILURE();
  } catch (const dbf::EDatabaseError& e) {
    EXPECT_EQ(e.message(), u"Field M is not a wide memo field");
  }
}

TEST_P(DataSetFields, ADamagedBlobSizeEndsInAnEngineErrorWithBoundedMemory) {
  // A plain value, whose stored bytes bound the stated size, and a
  // compressed one, whose block chain states its own sizes.
  auto defs = std::make_shared<TKVTAdvFieldDefs>();
  defs->Add(u"ID", aftInteger, 0, false);
  defs->Add(u"B", aftBlob, 0, false);
  TKVTAdvFieldDef* z = defs->Add(u"Z", aftBlob, 0, false);
  z->BlobCompressionAlgorithm = TCompressionAlgorithm::caZLIB;
  z->BlobCompressionMode = 6;
  auto t = table(u"K", defs);
  t->Open();
  t->Insert();
  t->FieldByName(u"ID").SetAsInteger(1);
  const std::string value = pattern(300);
  const std::vector<std::uint8_t> bytes(value.begin(), value.end());
  for (const std::int32_t field : {1, 2}) {
    SCOPED_TRACE(field);
    dbf::Field& f = t->Fields(field);
    f.SetAsBytes(bytes);
    // The written value lives in an engine block whose address the record
    // buffer's slot holds: [NumBlocks Int32][UncompressedSize Int64][bytes].
    const TKVTFieldDef& def = *t->Handle()->FVisibleFieldDefs.GetDef(field);
    auto* block = static_cast<std::byte*>(blob_block_address(t->ActiveBuffer(), def));
    ASSERT_NE(block, nullptr);
    std::int64_t stated = 0;
    std::memcpy(&stated, block + 4, sizeof stated);
    ASSERT_EQ(stated, 300);
    const std::int64_t peak = EngineMemoryManager().MaxMemAllocated();
    for (const std::int64_t damaged : {std::int64_t{3'000'000'000}, std::int64_t{1} << 40,
                                       std::int64_t{INT64_MAX}, std::int64_t{-5}}) {
      SCOPED_TRACE(damaged);
      std::memcpy(block + 4, &damaged, sizeof damaged);
      TKVTVariant v;
      if (field == 1) {
        EXPECT_THROW(t->GetFieldValue(v, field, false, true), EKVTException);
        EXPECT_THROW((void)f.AsBytes(), EKVTException);
      } else {
        // The compressed chain's own block sizes decide.
        t->GetFieldValue(v, field, false, true);
        EXPECT_EQ(v.DataSize(), 300);
        EXPECT_EQ(f.AsBytes(), bytes);
      }
    }
    EXPECT_LT(EngineMemoryManager().MaxMemAllocated() - peak, std::int64_t{64} << 20);
    stated = 300;
    std::memcpy(block + 4, &stated, sizeof stated);
    EXPECT_EQ(f.AsBytes(), bytes);
  }
}

// A stream that states a size of its own over the bytes it holds.
class StatedSizeStream : public TKVTMemoryStream {
 public:
  std::int64_t stated = 0;
  std::int64_t GetSize() override { return stated; }
};

TEST_F(DataSetFieldsOnDisk, ABlobWhoseStoredSizeIsDamagedOnDiskEndsInAnEngineError) {
  auto defs = std::make_shared<TKVTAdvFieldDefs>();
  defs->Add(u"ID", aftInteger, 0, false);
  defs->Add(u"B", aftBlob, 0, false);
  const std::string value = "<<" + std::string(296, 'v') + ">>";
  {
    auto t = table(u"K", defs);
    t->Open();
    t->Insert();
    t->FieldByName(u"ID").SetAsInteger(1);
    t->FieldByName(u"B").SetAsBytes({value.begin(), value.end()});
    t->Post();
  }
  db_->Close();
  // The stored item: [NumBlocks Int32][UncompressedSize Int64][StoredSize
  // Int64], then the bytes.
  std::vector<char> file = test::file_bytes(dir_.path("d.kvt"));
  const std::string needle = std::string("\x2c\x01\0\0\0\0\0\0", 8) + value.substr(0, 2);
  const auto at = std::search(file.begin(), file.end(), needle.begin(), needle.end());
  ASSERT_NE(at, file.end());
  const auto size_at = static_cast<std::size_t>(at - file.begin()) - 8;  // UncompressedSize
  std::int64_t stated = 0;
  std::memcpy(&stated, file.data() + size_at, sizeof stated);
  ASSERT_EQ(stated, 300);
  const std::int64_t damaged = 3'000'000'000;
  std::memcpy(file.data() + size_at, &damaged, sizeof damaged);
  test::write_file(dir_.path("d.kvt"), std::string(file.begin(), file.end()));
  db_->Open();
  auto t = table(u"K");
  t->Open();
  const std::int64_t peak = EngineMemoryManager().MaxMemAllocated();
  TKVTVariant v;
  EXPECT_THROW(t->GetFieldValue(v, 1, false, true), EKVTException);
  EXPECT_THROW((void)t->FieldByName(u"B").AsBytes(), EKVTException);
  EXPECT_LT(EngineMemoryManager().MaxMemAllocated() - peak, std::int64_t{64} << 20);
  EXPECT_EQ(t->FieldByName(u"ID").AsInteger(), 1);
}

TEST(BlobStreamSizes, AWholeContentIsBelievedOnlyAsFarAsItGoes) {
  StatedSizeStream s;
  const std::string content = pattern((std::size_t{40} << 20) + 3);  // grows twice
  s.Write(content.data(), static_cast<std::int64_t>(content.size()));
  std::int64_t size = 0;
  s.stated = static_cast<std::int64_t>(content.size());
  EngineBuffer whole = ReadWholeStream(s, INT64_MAX, 2, kErrGetBLOBValueRead, size);
  ASSERT_EQ(size, s.stated);
  EXPECT_EQ(std::memcmp(whole.get(), content.data(), content.size()), 0);
  EXPECT_EQ(whole[content.size()], std::byte{0});
  EXPECT_EQ(whole[content.size() + 1], std::byte{0});
  whole.reset();
  // A stated size far beyond the content ends in an engine error after at
  // most the content's bytes (plus one piece) were taken.
  const std::int64_t peak = EngineMemoryManager().MaxMemAllocated();
  s.stated = std::int64_t{3'000'000'000};
  EXPECT_EQ(test::code_of([&] { ReadWholeStream(s, INT64_MAX, 2, kErrGetBLOBValueRead, size); }),
            kErrGetBLOBValueRead);
  EXPECT_LT(EngineMemoryManager().MaxMemAllocated() - peak, std::int64_t{128} << 20);
  s.stated = 0;
  EXPECT_EQ(ReadWholeStream(s, INT64_MAX, 2, kErrGetBLOBValueRead, size), nullptr);
  EXPECT_EQ(size, 0);
}

TEST(BlobStreamSizes, AWholeBlobBufferIsCheckedBeforeItIsAllocated) {
  EXPECT_EQ(WholeStreamBufferSize(0, INT32_MAX, 2), 2);
  EXPECT_EQ(WholeStreamBufferSize(100, INT32_MAX, 2), 102);
  for (const std::int64_t bad : {std::int64_t{-1}, std::int64_t{INT32_MAX} - 1,
                                 std::int64_t{INT64_MAX}, std::int64_t{INT64_MAX} - 1})
    EXPECT_EQ(test::code_of([&] { WholeStreamBufferSize(bad, INT32_MAX, 2); }),
              kErrGetMemFailed)
        << bad;
  // Beyond the largest engine block, whatever the caller allows.
  EXPECT_EQ(test::code_of([&] {
              WholeStreamBufferSize(TKVTMemoryManager::kMaxBlockSize, INT64_MAX, 2);
            }),
            kErrGetMemFailed);
}

// --- visible records, sizes, projection ----------------------------------------------------

TEST_P(DataSetFields, DeletingAndUpdatingVisibleRecordsTouchOnlyWhatTheFilterShows) {
  test::create_rows(*db_, u"T", {{1, u"a", ""}, {2, u"b", ""}, {3, u"c", ""}, {4, u"d", ""}});
  auto t = table(u"T");
  t->index = u"IX_ID";
  t->Open();
  t->Handle()->ActivateFilters(u"ID >= 3", false, false);
  t->First();
  EXPECT_EQ(t->RecordCount(), 2);
  TKVTWideStringList names;
  names.Add(u"NAME");
  TKVTVariant name;
  name.SetAsWideString(u"changed");
  const TKVTVariant* values[] = {&name};
  t->UpdateVisibleRecords(names, values);
  std::vector<test::Row> rows = test::read_rows(*db_, u"T");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].name, u"b");
  EXPECT_EQ(rows[2].name, u"changed");
  EXPECT_EQ(rows[3].name, u"changed");
  t->Handle()->DeactivateFilters();
  t->Handle()->ActivateFilters(u"ID <= 2", false, false);
  t->First();
  t->DeleteVisibleRecords();
  EXPECT_TRUE(t->IsEmpty());
  rows = test::read_rows(*db_, u"T");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 3);
  EXPECT_EQ(rows[1].id, 4);
  // Unknown names and lists of different lengths are refused before
  // anything changes.
  TKVTWideStringList unknown;
  unknown.Add(u"NOPE");
  EXPECT_THROW(t->UpdateVisibleRecords(unknown, values), dbf::EDatabaseError);
  EXPECT_THROW(t->UpdateVisibleRecords(names, {}), dbf::EDatabaseError);
  t->Close();
  EXPECT_EQ(test::code_of([&] { t->DeleteVisibleRecords(); }), kErrDeleteVisibleNotOpen);
  EXPECT_EQ(test::code_of([&] { t->UpdateVisibleRecords(names, values); }),
            kErrUpdateVisibleNotOpen);
  t->SetReadOnly(true);
  t->Open();
  EXPECT_EQ(test::code_of([&] { t->DeleteVisibleRecords(); }), kErrDeleteVisibleReadOnly);
  EXPECT_EQ(test::read_rows(*db_, u"T").size(), 2u);
}

TEST_P(DataSetFields, AProjectionShowsTheListedFieldsUnderTheirAliases) {
  test::create_rows(*db_, u"T", test::sample_rows());
  auto t = table(u"T");
  t->index = u"IX_ID";
  t->Open();
  TKVTWideStringList names, aliases;
  names.Add(u"NAME");
  names.Add(u"ID");
  aliases.Add(u"N");
  aliases.Add(u"");
  t->ApplyProjection(names, aliases);
  EXPECT_TRUE(t->IsProjectionSet());
  ASSERT_EQ(t->FieldCount(), 2);
  EXPECT_EQ(t->Fields(0).FieldName(), u"N");
  EXPECT_EQ(t->Fields(1).FieldName(), u"ID");
  EXPECT_EQ(t->FieldByName(u"N").AsWideString(), u"one");
  t->Next();
  EXPECT_EQ(t->FieldByName(u"ID").AsInteger(), 2);
  // The same list again changes nothing.
  TKVTWideStringList same;
  same.Add(u"N");
  same.Add(u"ID");
  t->ApplyProjection(names, same);
  EXPECT_EQ(t->FieldByName(u"ID").AsInteger(), 2);
  t->Close();
  EXPECT_FALSE(t->IsProjectionSet());
  t->Open();
  EXPECT_EQ(t->FieldCount(), 3);
}

TEST_P(DataSetFields, WithoutACursorEachOperationRaisesTheCodeOfItsSite) {
  test::create_rows(*db_, u"T", test::sample_rows());
  auto t = table(u"T");
  // A field of the dataset that outlives its closing.
  dbf::Field& b = t->AddCalculatedField(u"C", ftInteger);
  t->Open();
  t->Close();
  TKVTVariant v;
  TKVTWideStringList names;
  names.Add(u"ID");
  const std::pair<std::function<void()>, std::int32_t> cases[] = {
      {[&] { t->GetFieldValue(v, 0, false, true); }, kErrGetFieldValueNoCursor},
      {[&] { t->SetFieldValue(v, 0, false); }, kErrSetFieldValueNoCursor},
      {[&] { t->CloseBlob(b); }, kErrBlobNoCursor},
      {[&] { t->IsWideMemoField(b); }, kErrWideMemoNoCursor},
      {[&] { t->ApplyProjection(names, names); }, kErrApplyProjectionNoCursor},
      {[&] { b.SetAsInteger(1); }, kErrDataSetNotEditingForField},
      {[&] { t->GetDiskRecordSize(); }, kErrDiskRecordSizeNotOpen},
  };
  for (const auto& [call, code] : cases) EXPECT_EQ(test::code_of(call), code) << code;
  EXPECT_FALSE(t->GetFieldData(b, nullptr));
}

TEST_P(DataSetFields, TheOptimalPageSizeFollowsTheDiskRecordSize) {
  auto defs = std::make_shared<TKVTAdvFieldDefs>();
  defs->Add(u"ID", aftInteger, 0, false);
  defs->Add(u"C", aftChar, 80, false);
  auto t = table(u"K", defs);
  EXPECT_EQ(test::code_of([&] { t->GetOptimalPageSize(); }), kErrOptimalPageSizeNotOpen);
  EXPECT_EQ(test::code_of([&] { t->GetDiskRecordSize(); }), kErrDiskRecordSizeNotOpen);
  t->Open();
  const std::int32_t r = t->GetDiskRecordSize();
  EXPECT_GT(r, 80);
  EXPECT_EQ(t->GetOptimalPageSize(), 65514 / r * r + 21);
}

TEST(OptimalPageSize, IsTheLargestMultipleOfTheRecordInAPagePlusItsHeader) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {1, 65535},     {100, 65521},   {333, 65289},  {4000, 64021},
      {65514, 65535}, {65515, 65536}, {70000, 70021}};
  for (const auto& [record, page] : cases)
    EXPECT_EQ(TKVTDataSet::OptimalPageSizeFor(record), page) << record;
  EXPECT_EQ(test::code_of([] { TKVTDataSet::OptimalPageSizeFor(0); }),
            kErrOptimalPageSizeRecordSize);
}

#if defined(__SANITIZE_ADDRESS__)
}  // namespace
}  // namespace dataset_fields_test
}  // namespace kvt

// The address sanitizer's allocation hooks: a count of the heap blocks a
// stretch of code takes.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*)(const volatile void*, std::size_t), void (*)(const volatile void*));

namespace kvt {
namespace dataset_fields_test {
namespace {

thread_local std::int64_t heap_blocks = 0;

std::int64_t heap_blocks_taken(const std::function<void()>& Code) {
  static const int installed = __sanitizer_install_malloc_and_free_hooks(
      [](const volatile void*, std::size_t) { ++heap_blocks; }, [](const volatile void*) {});
  EXPECT_NE(installed, 0);
  const std::int64_t before = heap_blocks;
  Code();
  return heap_blocks - before;
}

TEST_P(DataSetFields, ReadingFixedWidthFieldsTakesNoHeapBlocks) {
  auto defs = std::make_shared<TKVTAdvFieldDefs>();
  defs->Add(u"I", aftInteger, 0, false);
  defs->Add(u"F", aftDouble, 0, false);
  defs->Add(u"S", aftSingle, 0, false);
  defs->Add(u"DT", aftDateTime, 0, false);
  auto t = table(u"K", defs);
  t->Open();
  t->Append();
  t->Fields(0).SetAsInteger(7);
  t->Fields(1).SetAsFloat(0.5);
  t->Fields(2).SetAsFloat(0.25);
  t->Fields(3).SetAsDateTime(kWhen);
  t->Post();
  double sum = 0;
  EXPECT_EQ(heap_blocks_taken([&] {
              sum += t->Fields(0).AsInteger() + t->Fields(1).AsFloat() + t->Fields(2).AsFloat() +
                     t->Fields(3).AsDateTime();
            }),
            0);
  EXPECT_NEAR(sum, 7.75 + kWhen, 1e-9);
}
#endif

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, DataSetFields, ::testing::Values(Kind::Disk, Kind::Memory),
                         [](const auto& info) {
                           return info.param == Kind::Disk ? "Disk" : "Memory";
                         });

}  // namespace
}  // namespace dataset_fields_test
}  // namespace kvt

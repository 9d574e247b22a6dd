// The SQL export of tables through local cursors of a disk database (and
// one in-memory table): the statements byte for byte for the layouts a
// replay depends on, the literal forms of values (locale-free numbers,
// TODATE, TOBLOB, quotes doubled also in comments), the foreign keys held
// back, the rows a filtered or ranged cursor shows, and a script of random
// rows that our lexer splits into one command per statement, each value
// reading back as the value stored.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/format_settings.h"
#include "engine/schema/table_managers.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/table_sql_export.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace table_sql_export_test {
namespace {

// Every field type a table can hold, with a value drawn for a random row.
struct Column {
  const char16_t* name;
  TKVTAdvancedFieldType type;
  std::int32_t size;
};

class SQLExportTest : public ::testing::Test {
 protected:
  SQLExportTest() {
    folder_.session()->CreateDatabase();
    s_ = folder_.connected_session();
  }

  // Makes a table through a throwaway cursor of the session. The comment is set on the cursor
  // before CreateTable so that it is stored with the table and comes back as the COMMENT clause.
  void create(std::u16string_view name, const TKVTFieldDefs& f, const TKVTIndexDefs& ix,
              const TKVTConstraintDefs& cons, std::u16string_view comment = {}) {
    auto c = s_->CreateCursor(name, false);
    c->FComment.assign(comment);
    c->CreateTable(f, ix, cons);
  }
  // The cursor is kept in open_ until the fixture is destroyed, so the returned reference stays
  // valid for the whole test. The vector holds unique_ptrs, so growing it never moves a cursor.
  TKVTLocalCursor& open(std::u16string_view name, std::u16string_view index = {}) {
    open_.push_back(cursors_.open(*s_, name, index));
    return *open_.back();
  }
  // T: A integer, B string (20), primary index PK on A.
  void create_t() {
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    test::add_field(f, u"A", aftInteger);
    test::add_field(f, u"B", aftString, 20);
    TKVTIndexDef* pk = test::add_index(ix, u"PK", u"A");
    // Flags are set as 255 throughout these tests. The key constraint added next is what the
    // export writes as the PRIMARY KEY line.
    pk->FPrimary = pk->FUnique = 255;
    AddKeyConstraintForIndexDef(*pk, cons);
    create(u"T", f, ix, cons);
  }
  // ASSERT_EQ inside a void helper returns only from the helper, so a failed post records a
  // failure but the test body keeps running.
  static void post(TKVTLocalCursor& c) {
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0) << utf16_to_utf8(c.FErrorMessage);
  }
  // Must run between InternalInitRecord and post. InternalCloseBLOB hands the written, modified
  // stream back to the record before posting. Callers skip empty bytes, which leaves the field
  // NULL.
  static void set_blob(TKVTLocalCursor& c, std::int32_t field, std::string_view bytes) {
    TKVTStream* w = c.InternalCreateBlobStream(true, field, bomWrite);
    w->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    w->SetModified(true);
    c.InternalCloseBLOB(field);
  }
  // Only the fifth flag, for the INSERT statements, is on. The sixth decides whether BLOB columns
  // are written; when off, the statements name the remaining columns instead.
  static std::u16string data_of(TKVTLocalCursor& c, bool blobs = true) {
    return c.ExportTableToSQL(false, false, false, false, true, blobs, false, false);
  }

  // Declared first, so it is destroyed last. Members go in reverse order: open_, cursors_ and s_
  // are gone before the database folder.
  test::DiskDatabaseFolder folder_{"sql_export", "export.db"};
  std::unique_ptr<TKVTLocalSession> s_;
  test::CursorBuffers cursors_;
  std::vector<std::unique_ptr<TKVTLocalCursor>> open_;
};

TEST_F(SQLExportTest, TableStatementsAndRecordByteForByte) {
  create_t();
  TKVTLocalCursor& c = open(u"T");
  // A fresh record leaves B unset, which is why the expected INSERT carries NULL for it.
  c.InternalInitRecord(c.FCurrentRecordBuffer, true);
  test::set_int64(c, 0, 1);
  post(c);
  const std::u16string create =
      u"CREATE TABLE T (\r\n\tA INTEGER,\r\n\tB STRING (20),\r\nPRIMARY KEY PK (A)\r\n);\r\n";
  const std::u16string insert = u"INSERT INTO T VALUES (\r\n\t1,\r\n\tNULL\r\n);\r\n";
  const struct {
    const char* what;
    std::u16string got, want;
  } cases[] = {
      {"structure", c.ExportTableToSQL(true, false, true, true, false, true, false, true), create},
      {"data", data_of(c), insert},
      {"everything, drop first",
       c.ExportTableToSQL(true, true, true, true, true, true, false, true),
       u"DROP TABLE T CASCADE;\r\n\r\n" + create + insert},
      {"brackets",
       c.ExportTableToSQL(true, true, false, false, true, true, true, true),
       u"DROP TABLE [T] CASCADE;\r\n\r\nCREATE TABLE [T] (\r\n\t[A] INTEGER,\r\n\t[B] STRING "
       u"(20),\r\nPRIMARY KEY [PK] ([A])\r\n);\r\nINSERT INTO [T] VALUES (\r\n\t1,\r\n\tNULL\r\n);"
       u"\r\n"},
      {"nothing", c.ExportTableToSQL(false, true, false, true, false, true, false, true), u""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Both sides go through UTF-8 so that a failure prints readable text.
    EXPECT_EQ(utf16_to_utf8(k.got), utf16_to_utf8(k.want));
  }
}

// Autoincrement and BLOB clauses, defaults and limits of every literal kind
// (a comma as the process's decimal separator must not leak into them),
// CHECK before a later NOT NULL, a comment with an apostrophe, a unique
// two-column index with its drop statement.
TEST_F(SQLExportTest, FieldClausesLiteralsCommentAndIndexes) {
  TKVTFieldDefs f;
  TKVTIndexDefs ix;
  TKVTConstraintDefs cons;
  // A negative increment and a cycled range. All five settings are expected inside a single
  // AUTOINC clause.
  TKVTFieldDef* id = test::add_field(f, u"ID", aftAutoIncInteger);
  id->FAutoincInitialValue = 100;
  id->FAutoincIncrement = -2;
  id->FAutoincMinValue = -50;
  id->FAutoincMaxValue = 1000;
  id->FAutoincCycled = 1;
  // The default of 1.5 must be written with a period, even though the comma separator is active
  // during the export.
  test::add_field(f, u"Temp", aftDouble)->FDefaultValue.SetAsDouble(1.5);
  test::add_field(f, u"Name", aftString, 10)->FDefaultValue.SetAsWideString(u"it's");
  const std::int32_t day = encode_kvt_date(2020, 3, 5);
  test::add_field(f, u"Day", aftDate)->FDefaultValue.SetAsKVTDate(day);
  TKVTFieldDef* pic = test::add_field(f, u"Pic", aftBlob);
  pic->FBLOBBlockSize = 4096;
  pic->FBLOBCompressionAlgorithm = acaZLIB;
  pic->FBLOBCompressionMode = 6;
  // The check's bounds appear on the Temp line as MINVALUE and MAXVALUE, ahead of the NOT NULL
  // that is added after it.
  TKVTConstraintDefCheck* ck = cons.AddCheck();
  ck->SetName(u"CK_Temp");
  ck->FColumnName = u"TEMP";  // names compare upper-cased
  ck->FMinValue.SetAsDouble(-40.5);
  ck->FMaxValue.SetAsDouble(60);
  cons.AddNotNull()->FColumnName = u"Temp";
  TKVTIndexDef* u = test::add_index(ix, u"IX", u"Name");
  u->FUnique = 255;
  // Widening to two columns keeps the Name column from add_index at position 0. Only column 1 is
  // named here.
  u->SetColumnCount(2);
  u->GetIndexColumn(0).FDescending = 255;
  u->GetIndexColumn(0).FCaseInsensitive = 255;
  u->GetIndexColumn(1).SetFieldName(u"Day");
  create(u"F", f, ix, cons, u"pilot's log");
  TKVTLocalCursor& c = open(u"F");

  // The comma separator is in force only for the one export call and is restored straight after
  // it, before the comparison.
  const FormatSettings saved = engine_format_settings();
  FormatSettings comma = saved;
  comma.DecimalSeparator = u',';
  set_engine_format_settings(comma);
  const std::u16string got = c.ExportTableToSQL(true, false, true, true, false, true, false, true);
  set_engine_format_settings(saved);
  EXPECT_EQ(utf16_to_utf8(got),
            "CREATE TABLE F (\r\n"
            "\tID  AUTOINC (AUTOINCINTEGER INITIALVALUE 100 INCREMENT -2 MINVALUE -50 MAXVALUE "
            "1000 CYCLED),\r\n"
            "\tTemp FLOAT DEFAULT 1.5 MINVALUE -40.5 MAXVALUE 60 NOT NULL,\r\n"
            "\tName STRING (10) DEFAULT 'it''s',\r\n"
            "\tDay DATE DEFAULT TODATE('3/5/2020 0:0:0:0','M/D/YYYY H24:N:S:Z'),\r\n"
            "\tPic BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6\r\n"
            ") COMMENT 'pilot''s log';\r\n"
            "DROP INDEX IF EXISTS F.IX;\r\n"
            "CREATE UNIQUE INDEX IX ON F (\r\n\tName DESC NOCASE,\r\n\tDay\r\n);\r\n");
}

TEST_F(SQLExportTest, LiteralFormsReadBackAndIgnoreTheDecimalSeparator) {
  const FormatSettings saved = engine_format_settings();
  FormatSettings comma = saved;
  comma.DecimalSeparator = u',';
  set_engine_format_settings(comma);
  const std::int32_t day = encode_kvt_date(2020, 3, 5);
  const std::uint8_t bytes[] = {1, 2, 3};
  // A single holding 0.1 must print as 0.1, the shortest digits for single precision, not the
  // longer digits of the value widened to double.
  const float tenth = 0.1f;
  // Each case fills a fresh variant and compares SQLLiteralText of it with the expected literal.
  // The comma separator stays set for the whole loop.
  const struct {
    const char* what;
    std::function<void(TKVTVariant&)> set;
    const char16_t* want;
  } cases[] = {
      {"double", [&](TKVTVariant& v) { v.SetAsDouble(1.5); }, u"1.5"},
      {"double, shortest exact digits", [&](TKVTVariant& v) { v.SetAsDouble(0.1); }, u"0.1"},
      {"double, exponent", [&](TKVTVariant& v) { v.SetAsDouble(-2.5e-300); }, u"-2.5e-300"},
      {"single", [&](TKVTVariant& v) { v.SetData(&tenth, 4, bftSingle, true, false); }, u"0.1"},
      {"currency", [&](TKVTVariant& v) { v.SetAsCurrency(12.3456); }, u"12.3456"},
      {"smallest Int64", [&](TKVTVariant& v) { v.SetAsInt64(INT64_MIN); }, u"-9223372036854775808"},
      {"string", [&](TKVTVariant& v) { v.SetAsWideString(u"O'Brien"); }, u"'O''Brien'"},
      {"timestamp", [&](TKVTVariant& v) { v.SetAsKVTDateTime({day, ((10 * 60 + 7) * 60) * 1000 + 250}); },
       u"TODATE('3/5/2020 10:7:0:250','M/D/YYYY H24:N:S:Z')"},
      {"time", [&](TKVTVariant& v) { v.SetAsKVTTime(59 * 1000); },
       u"TODATE('12/30/1899 0:0:59:0','M/D/YYYY H24:N:S:Z')"},
      {"Boolean", [&](TKVTVariant& v) { v.SetAsBoolean(true); }, u"TRUE"},
      {"bytes", [&](TKVTVariant& v) { v.SetData(bytes, 3, bftBytes, true, false); }, u"TOBLOB ('AQID',MIME64)"},
      {"NULL", [&](TKVTVariant& v) { v.SetNull(bftDouble); }, u"NULL"},
  };
  // Dates and times are written with TODATE and a fixed mask, with no zero padding. For example,
  // ((10·60+7)·60)·1000+250 = 36 420 250 ms comes out as 10:7:0:250. A time alone, such as 59 000
  // ms, is put on the fixed base date shown in its expected text.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TKVTVariant v;
    k.set(v);
    EXPECT_EQ(utf16_to_utf8(SQLLiteralText(v)), utf16_to_utf8(k.want));
  }
  set_engine_format_settings(saved);
}

TEST_F(SQLExportTest, BLOBFieldsLeftOutOrWrittenAsBase64) {
  TKVTFieldDefs f;
  TKVTIndexDefs ix;
  TKVTConstraintDefs cons;
  test::add_field(f, u"Pic", aftBlob);
  test::add_field(f, u"X", aftInteger);
  test::add_field(f, u"Y", aftString, 5);
  create(u"B", f, ix, cons);
  TKVTLocalCursor& c = open(u"B");
  // First row carries BLOB bytes, second leaves Pic NULL because the empty string skips set_blob;
  // both rows share X = 7 and Y = 'a'.
  for (const char* blob : {"ABC", ""}) {
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    if (*blob != 0) set_blob(c, 0, blob);
    test::set_int64(c, 1, 7);
    TKVTVariant y;
    y.SetAsWideString(u"a");
    c.SetFieldValue(y, 2, false);
    post(c);
  }
  // With BLOBs left out, every INSERT gets a column list (X, Y). With them in, there is no list,
  // and Pic becomes TOBLOB with Base64 text, or NULL.
  EXPECT_EQ(utf16_to_utf8(data_of(c, false)),
            "INSERT INTO B (X, Y) VALUES (\r\n\t7,\r\n\t'a'\r\n);\r\n"
            "INSERT INTO B (X, Y) VALUES (\r\n\t7,\r\n\t'a'\r\n);\r\n");
  EXPECT_EQ(utf16_to_utf8(data_of(c, true)),
            "INSERT INTO B VALUES (\r\n\tTOBLOB ('QUJD',MIME64),\r\n\t7,\r\n\t'a'\r\n);\r\n"
            "INSERT INTO B VALUES (\r\n\tNULL,\r\n\t7,\r\n\t'a'\r\n);\r\n");
  // No BLOB stream opened for the export is left open on the cursor afterwards.
  EXPECT_TRUE(c.FBLOBStreams.empty());
}

// Tables made with real foreign keys: the child's keys are held back as
// ALTER TABLE statements after every other statement, the parent (which
// holds the keys' actions) writes none, and the cursor keeps naming its
// own table. The database script puts them after its final CR LF, once
// every table is written.
TEST_F(SQLExportTest, ForeignKeysAreHeldBackAsAlterTable) {
  TKVTFieldDefs pf, cf;
  TKVTIndexDefs pix, cix;
  TKVTConstraintDefs pcons, ccons;
  test::add_field(pf, u"ID", aftInteger);
  test::add_field(pf, u"ID2", aftInteger);
  // A two-column primary key on P, matching the two columns each foreign key lists.
  TKVTIndexDef* pk = test::add_index(pix, u"PK_P", u"ID");
  pk->SetColumnCount(2);
  pk->GetIndexColumn(1).SetFieldName(u"ID2");
  pk->FPrimary = pk->FUnique = 255;
  AddKeyConstraintForIndexDef(*pk, pcons);
  create(u"P", pf, pix, pcons);
  test::add_field(cf, u"ID", aftInteger);
  test::add_field(cf, u"PID", aftInteger);
  test::add_field(cf, u"QID", aftInteger);
  // Each key mixes match type, delete action and update action. A default match or action adds no
  // clause to its statement. FK_A therefore has no ON DELETE, and FK_C has neither MATCH nor ON
  // UPDATE.
  const struct {
    const char16_t* name;
    TKVTConstraintForeignKeyMatchType match;
    TKVTConstraintForeignKeyAction del, upd;
  } fks[] = {{u"FK_A", cfkmtFull, cfkaDefault, cfkaCascade},
             {u"FK_B", cfkmtPartial, cfkaSetNull, cfkaSetDefault},
             {u"FK_C", cfkmtDefault, cfkaNoAction, cfkaDefault}};
  for (const auto& k : fks) {
    TKVTConstraintDefForeignKey* fk = ccons.AddFK();
    fk->SetName(k.name);
    fk->FReferencedTableName = u"P";
    fk->FMatchType = k.match;
    fk->FDeleteAction = k.del;
    fk->FUpdateAction = k.upd;
    fk->Columns = {{u"PID", 0}, {u"QID", 0}};
  }
  create(u"C", cf, cix, ccons);
  TKVTLocalCursor& c = open(u"C");
  TKVTLocalCursor& p = open(u"P");
  const std::u16string create_c =
      u"CREATE TABLE C (\r\n\tID INTEGER,\r\n\tPID INTEGER,\r\n\tQID INTEGER\r\n);\r\n";
  // The last ALTER statement carries no trailing CR LF.
  const std::u16string keys =
      u"ALTER TABLE C ADD FOREIGN KEY FK_A (PID, QID) REFERENCES P MATCH FULL  "
      u"ON UPDATE CASCADE;\r\n"
      u"ALTER TABLE C ADD FOREIGN KEY FK_B (PID, QID) REFERENCES P MATCH "
      u"PARTIAL ON DELETE SET NULL ON UPDATE SET DEFAULT;\r\n"
      u"ALTER TABLE C ADD FOREIGN KEY FK_C (PID, QID) REFERENCES P ON DELETE "
      u"NO ACTION;";
  // With the eighth flag on, the key statements follow the CREATE statement. With it off, as in
  // the second call, only the CREATE is written.
  EXPECT_EQ(utf16_to_utf8(c.ExportTableToSQL(true, false, true, false, true, true, false, true)),
            utf16_to_utf8(create_c + keys));
  EXPECT_EQ(c.FTableName, u"C");
  EXPECT_EQ(utf16_to_utf8(c.ExportTableToSQL(true, false, true, false, true, true, false, false)),
            utf16_to_utf8(create_c));
  const std::u16string create_p =
      u"CREATE TABLE P (\r\n\tID INTEGER,\r\n\tID2 INTEGER,\r\nPRIMARY KEY PK_P (ID, ID2)"
      u"\r\n);\r\n";
  // P is the referenced table but writes no ALTER statement, even with the eighth flag on.
  EXPECT_EQ(utf16_to_utf8(p.ExportTableToSQL(true, false, true, false, true, true, false, true)),
            utf16_to_utf8(create_p));

  // The expected database script is built by exporting each table in the session's list order with
  // the eighth flag off, so no key statements appear in the per-table text.
  TKVTWideStringList names;
  s_->GetTablesList(names);
  std::u16string tables;
  for (std::int32_t i = 0; i < names.Count(); ++i) {
    // Only C and P exist, so any name other than C selects the parent's cursor.
    TKVTLocalCursor& t = names.GetStrings(i) == u"C" ? c : p;
    tables += t.ExportTableToSQL(true, true, true, false, true, true, false, false);
  }
  EXPECT_NE(tables.find(create_p), std::u16string::npos);
  // The whole script is the tables' text, then one CR LF, then the key statements gathered from
  // every table.
  EXPECT_EQ(utf16_to_utf8(s_->ExportDatabaseToSQL(true, true, true, false, true, true, false,
                                                   true, true, true)),
            utf16_to_utf8(tables + u"\r\n" + keys));
}

// A filtered and a ranged cursor export only the rows they show, and keep
// their position and current record afterwards.
TEST_F(SQLExportTest, FilteredAndRangedCursorsExportTheirVisibleRows) {
  TKVTFieldDefs f;
  TKVTIndexDefs ix;
  TKVTConstraintDefs cons;
  test::add_field(f, u"N", aftInteger);
  test::add_index(ix, u"IX_N", u"N");
  create(u"R", f, ix, cons);
  TKVTLocalCursor& c = open(u"R", u"IX_N");
  // Rows are inserted from 10 down to 1. The cursor runs on IX_N, so every export below lists them
  // in ascending N.
  for (int n = 10; n >= 1; --n) {
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    test::set_int64(c, 0, n);
    post(c);
  }
  auto inserts = [](std::initializer_list<int> ns) {
    std::string s;
    for (int n : ns) s += "INSERT INTO R VALUES (\r\n\t" + std::to_string(n) + "\r\n);\r\n";
    return s;
  };
  // Under the filter N > 7, two steps from InternalFirst leave the cursor on the row with N = 9.
  // The export must show 8, 9 and 10 and then restore both the record ID and the record buffer.
  c.ActivateFilters(u"N > 7", false, false);
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  const TKVTRecordID at = c.CurrentRecordID;
  EXPECT_EQ(utf16_to_utf8(data_of(c)), inserts({8, 9, 10}));
  EXPECT_EQ(c.CurrentRecordID, at);
  EXPECT_EQ(test::get_int64(c, 0), 9);
  c.DeactivateFilters();

  // Both key buffers are sized as a record buffer and cleared first. SetFieldValue with true
  // writes N into the given key buffer rather than the record.
  std::vector<std::byte> start(static_cast<std::size_t>(c.FRecordBufferSize)),
      end(static_cast<std::size_t>(c.FRecordBufferSize));
  c.InternalInitKeyBuffer(start.data());
  c.InternalInitKeyBuffer(end.data());
  TKVTVariant v;
  v.SetAsInteger(2);
  c.SetFieldValue(v, 0, true, start.data());
  v.SetAsInteger(4);
  c.SetFieldValue(v, 0, true, end.data());
  // From the expected 2, 3, 4 the range includes both ends. ResetRange then brings back all ten
  // rows.
  c.ApplyRange(start.data(), end.data(), 1, 1, false, false);
  EXPECT_EQ(utf16_to_utf8(data_of(c)), inserts({2, 3, 4}));
  c.ResetRange();
  EXPECT_EQ(utf16_to_utf8(data_of(c)), inserts({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The database script: every table's statements in the order of the
// tables list, written through cursors of the session's own (shared, read
// only: a cursor of the test keeps its filter and its table open), then
// CR LF and the foreign-key statements; stored functions (none) add
// nothing. An empty database gives the empty text.
TEST_F(SQLExportTest, DatabaseScriptJoinsTheTablesInListOrder) {
  // A database with no tables gives the empty text.
  EXPECT_EQ(s_->ExportDatabaseToSQL(true, true, true, true, true, true, false, true, true, true),
            u"");
  create_t();
  TKVTFieldDefs f;
  test::add_field(f, u"N", aftLargeint);
  create(u"U", f, TKVTIndexDefs{}, TKVTConstraintDefs{});
  TKVTLocalCursor& t = open(u"T");
  for (int a : {1, 2}) {
    t.InternalInitRecord(t.FCurrentRecordBuffer, true);
    test::set_int64(t, 0, a);
    post(t);
  }
  // This filter belongs to the test's own cursor. The per-table export below, and the database
  // script, both still contain the row with A = 1, as the find check confirms.
  t.ActivateFilters(u"A = 2", false, false);
  TKVTWideStringList names;
  s_->GetTablesList(names);
  ASSERT_EQ(names.Count(), 2);
  std::u16string want;
  for (std::int32_t i = 0; i < names.Count(); ++i) {
    // A fresh cursor per table, with bracketed names and without key statements, gives the
    // expected text for each table.
    auto c = cursors_.open(*s_, names.GetStrings(i));
    want += c->ExportTableToSQL(true, true, true, true, true, true, true, false);
  }
  EXPECT_NE(want.find(u"INSERT INTO [T] VALUES (\r\n\t1,"), std::u16string::npos);
  // With the eighth and ninth flags on, the script ends in one more CR LF even though no table has
  // a foreign key. With both off, it is the tables' text alone.
  EXPECT_EQ(utf16_to_utf8(s_->ExportDatabaseToSQL(true, true, true, true, true, true, true, true,
                                                   true, false)),
            utf16_to_utf8(want + u"\r\n"));
  EXPECT_EQ(utf16_to_utf8(s_->ExportDatabaseToSQL(true, true, true, true, true, true, true, false,
                                                   false, false)),
            utf16_to_utf8(want));
}

TEST(SQLExportMemoryTable, StatementNameCarriesMemory) {
  auto s = test::memory_session("ExportMemW1");
  test::CursorBuffers buffers;
  {
    auto c = test::local_cursor(*s, u"T");
    c->FInMemory = true;
    TKVTFieldDefs f;
    test::add_field(f, u"A", aftInteger);
    c->CreateTable(f, TKVTIndexDefs{}, TKVTConstraintDefs{});
  }
  auto c = test::local_cursor(*s, u"T");
  c->FInMemory = true;
  buffers.open(*c);
  c->InternalInitRecord(c->FCurrentRecordBuffer, true);
  test::set_int64(*c, 0, 5);
  c->InternalPost(true);
  ASSERT_EQ(c->FErrorCode, 0);
  // MEMORY goes between the statement keyword and the table name, in both CREATE and INSERT.
  EXPECT_EQ(utf16_to_utf8(c->ExportTableToSQL(true, false, false, false, true, true, false, true)),
            "CREATE TABLE MEMORY T (\r\n\tA INTEGER\r\n);\r\n"
            "INSERT INTO MEMORY T VALUES (\r\n\t5\r\n);\r\n");
  // Without the data flag, only the CREATE is written. With brackets on, MEMORY stays outside the
  // bracketed name.
  EXPECT_EQ(utf16_to_utf8(c->ExportTableToSQL(true, false, false, false, false, true, true, true)),
            "CREATE TABLE MEMORY [T] (\r\n\t[A] INTEGER\r\n);\r\n");
}

// --- round trip of random rows through the lexer --------------------------------------

const Column kColumns[] = {
    {u"CH", aftChar, 12},        {u"ST", aftString, 40},     {u"WC", aftWideChar, 12},
    {u"WS", aftWideString, 40},  {u"I8", aftShortint, 0},    {u"I16", aftSmallint, 0},
    {u"I32", aftInteger, 0},     {u"I64", aftLargeint, 0},   {u"U8", aftByte, 0},
    {u"U16", aftWord, 0},        {u"U32", aftCardinal, 0},   {u"SG", aftSingle, 0},
    {u"DB", aftDouble, 0},       {u"EX", aftExtended, 0},    {u"BO", aftBoolean, 0},
    {u"CU", aftCurrency, 0},     {u"DA", aftDate, 0},        {u"TI", aftTime, 0},
    {u"DT", aftDateTime, 0},     {u"TS", aftTimeStamp, 0},   {u"BY", aftBytes, 4},
    {u"VB", aftVarBytes, 6},     {u"BL", aftBlob, 0},        {u"ME", aftMemo, 0},
    {u"WM", aftWideMemo, 0},
};

// A random value of the column's type (NULL now and then); texts carry
// apostrophes, CR LF, and for the UTF-16 types characters outside the code
// page.
void random_value(std::mt19937_64& rng, const Column& col, TKVTVariant& v, std::string& blob) {
  // A draw of 0 out of ten gives NULL. blob is cleared first so that a NULL BLOB column returns no
  // bytes and the caller leaves the field unset.
  std::uniform_int_distribution<int> pick(0, 9);
  blob.clear();
  if (pick(rng) == 0) {
    v.SetNull(bftUnknown);
    return;
  }
  // Each part is one or two UTF-16 units, so up to max/2 parts can exceed max and are cut back. A
  // cut that leaves a lone high surrogate at the end drops it, so the text stays valid UTF-16.
  auto text = [&](bool wide, int max) {
    static const char16_t* parts[] = {u"a", u"'", u"\r\n", u"Z", u" ", u"''", u"é", u"%d"};
    static const char16_t* wide_parts[] = {u"\u0416", u"\u4e2d", u"\U0001F600", u"\u0159"};
    std::u16string s;
    const int n = std::uniform_int_distribution<int>(0, max / 2)(rng);
    for (int i = 0; i < n; ++i) {
      // For the wide types, three draws in ten take a character outside the code page, one of them
      // a surrogate pair.
      s += (wide && pick(rng) < 3) ? wide_parts[pick(rng) % 4] : parts[pick(rng) % 8];
    }
    if (static_cast<int>(s.size()) > max) s.resize(static_cast<std::size_t>(max));
    if (!s.empty() && (s.back() & 0xFC00) == 0xD800) s.pop_back();
    return s;
  };
  std::uniform_int_distribution<std::int64_t> i64;
  switch (col.type) {
    case aftChar:
    // Text is capped at one unit less than the column size: up to 39 units for ST.
    case aftString: v.SetAsWideString(text(false, col.size - 1)); break;
    case aftWideChar:
    case aftWideString: v.SetAsWideString(text(true, col.size - 1)); break;
    case aftShortint: v.SetAsShortint(static_cast<std::int8_t>(i64(rng))); break;
    case aftSmallint: v.SetAsSmallint(static_cast<std::int16_t>(i64(rng))); break;
    case aftInteger: v.SetAsInteger(static_cast<std::int32_t>(i64(rng))); break;
    // Setting the low bit makes the value odd, and INT64_MIN is even.
    case aftLargeint: v.SetAsInt64(i64(rng) | 1); break;  // never INT64_MIN
    case aftByte: v.SetAsByte(static_cast<std::uint8_t>(i64(rng))); break;
    case aftWord: v.SetAsWord(static_cast<std::uint16_t>(i64(rng))); break;
    case aftCardinal: v.SetAsCardinal(static_cast<std::uint32_t>(i64(rng))); break;
    case aftSingle:
      v.SetAsSingle(static_cast<float>(std::uniform_real_distribution<double>(-1e6, 1e6)(rng)));
      break;
    // Dividing by 7 gives values with long fractional digit strings for the round trip to
    // reproduce.
    case aftDouble: v.SetAsDouble(std::uniform_real_distribution<double>(-1e9, 1e9)(rng) / 7); break;
    case aftExtended:
      v.SetAsExtended(std::uniform_real_distribution<double>(-1e3, 1e3)(rng) / 3);
      break;
    case aftBoolean: v.SetAsBoolean(pick(rng) < 5); break;
    case aftCurrency:
      // The remainder lies strictly between -10^8 and 10^8, so the value has at most four
      // decimals. For example, 123456789 gives 23456789, then 2345.6789.
      v.SetAsCurrency(static_cast<double>(i64(rng) % 100000000) / 10000);
      break;
    case aftDate:
      // i64 % 200 can be negative, from -199 to 199. The year therefore lies from 1802 to 2200,
      // and day 28 exists in each of months 1 to 10.
      v.SetAsKVTDate(encode_kvt_date(static_cast<std::int32_t>(1900 + i64(rng) % 200 + 100) % 9000 + 1,
                                     1 + static_cast<std::uint32_t>(pick(rng)), 28));
      break;
    // Casting to unsigned before % keeps negative draws inside one day's milliseconds.
    case aftTime: v.SetAsKVTTime(static_cast<std::int32_t>(std::uint64_t(i64(rng)) % kMSecsPerDay)); break;
    case aftDateTime:
    case aftTimeStamp:
      v.SetAsKVTDateTime({encode_kvt_date(2000 + pick(rng), 2, 1 + static_cast<std::uint32_t>(pick(rng))),
                          static_cast<std::int32_t>(std::uint64_t(i64(rng)) % kMSecsPerDay)});
      break;
    case aftBytes:
    case aftVarBytes: {
      // Exactly col.size random bytes, for both the fixed and the variable byte type.
      std::string b(static_cast<std::size_t>(col.size), '\0');
      for (char& ch : b) ch = static_cast<char>(i64(rng));
      v.SetData(b.data(), col.size, col.type == aftBytes ? bftBytes : bftVarBytes, true, false);
      break;
    }
    // Memo bytes are drawn from five characters, including an apostrophe and CR LF. The variant
    // stays NULL, and the caller writes blob through a stream instead.
    default: {  // BLOB and memo: bytes through a stream
      const int n = std::uniform_int_distribution<int>(1, 300)(rng);
      for (int i = 0; i < n; ++i) {
        blob.push_back(col.type == aftBlob ? static_cast<char>(i64(rng)) : "ab'\r\n"[pick(rng) % 5]);
      }
      // A wide memo keeps an even byte count so that it holds whole UTF-16 units.
      if (col.type == aftWideMemo && blob.size() % 2 != 0) blob.pop_back();
      v.SetNull(bftUnknown);
    }
  }
}

TEST_F(SQLExportTest, ScriptOfRandomRowsSplitsAndReadsBackUnderTheLexer) {
  TKVTFieldDefs f;
  // Fields follow kColumns, so index i names the same column in the table, in random_value and in
  // the checks.
  for (const Column& col : kColumns) test::add_field(f, col.name, col.type, col.size);
  create(u"X", f, TKVTIndexDefs{}, TKVTConstraintDefs{});
  TKVTLocalCursor& c = open(u"X");
  // A fixed seed gives the same rows on every run.
  std::mt19937_64 rng(20240531);
  constexpr int kRows = 40;
  const std::int32_t n = static_cast<std::int32_t>(std::size(kColumns));
  for (int r = 0; r < kRows; ++r) {
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    std::string blob;
    for (std::int32_t i = 0; i < n; ++i) {
      TKVTVariant v;
      random_value(rng, kColumns[i], v, blob);
      if (IsBlobAdvancedFieldType(kColumns[i].type)) {
        if (!blob.empty()) set_blob(c, i, blob);
      } else {
        c.SetFieldValue(v, i, false);
      }
    }
    post(c);
  }
  // The full script: DROP, CREATE, then one INSERT per row, with BLOBs and bracketed names.
  const std::u16string script =
      c.ExportTableToSQL(true, true, true, true, true, true, true, true);

  // The stored rows in physical order, as the table gives them back.
  TKVTLexer lexer(script, nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());  // DROP
  ASSERT_TRUE(lexer.GetNextCommand());  // CREATE
  TToken t;
  // The cursor walks the table alongside the lexer, one stored row per INSERT command.
  c.InternalFirst();
  int rows = 0;
  while (lexer.GetNextCommand()) {
    SCOPED_TRACE("row " + std::to_string(rows));
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
    ++rows;
    ASSERT_TRUE(lexer.GetCurrentToken(t));
    ASSERT_EQ(t.ReservedWord, rwINSERT);
    // INSERT INTO [X] VALUES (
    TToken open_paren;
    // The token at number 4 must be the parenthesis that opens the values. The next step moves
    // onto the first value.
    ASSERT_TRUE(lexer.SetCurrentTokenNo(4, open_paren));
    ASSERT_EQ(open_paren.TokenType, tktLeftParenthesis);
    lexer.GetNextToken(t);
    for (std::int32_t i = 0; i < n; ++i) {
      SCOPED_TRACE(utf16_to_utf8(kColumns[i].name));
      // Each value is parsed straight from the lexer's tokens, stopping at the comma or closing
      // parenthesis that follows it, and is then evaluated.
      TKVTExpression expr(nullptr, nullptr);
      expr.ParseForValueExpression(lexer);
      const TKVTVariant* got = expr.GetValue(true);
      ASSERT_NE(got, nullptr);
      TKVTVariant stored;
      c.GetFieldValue(stored, i, true, true);
      // A BLOB read back with one byte or less holds only its terminator, so the script must carry
      // NULL for it.
      if (stored.IsNull() || (IsBlobAdvancedFieldType(kColumns[i].type) && stored.DataSize() <= 1)) {
        EXPECT_TRUE(got->IsNull());
      } else if (IsBlobAdvancedFieldType(kColumns[i].type) || stored.DataType() == bftBytes ||
                 stored.DataType() == bftVarBytes) {
        ASSERT_FALSE(got->IsNull());
        // A BLOB read through the cursor carries a terminator the script
        // does not.
        const std::int32_t size = stored.DataSize() -
                                  (IsBlobAdvancedFieldType(kColumns[i].type)
                                       ? (stored.DataType() == bftWideClob ? 2 : 1)
                                       : 0);
        ASSERT_GE(got->DataSize(), size);
        EXPECT_EQ(std::memcmp(got->PData(), stored.PData(), static_cast<std::size_t>(size)), 0);
      } else if (stored.IsStringDataType()) {
        EXPECT_EQ(utf16_to_utf8(got->AsWideString()), utf16_to_utf8(stored.AsWideString()));
      } else {
        // Any other value is cast to the stored type and compared byte for byte, so a printed
        // double must parse back to the exact same bits.
        TKVTVariant back;
        back.Assign(got, true, false);
        back.Cast(stored.DataType());
        ASSERT_EQ(back.DataSize(), stored.DataSize());
        EXPECT_EQ(std::memcmp(back.PData(), stored.PData(),
                              static_cast<std::size_t>(stored.DataSize())),
                  0)
            << utf16_to_utf8(SQLLiteralText(stored));
      }
      lexer.GetCurrentToken(t);
      // A comma follows every value but the last, and the closing parenthesis follows the last.
      ASSERT_EQ(t.TokenType, i + 1 < n ? tktComma : tktRightParenthesis);
      lexer.GetNextToken(t);
    }
    // Nothing remains in the command after its closing parenthesis.
    EXPECT_FALSE(lexer.GetCurrentToken(t));
  }
  EXPECT_EQ(rows, kRows);
  // The script held exactly one INSERT per stored row, and the table has no row left over.
  EXPECT_EQ(c.GetRecordBuffer(grmNext), grrEOF);
}

}  // namespace
}  // namespace table_sql_export_test
}  // namespace kvt

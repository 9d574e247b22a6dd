// Runs arbitrary SQL text (the input read as UTF-16LE) through the query
// component against a small in-memory database made fresh for each input:
// the flight, model and battery tables of the program and a service table,
// a few rows each, made through table components. The statement processor
// splits the text, chooses each statement's class and parses it; a parsed
// statement runs, and the rows of the last one are read to the end.
//
// Checked: every failure is one of the engine's errors (the engine's
// exception, the dataset layer's database error, the value arithmetic's
// overflow and floating-point errors); anything else escaping aborts. After
// a failure the query is closed and unprepared and holds no database use,
// and the next statement runs. INSERT, UPDATE and DELETE change the
// fixture's rows (a fresh fixture per input).
//
// Work is bounded by counts, not by the clock: the text is cut at
// kMaxChars characters; a text of more than kMaxCommands statements, or one
// naming more than kMaxNames tables or aliases (names that are not columns
// of the fixture and not followed by ".", and TABLES), is only parsed,
// statement by statement, never run. With at most four rows per table, a
// run then reads at most a few thousand rows, however its joins and
// sub-queries nest.
//
// Files: CREATE DATABASE FILE and DROP DATABASE FILE make and delete the
// file they name. The harness runs in a private temporary working folder,
// made at the first input and removed at exit, whose contents it clears
// after each input; a text with a DATABASE FILE statement whose file name
// is more than a plain name in that folder (a path, "." or "..") is only
// parsed, never run, so no input reaches a file outside the folder.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/query/KVTQuery.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "fuzz/sql_fuzz_fixture.h"

namespace {

using namespace kvt;
using kvt::fuzz::engine_error_of;

constexpr std::size_t kMaxChars = 1000;
constexpr int kMaxCommands = 3;
constexpr int kMaxNames = 6;
constexpr std::int64_t kMaxRowsRead = 100000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "sql statement check failed: %s\n", what);
    std::abort();
  }
}

struct Column {
  const char16_t* name;
  TFieldType type;
  std::int32_t size;
};

struct FixtureTable {
  const char16_t* name;
  std::vector<Column> columns;
  const char16_t* index_column;
};

const std::vector<FixtureTable>& fixture_tables() {
  static const std::vector<FixtureTable> tables = {
      {u"tFlights",
       {{u"ID", ftInteger, 0},
        {u"ModelID", ftFloat, 0},
        {u"ModelIDHEX", ftLargeint, 0},
        {u"FlightDateTime", ftDateTime, 0},
        {u"TimeNoMove", ftInteger, 0},
        {u"TimeNormal", ftInteger, 0},
        {u"Time3D", ftInteger, 0},
        {u"BatID1", ftFloat, 0},
        {u"BatID2", ftFloat, 0}},
       u"ID"},
      {u"tModels",
       {{u"ID", ftFloat, 0},
        {u"Name", ftWideString, 30},
        {u"UsedSince", ftDateTime, 0},
        {u"Type", ftInteger, 0},
        {u"IDHEX", ftLargeint, 0},
        {u"AddedStarts", ftInteger, 0},
        {u"AddedTime", ftInteger, 0},
        {u"PilotName", ftWideString, 30},
        {u"PilotResidence", ftWideString, 30},
        {u"PilotEmail", ftWideString, 30},
        {u"PilotPhone", ftWideString, 30}},
       u"ID"},
      {u"tBatteries",
       {{u"ID", ftFloat, 0},
        {u"Name", ftWideString, 30},
        {u"Addr", ftInteger, 0},
        {u"Starts", ftInteger, 0},
        {u"UsedSinceDateTime", ftDateTime, 0}},
       nullptr},
      {u"00000000000A",
       {{u"Date", ftDateTime, 0},
        {u"Subject", ftWideString, 40},
        {u"ActionType", ftInteger, 0},
        {u"Costs", ftInteger, 0},
        {u"TimeSpent", ftInteger, 0},
        {u"Comments", ftMemo, 0}},
       nullptr},
  };
  return tables;
}

bool is_fixture_column(std::u16string_view name) {
  for (const FixtureTable& t : fixture_tables()) {
    for (const Column& c : t.columns) {
      std::u16string_view n(c.name);
      if (n.size() != name.size()) continue;
      bool equal = true;
      for (std::size_t i = 0; i < n.size() && equal; ++i) {
        equal = std::toupper(n[i] < 128 ? static_cast<int>(n[i]) : 0) ==
                std::toupper(name[i] < 128 ? static_cast<int>(name[i]) : -1);
      }
      if (equal) return true;
    }
  }
  return false;
}

// Row r of table t, column c: small values, some NULL, two models sharing
// a name.
void fill_row(TKVTTable& table, const FixtureTable& t, int r) {
  table.Append();
  for (std::size_t c = 0; c < t.columns.size(); ++c) {
    const Column& col = t.columns[c];
    dbf::Field& f = table.FieldByName(col.name);
    if (c > 0 && (r + static_cast<int>(c)) % 5 == 0) continue;  // NULL
    switch (col.type) {
      case ftWideString:
        f.SetAsWideString(r == 2 ? u"Cub" : (r % 2 ? u"Extra" : u"Cub"));
        break;
      case ftMemo: f.SetAsWideString(u"note"); break;
      case ftFloat: f.SetAsFloat(45000.25 + r); break;
      case ftDateTime: f.SetAsFloat(45000.5 + r); break;
      default: f.SetAsInteger(r + 1); break;
    }
  }
  table.Post();
}

// The in-memory database "F" of session "Fuzz" with the fixture's tables.
void make_fixture() {
  fuzz::open_memory_database("Fuzz", "F");
  for (const FixtureTable& t : fixture_tables()) {
    TKVTTable table;
    fuzz::bind_memory_table(table, "Fuzz", "F", t.name);
    for (const Column& c : t.columns) table.GetFieldDefs().Add(c.name, c.type, c.size);
    table.CreateTable();
    if (t.index_column != nullptr) table.AddIndex(u"IX", t.index_column, 0);
    table.Open();
    for (int r = 0; r < 4; ++r) fill_row(table, t, r);
    table.Close();
  }
}

// The number of statements the lexer reads before its end or its first
// error, and the names among their tokens that are not fixture columns.
struct TextSize {
  int commands = 0;
  int names = 0;
  bool file_outside = false;  // a DATABASE FILE name that is not a plain name
};

// A file name that stays in the working folder: not empty, no separator,
// not "." or "..".
bool plain_file_name(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return std::none_of(name.begin(), name.end(),
                      [](char16_t c) { return c == u'/' || c == u'\\' || c == u'\0'; });
}

TextSize measure(const std::u16string& text) {
  TextSize size;
  TKVTSQLParams params;
  TKVTLexer lexer(text, &params);
  try {
    while (lexer.GetNextCommand()) {
      ++size.commands;
      const std::vector<TToken>& tokens = lexer.CurrentCommand().Tokens;
      for (std::size_t k = 0; k < tokens.size(); ++k) {
        const TToken& t = tokens[k];
        // TABLES, the listing of the database's tables, is a row source too.
        const bool name =
            t.TokenType == tktBracketedString || t.TokenType == tktBackQuotedString ||
            (t.TokenType == tktReservedWord && t.ReservedWord == rwTABLES) ||
            (t.TokenType == tktString && !t.Text.empty() &&
             (t.Text[0] == u'_' || t.Text[0] > 127 ||
              std::isalpha(static_cast<unsigned char>(t.Text[0]))));
        // A name before "." qualifies a column or a table; it adds no rows.
        const bool qualifier = k + 1 < tokens.size() && tokens[k + 1].TokenType == tktDot;
        if (name && !qualifier && !is_fixture_column(t.Text)) ++size.names;
        // DATABASE FILE name: the name is the token after FILE.
        if (t.TokenType == tktReservedWord && t.ReservedWord == rwDATABASE && k + 1 < tokens.size() &&
            tokens[k + 1].TokenType == tktReservedWord && tokens[k + 1].ReservedWord == rwFILE &&
            (k + 2 >= tokens.size() || !plain_file_name(tokens[k + 2].Text))) {
          size.file_outside = true;
        }
      }
    }
  } catch (const EKVTException&) {
    // Nothing after the lexer's error runs.
  }
  return size;
}

TKVTQuery& new_query(std::unique_ptr<TKVTQuery>& q) {
  q = std::make_unique<TKVTQuery>();
  q->SetSessionName("Fuzz");
  q->SetInMemory(true);
  q->SetDatabaseName("F");
  return *q;
}

// Parses each statement through the processor's dispatch, without running.
void parse_only(const std::u16string& text) {
  std::unique_ptr<TKVTQuery> q;
  TKVTLocalSQLProcessor processor(&new_query(q), false);
  TKVTSQLParams params;
  TKVTLexer lexer(text, &params);
  engine_error_of([&] {
    while (lexer.GetNextCommand()) {
      TToken token;
      if (!lexer.GetCurrentToken(token)) continue;
      std::unique_ptr<TKVTSQLCommand> statement = processor.ParseSQLCommand(lexer, token);
      statement->LLex = nullptr;
    }
  });
}

void run(const std::u16string& text) {
  std::unique_ptr<TKVTQuery> q;
  TKVTQuery& query = new_query(q);
  const bool failed = engine_error_of([&] {
    query.SQL().SetText(text);
    query.Open();
    std::int64_t rows = 0;
    for (query.First(); !query.Eof() && rows < kMaxRowsRead; query.Next(), ++rows) {
      for (std::int32_t i = 0; i < query.FieldCount(); ++i) (void)query.Fields(i).Value();
    }
    query.Close();
  });
  if (failed) {
    check(!query.Active() && !query.Prepared() && query.DBFlags() == 0u,
          "the query stays open, prepared or holding its database after a failure");
    // The next statement runs: a failed change leaves no lock or pending
    // record behind.
    std::unique_ptr<TKVTQuery> next;
    TKVTQuery& probe = new_query(next);
    probe.SQL().SetText(u"SELECT COUNT(*) FROM tModels");
    check(!engine_error_of([&] { probe.Open(); }), "the next statement fails after a failure");
  }
}

// The private working folder: made and entered at the first call, removed
// at exit. Never destroyed, so that the exit handler can still read it.
const std::filesystem::path& working_folder() {
  static const std::filesystem::path* folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvt_fuzz_sql_XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "cannot make the working folder");
    check(::chdir(pattern.c_str()) == 0, "cannot enter the working folder");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*folder, ec);
    });
    return new std::filesystem::path(pattern);
  }();
  return *folder;
}

void clear_working_folder() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(working_folder(), ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text(std::min(size / 2, kMaxChars), u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  working_folder();
  {
    KVTMainScope main;
    make_fixture();
    const TextSize measured = measure(text);
    if (measured.commands > kMaxCommands || measured.names > kMaxNames || measured.file_outside) {
      parse_only(text);
    } else {
      run(text);
    }
  }
  clear_working_folder();
  return 0;
}

// Stored functions and procedures: the catalogue block byte for byte and
// against hostile input, the catalogue's changes (names without case, the
// state counter, dates, kept parsed objects, a drop during a running
// call), definitions and their parse errors, the procedural statements,
// session variables, calls from SQL text compared with the same
// expression written inline, recursion and its limit, renames, and the
// catalogue of disk and in-memory databases across close, reopen and the
// database stream.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/le_bytes.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/KVTSQLProcedural.h"
#include "engine/sql/KVTStoredFunctionCatalogue.h"
#include "engine/sql/KVTStoredFunctions.h"
#include "engine/sql/cursor_table.h"
#include "engine/sql/sql_node_factory.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "engine/tables/KVTDatabaseData.h"
#include "platform/core/utf.h"

namespace kvt {
namespace stored_function_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --- block builders ------------------------------------------------------------------------

void put_i32(Bytes& b, std::int32_t v) {
  // Casting to unsigned keeps the two's-complement bits, so -1 is written as FF FF FF FF. The
  // bytes go low byte first, as le_u32 reads them back further down.
  std::uint8_t x[4];
  put_le_u32(x, static_cast<std::uint32_t>(v));
  b.insert(b.end(), x, x + 4);
}
void put_f64(Bytes& b, double v) {
  std::uint8_t x[8];
  put_le_f64(x, v);
  b.insert(b.end(), x, x + 8);
}
// A names or texts block as the format table gives it.
Bytes name_block(const std::vector<std::u16string>& items) {
  Bytes b;
  // The size counts the whole block, itself included: 8 bytes for size and count, then per item 4
  // length bytes and 2 bytes per UTF-16 unit. For {u"f"} that is 8 + 4 + 2 = 14, and the bytes are
  // size 14, count 1, length 2, then 'f' low byte and high byte.
  std::int32_t size = 8;
  for (const auto& s : items) size += 4 + static_cast<std::int32_t>(s.size()) * 2;
  put_i32(b, size);
  put_i32(b, static_cast<std::int32_t>(items.size()));
  for (const auto& s : items) {
    // The item length is in bytes, not characters, so it is always even for a well-formed item.
    // The hostile test breaks exactly this.
    put_i32(b, static_cast<std::int32_t>(s.size()) * 2);
    for (char16_t c : s) {
      // Each UTF-16 unit is written low byte first, without any terminator.
      b.push_back(static_cast<std::uint8_t>(c & 0xFF));
      b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  }
  return b;
}

Bytes stream_bytes(TKVTMemoryStream& s) {
  // When Buffer() is null the result is an empty vector, so a stream with nothing written compares
  // equal to Bytes().
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.Buffer());
  return p ? Bytes(p, p + s.GetSize()) : Bytes();
}

void fill(TKVTMemoryStream& s, const Bytes& b) {
  // An empty block writes nothing. The stream is rewound either way, so Load starts reading at
  // offset 0.
  if (!b.empty()) s.Write(b.data(), static_cast<std::int64_t>(b.size()));
  s.SetPosition(0);
}

constexpr char16_t kIncText[] =
    u"CREATE FUNCTION Inc(a: INTEGER): INTEGER;\r\nBEGIN RESULT := a + 1;\r\nEND;";
constexpr char16_t kDblText[] =
    u"CREATE FUNCTION Dbl(a: INTEGER): INTEGER;\r\nBEGIN RESULT := a * 2;\r\nEND;";

// A catalogue of its own, changed the way the database does it: parsed
// first, then under the write lock.
struct Catalogue {
  // The node factory is registered before this catalogue parses any definition.
  Catalogue() { sql::RegisterSqlNodeFactory(); }
  void create(std::u16string_view text) {
    // Parsing happens before the lock is taken. A parse error therefore throws with the catalogue
    // unlocked, and only the insert runs under the write lock.
    TKVTStoredFunctionPtr f = c.ParseDefinitionText(nullptr, text, kErrCreateParse);
    change([&] { c.InternalCreateStoredFunction(std::move(f), text); });
  }
  template <typename F>
  void change(F&& f) {
    // The write lock is released on both paths, and the exception is rethrown so EXPECT_KVT_ERROR
    // still sees its code. Without the catch, a refused change would leave the catalogue locked
    // for the later steps of the same test.
    c.Lock(true);
    try {
      f();
    } catch (...) {
      c.Unlock(true);
      throw;
    }
    c.Unlock(true);
  }
  Bytes save(bool skip) {
    // With skip true the first 8 bytes (Count and State) are left out. The golden test compares
    // that form with the block minus its first 8 bytes.
    TKVTMemoryStream ms;
    c.Save(ms, skip);
    return stream_bytes(ms);
  }
  std::vector<std::u16string> names() {
    std::vector<std::u16string> n;
    // Names come back in catalogue order, the order the entries were created or loaded.
    c.GetStoredFunctions(n, nullptr, false);
    return n;
  }
  TKVTSQLStoredFunctionManager c{nullptr};
};

// The golden block: two entries with fixed dates, written from the format
// table, read into a catalogue and written back byte for byte in both forms.
TEST(StoredFunctionCatalogue, GoldenBlockReadsAndWritesBackByteForByte) {
  const std::u16string names[] = {u"Inc", u"Dbl"};
  const std::u16string texts[] = {kIncText, kDblText};
  // Layout: Count, State, Count entry headers of 24 bytes (creation date, modification date, name
  // CRC, text CRC), then the names block and the texts block.
  Bytes block;
  put_i32(block, 2);
  put_i32(block, 7);  // State
  for (int i = 0; i < 2; ++i) {
    put_f64(block, 45000.5 + i);  // 2023-03-15 12:00 and the day after
    put_f64(block, 45100.25 + i);
    // Names take the CRC with flag true and texts with flag false, the same pair a fresh create
    // writes (see the SQLCRC check after create below).
    put_i32(block, static_cast<std::int32_t>(CalcNameCRC(names[i], true)));
    put_i32(block, static_cast<std::int32_t>(CalcNameCRC(texts[i], false)));
  }
  const Bytes n = name_block({names[0], names[1]});
  const Bytes t = name_block({texts[0], texts[1]});
  block.insert(block.end(), n.begin(), n.end());
  block.insert(block.end(), t.begin(), t.end());

  Catalogue cat;
  TKVTMemoryStream in;
  fill(in, block);
  // The loaded catalogue must give back Count and State unchanged, keep both dates per entry, and
  // find names in any case.
  cat.c.Load(in, false);
  EXPECT_EQ(cat.c.Header.Count, 2);
  EXPECT_EQ(cat.c.Header.State, 7u);
  EXPECT_EQ(cat.names(), (std::vector<std::u16string>{u"Inc", u"Dbl"}));
  EXPECT_EQ(cat.c.FindStoredFunction(u"dbl"), kDblText);
  ASSERT_EQ(cat.c.EntryHeaders().size(), 2u);
  EXPECT_EQ(cat.c.EntryHeaders()[1].CreationDate, 45001.5);
  EXPECT_EQ(cat.c.EntryHeaders()[1].LastModificationDate, 45101.25);
  // Saving must give the exact input bytes, so nothing in the header or blocks is normalised on
  // load.
  EXPECT_EQ(cat.save(false), block);
  EXPECT_EQ(cat.save(true), Bytes(block.begin() + 8, block.end()));
  // The loaded texts run.
  TKVTVariant r;
  TKVTSQLParams args;
  args.AddCreated()->SetAsInteger(20);
  // The name is looked up without case. The loaded text is parsed and run with the one argument:
  // 20 * 2 = 40.
  EXPECT_TRUE(cat.c.ExecuteStoredFunction(nullptr, u"DBL", r, &args));
  EXPECT_EQ(r.AsInteger(), 40);
}

TEST(StoredFunctionCatalogue, ChangesNamesStateAndDates) {
  Catalogue cat;
  // Empty: Count, State and two empty blocks of 8 bytes.
  Bytes empty;
  put_i32(empty, 0);
  put_i32(empty, 0);
  put_i32(empty, 8);
  put_i32(empty, 0);
  put_i32(empty, 8);
  put_i32(empty, 0);
  EXPECT_EQ(cat.save(false), empty);

  cat.create(u"CREATE FUNCTION Calc: INTEGER;\nBEGIN RESULT := 1;\nEND;");
  // CALC differs from Calc only in case, so the create is refused and the first text stays.
  EXPECT_KVT_ERROR(cat.create(u"CREATE FUNCTION CALC: INTEGER;\nBEGIN RESULT := 2;\nEND;"),
                   kErrSFMExists);
  EXPECT_EQ(cat.c.FindStoredFunction(u"calc"),
            u"CREATE FUNCTION Calc: INTEGER;\nBEGIN RESULT := 1;\nEND;");
  // The refused create leaves State alone, so one successful create moves it from 0 to 1.
  EXPECT_EQ(cat.c.Header.State, 1u);

  cat.create(kIncText);
  // This is a copy, so the dates can be compared after the entry changes.
  const TKVTStoredFunctionHeader second = cat.c.EntryHeaders()[1];
  EXPECT_EQ(second.CreationDate, second.LastModificationDate);
  EXPECT_EQ(second.SQLCRC, CalcNameCRC(kIncText, false));  // with case when created
  EXPECT_EQ(cat.save(true).size() + 8, cat.save(false).size());

  // Alter: a new modification date and SQLCRC without case; the creation
  // date stays. A text defining another name is refused.
  cat.change([&] {
    // The target is given as "inc", in lower case, while the entry is named Inc.
    cat.c.InternalAlterStoredFunction(cat.c.ParseDefinitionText(nullptr, kIncText, kErrAlterParse),
                                      u"inc", kIncText);
  });
  EXPECT_EQ(cat.c.EntryHeaders()[1].CreationDate, second.CreationDate);
  // GE rather than GT, because two clock readings may be equal.
  EXPECT_GE(cat.c.EntryHeaders()[1].LastModificationDate, second.LastModificationDate);
  EXPECT_EQ(cat.c.EntryHeaders()[1].SQLCRC, CalcNameCRC(kIncText, true));
  // Dbl's text defines another name than the entry Inc, so the alter is refused.
  EXPECT_KVT_ERROR(cat.change([&] {
    cat.c.InternalAlterStoredFunction(cat.c.ParseDefinitionText(nullptr, kDblText, kErrAlterParse),
                                      u"Inc", kDblText);
  }),
                   kErrSFMAlterOtherName);

  // Rename: onto another entry's name refused; otherwise the text follows
  // and both dates stay.
  const TKVTStoredFunctionHeader before = cat.c.EntryHeaders()[1];
  // "calc" hits the existing Calc without regard to case.
  EXPECT_KVT_ERROR(cat.change([&] { cat.c.InternalAlterStoredFunctionRename(u"Inc", u"calc"); }),
                   kErrSFMExists);
  cat.change([&] { cat.c.InternalAlterStoredFunctionRename(u"Inc", u"Plus1"); });
  // A name that is not found gives an empty text rather than an error.
  EXPECT_EQ(cat.c.FindStoredFunction(u"inc"), u"");
  const std::u16string renamed = cat.c.FindStoredFunction(u"PLUS1");
  // rfind at position 0 is a prefix test: the stored text now carries the new name in its CREATE
  // line.
  EXPECT_EQ(renamed.rfind(u"CREATE FUNCTION Plus1(a: INTEGER)", 0), 0u);
  EXPECT_EQ(cat.c.EntryHeaders()[1].CreationDate, before.CreationDate);
  EXPECT_EQ(cat.c.EntryHeaders()[1].LastModificationDate, before.LastModificationDate);
  // SQLCRC is taken again over the rewritten text, with the same flag that alter uses.
  EXPECT_EQ(cat.c.EntryHeaders()[1].SQLCRC, CalcNameCRC(renamed, true));
  TKVTVariant r;
  TKVTSQLParams args;
  args.AddCreated()->SetAsInteger(1);
  EXPECT_TRUE(cat.c.ExecuteStoredFunction(nullptr, u"plus1", r, &args));
  EXPECT_EQ(r.AsInteger(), 2);
  // An unknown name makes ExecuteStoredFunction return false instead of raising.
  EXPECT_FALSE(cat.c.ExecuteStoredFunction(nullptr, u"nothing", r, nullptr));

  // Export, with and without SQL in front.
  std::u16string sql;
  // The texts are joined by CRLF in catalogue order. When sql already holds text, a CRLF comes
  // first, as the second export shows.
  cat.c.ExportStoredFunctionsToSQL(sql);
  EXPECT_EQ(sql, cat.c.FindStoredFunction(u"calc") + u"\r\n" + renamed);
  sql = u"X;";
  cat.c.ExportStoredFunctionsToSQL(sql);
  EXPECT_EQ(sql, u"X;\r\n" + cat.c.FindStoredFunction(u"calc") + u"\r\n" + renamed);

  // Dropping the first leaves the second's header in front.
  const TKVTStoredFunctionHeader kept = cat.c.EntryHeaders()[1];
  // State is read before the drop. The refused second drop must not move it, so it ends exactly
  // one higher.
  const std::uint32_t state = cat.c.Header.State;
  cat.change([&] { cat.c.InternalDropStoredFunction(u"CALC"); });
  EXPECT_KVT_ERROR(cat.change([&] { cat.c.InternalDropStoredFunction(u"calc"); }),
                   kErrSFMDropNotFound);
  EXPECT_EQ(cat.c.Header.State, state + 1);
  const Bytes saved = cat.save(false);
  // After the drop the single header follows Count and State at offset 8: creation date at 8,
  // modification date at 16, NameCRC at 24, SQLCRC at 28, hence at least 32 bytes.
  ASSERT_GE(saved.size(), 32u);
  EXPECT_EQ(le_f64(saved.data() + 8), kept.CreationDate);
  EXPECT_EQ(le_u32(saved.data() + 24), kept.NameCRC);

  // The state wraps.
  cat.c.Header.State = 0xFFFFFFFFu;
  cat.create(kDblText);
  EXPECT_EQ(cat.c.Header.State, 0u);
}

TEST(StoredFunctionCatalogue, LoadKeepsParsedObjectsUnlessTheTextChanged) {
  Catalogue cat;
  cat.create(kIncText);
  cat.create(kDblText);
  // A create leaves its parsed object in the catalogue, so entry 0 is parsed without any call.
  EXPECT_TRUE(cat.c.IsParsed(0));
  TKVTStoredFunction* inc = cat.c.GetStoredFunctionByName(u"inc", nullptr);
  Bytes block = cat.save(false);
  TKVTMemoryStream same;
  fill(same, block);
  cat.c.Load(same, false);
  // Loading a block whose texts match keeps the same object at the same address, and the second
  // entry also stays parsed.
  EXPECT_EQ(cat.c.GetStoredFunctionByName(u"inc", nullptr), inc);
  EXPECT_TRUE(cat.c.IsParsed(1));

  // The second text changed (one character of the texts block): its
  // object goes and is parsed again on first use.
  const std::u16string changed = std::u16string(kDblText).replace(
      std::u16string(kDblText).find(u"* 2"), 3, u"* 3");
  Catalogue other;
  other.create(kIncText);
  other.create(changed);
  // The header is copied so that Count and State in the saved block equal what cat already holds.
  other.c.Header = cat.c.Header;
  TKVTMemoryStream next;
  fill(next, other.save(false));
  cat.c.Load(next, false);
  EXPECT_TRUE(cat.c.IsParsed(0));
  // Inc's unchanged text keeps its object. Dbl's changed text loses its object until it is next
  // used.
  EXPECT_FALSE(cat.c.IsParsed(1));
  TKVTVariant r;
  TKVTSQLParams args;
  args.AddCreated()->SetAsInteger(5);
  // The call parses the new text first: 5 * 3 = 15.
  EXPECT_TRUE(cat.c.ExecuteStoredFunction(nullptr, u"dbl", r, &args));
  EXPECT_EQ(r.AsInteger(), 15);
  EXPECT_TRUE(cat.c.IsParsed(1));
}

// Blocks a damaged or hostile file may hold: each ends in its code with an
// empty catalogue, before anything is allocated for what it claims.
TEST(StoredFunctionCatalogue, HostileBlocksLeaveAnEmptyCatalogue) {
  // The lambda writes the count, a State of 3, `headers` zeroed entry headers of 24 bytes, then
  // the two blocks. A case can claim more entries than it carries headers or names for.
  auto block = [](std::int32_t count, const Bytes& names, const Bytes& texts,
                  std::int32_t headers) {
    Bytes b;
    put_i32(b, count);
    put_i32(b, 3);
    b.insert(b.end(), static_cast<std::size_t>(headers) * 24, 0);
    b.insert(b.end(), names.begin(), names.end());
    b.insert(b.end(), texts.begin(), texts.end());
    return b;
  };
  const Bytes one_name = name_block({u"f"});
  const Bytes one_text = name_block({kIncText});
  Bytes past_end = one_name;
  // The size was 14 (8 + 4 + 2 for "f"). Its low byte becomes 0xF0, so the block claims 240 bytes.
  past_end[0] = 0xF0;  // block size far past the stream
  Bytes odd = name_block({u"ab"});
  // Offset 8 is the first item's length, 4 for "ab". An odd length cannot be whole UTF-16 units.
  odd[8] = 3;  // item length 3
  Bytes count_beyond = one_name;
  // Offset 4 is the item count, raised from 1 to 127 while the block still holds one item.
  count_beyond[4] = 0x7F;  // item count beyond the block
  struct Case {
    const char* what;
    Bytes bytes;
    std::int32_t code;
  };
  const Case cases[] = {
      {"negative count", block(-1, one_name, one_text, 0), kErrSFMLoadTooSmall},
      {"count beyond the stream", block(0x40000000, one_name, one_text, 1), kErrSFMLoadTooSmall},
      {"short header", Bytes{1, 0, 0}, kErrSFMLoadHeader},
      {"names fewer than count", block(2, one_name, one_text, 2), kErrSFMLoadNames},
      {"texts fewer than names", block(1, one_name, name_block({}), 1), kErrSFMLoadTexts},
      {"names block past the end", block(1, past_end, one_text, 1), kErrSFMLoadNames},
      {"odd item length", block(1, odd, one_text, 1), kErrSFMLoadNames},
      {"item count beyond the block", block(1, count_beyond, one_text, 1), kErrSFMLoadNames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a catalogue holding Inc, so the empty result shows the failed load
    // also cleared the entries that were there.
    Catalogue cat;
    cat.create(kIncText);
    TKVTMemoryStream s;
  fill(s, c.bytes);
    EXPECT_KVT_ERROR(cat.c.Load(s, false), c.code);
    EXPECT_TRUE(cat.names().empty());
    // 16 bytes is the save without Count and State: just the two empty blocks of 8.
    EXPECT_EQ(cat.save(true).size(), 16u);
  }
  // A text that does not parse loads, and fails at its first use.
  Catalogue cat;
  Bytes bad = block(1, one_name, name_block({u"CREATE FUNCTION f BEGIN"}), 1);
  // The entry's NameCRC sits after Count and State (8 bytes) and the two dates (16 bytes). It is
  // set to the CRC of "f" so the entry matches that name.
  put_le_u32(bad.data() + 8 + 16, CalcNameCRC(u"f", true));
  TKVTMemoryStream s;
  fill(s, bad);
  cat.c.Load(s, false);
  TKVTVariant r;
  // The bad text is accepted by Load and only fails when the first call parses it.
  EXPECT_KVT_ERROR(cat.c.ExecuteStoredFunction(nullptr, u"f", r, nullptr), kErrSFMFirstUseParse);
}

// A drop while a call runs: the object lives until the call ends.
TEST(StoredFunctionCatalogue, DropDuringACallFreesTheObjectAfterIt) {
  Catalogue cat;
  cat.create(kIncText);
  TKVTStoredFunction* f = cat.c.GetStoredFunctionByName(u"Inc", nullptr);
  // The raised use count stands in for a running call, so the drop cannot free the object yet.
  f->IncUseCount();  // a call in progress
  cat.change([&] { cat.c.InternalDropStoredFunction(u"inc"); });
  // Even after FreeIfNotUsed the object must still be callable while the count stays raised.
  EXPECT_TRUE(f->FreeIfNotUsed());
  // GetParams hands out a fresh argument list. Item 0 is parameter a: 41 + 1 = 42.
  std::unique_ptr<TKVTSQLParams> call = f->GetParams();
  call->Items(0)->SetAsInteger(41);
  TKVTVariant r;
  f->Execute(nullptr, call.get(), &r);  // still usable
  EXPECT_EQ(r.AsInteger(), 42);
  f->DecUseCount();  // frees it (AddressSanitizer reports a leak otherwise)
}

// --- definitions ----------------------------------------------------------------------------

std::int32_t inner_code(std::u16string_view text, std::u16string* message = nullptr) {
  // It returns the parse error's own code. When the outer code is not kErrCreateParse it returns
  // the negated outer code, so a wrong outer code can never match an expected inner code.
  Catalogue cat;
  std::u16string m;
  const std::int32_t outer =
      test::code_of([&] { cat.c.ParseDefinitionText(nullptr, text, kErrCreateParse); }, &m);
  // A text that parses raises nothing, and the table expects 0 for it, which this negation
  // returns.
  if (outer != kErrCreateParse) return -outer;
  if (message) *message = m;
  // The parse error's own code is the first "Native error" in the text.
  const auto at = m.find(u"Native error: ");
  if (at == std::u16string::npos) return 0;
  // 14 is the length of "Native error: ". The code is read as the next five characters.
  return std::stoi(utf16_to_utf8(m.substr(at + 14, 5)));
}

TEST(StoredFunctionDefinition, ParseErrorsWithTheirPlaces) {
  struct Case {
    std::u16string text;
    std::int32_t code;
    std::u16string part;  // of the message; empty: not checked
  };
  const std::vector<Case> cases = {
      {u"", kErrSFBlankCommand, u"Blank SQL command"},
      {u"SELECT 1", kErrSFCreateExpected, u"Token 'CREATE' expected, but 'SELECT' found at line 1, column 1"},
      {u"CREATE", kErrSFAfterCreateEnd, u""},
      {u"CREATE TABLE t", kErrSFFunctionExpected, u"'FUNCTION' expected, but 'TABLE'"},
      {u"CREATE FUNCTION", kErrSFNameMissing, u"function name expected"},
      {u"CREATE FUNCTION 12", kErrSFNameTokenType, u"invalid token type = tktInt"},
      {u"CREATE FUNCTION f x", kErrSFLeftParenExpected, u"'(' symbol expected, but 'x' found at line 1, column 19"},
      // The lexer refuses an unbalanced list before the definition is read.
      {u"CREATE FUNCTION f(a: INTEGER", 30059, u"Missing symbol ')'"},
      {u"CREATE FUNCTION f(12: INTEGER)", kErrSFDeclaredNameType, u"tktInt"},
      {u"CREATE FUNCTION f(a: VARCHAR())", kErrSFSizeNotInteger, u"size epected, but ')'"},
      {u"CREATE FUNCTION f(a: VARCHAR(5 x))", kErrSFSizeCloseExpected, u"')' symbol expected, but 'x'"},
      {u"CREATE FUNCTION f(a: INTEGER = )", kErrSFDefaultNotLiteral, u"default value expected, but ')'"},
      {u"CREATE FUNCTION f(a: INTEGER, a: INTEGER)", kErrSFRedeclared, u"identifier 'a' is redeclared"},
      {u"CREATE FUNCTION f: NOSUCHTYPE", kErrSFResultTypeUnknown, u"type expected, but 'NOSUCHTYPE'"},
      {u"CREATE FUNCTION f: VARCHAR x", kErrSFResultSizeParen, u"'(' symbol expected, but 'x'"},
      {u"CREATE FUNCTION f: VARCHAR(x)", kErrSFResultSizeNotInteger, u"size epected, but 'x'"},
      {u"CREATE FUNCTION f: VARCHAR(5 x)", kErrSFResultSizeClose, u"')' symbol expected, but 'x'"},
      {u"CREATE FUNCTION f: VARCHAR(5) x", kErrSFAfterResult, u"Unexpected token 'x'"},
      {u"CREATE FUNCTION f() x y", kErrSFTokenAfterResult, u"Unexpected token 'y'"},
      {u"CREATE FUNCTION f: INTEGER", kErrSFNoCommandAfterHeader, u""},
      {u"CREATE FUNCTION f", kErrSFBodyExpected, u"function body (BEGIN ... END;) expected"},
      {u"CREATE FUNCTION f: INTEGER; x", kErrSFVarExpected, u"Token 'VAR' expected, but 'x'"},
      {u"CREATE FUNCTION f;\r\n x", kErrSFBeginExpected, u"Token 'BEGIN' expected, but 'x' found at line 2"},
      {u"CREATE FUNCTION f; BEGIN", kErrSFAfterBeginEnd, u""},
      {u"CREATE FUNCTION f; BEGIN @a := 1;", kErrSFBodyNoEnd, u"missing command: END;"},
      {u"CREATE FUNCTION f; BEGIN x := 1; END;", kErrAssignNotDefined, u"variable 'x' is not defined"},
      {u"CREATE FUNCTION f(a: INTEGER): INTEGER; VAR @v: INTEGER; BEGIN @v := a; RESULT := 1; END;",
       0, u""},
  };
  // For the code-0 case the message is printed only if the check fails. The other cases check the
  // code and, when given, a part of the message.
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    std::u16string message;
    const std::int32_t code = inner_code(c.text, &message);
    if (c.code == 0) {
      EXPECT_EQ(code, -0) << utf16_to_utf8(message);
      continue;
    }
    EXPECT_EQ(code, c.code) << utf16_to_utf8(message);
    if (!c.part.empty()) {
      EXPECT_NE(message.find(c.part), std::u16string::npos) << utf16_to_utf8(message);
    }
  }
}

TEST(StoredFunctionDefinition, ParametersResultsAndDefaults) {
  Catalogue cat;
  auto parse = [&](std::u16string_view text) {
    return cat.c.ParseDefinitionText(nullptr, text, kErrCreateParse);
  };
  auto f = parse(u"CREATE FUNCTION f(a: INTEGER, b: INTEGER = 5): INTEGER; BEGIN RESULT := a + b; END;");
  // ParamCount counts declared parameters only. Params() also holds RESULT as a third item.
  EXPECT_EQ(f->ParamCount(), 2);
  EXPECT_EQ(f->Params()->Count(), 3);  // and RESULT
  // A parameter without a default starts NULL, and b starts at its default of 5.
  EXPECT_TRUE(f->Params()->Items(0)->IsNull());
  EXPECT_EQ(f->Params()->Items(1)->AsInteger(), 5);
  // Parameters without a type are not kept, so g declares none.
  EXPECT_EQ(parse(u"CREATE FUNCTION g(a, b); BEGIN END;")->ParamCount(), 0);  // untyped: dropped
  auto v = parse(u"CREATE FUNCTION v: VARCHAR; BEGIN END;");
  EXPECT_EQ(v->ResultType(), bftVarchar);
  // VARCHAR without a size gets 1024, and guid becomes CHAR of 38.
  EXPECT_EQ(v->ResultTypeSize(), 1024);
  auto g = parse(u"CREATE FUNCTION g: guid; BEGIN END;");
  EXPECT_EQ(g->ResultType(), bftChar);
  EXPECT_EQ(g->ResultTypeSize(), 38);
  // RESULT left alone: a NULL of the result type.
  auto n = parse(u"CREATE FUNCTION n: INTEGER; BEGIN END;");
  auto call = n->GetParams();
  TKVTVariant r;
  // r is preset to 9, so the NULL that follows shows Execute overwrote it and typed it as the
  // declared INTEGER.
  r.SetAsInteger(9);
  n->Execute(nullptr, call.get(), &r);
  EXPECT_TRUE(r.IsNull());
  EXPECT_EQ(r.DataType(), bftSignedInt32);
}

// --- SQL ------------------------------------------------------------------------------------

class StoredFunctionSql : public test::ComponentTest {
 protected:
  void SetUp() override {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("SF");
    db_->SetInMemory(true);
    // The database lives in memory under session Work. ONE holds exactly one row, so each SELECT
    // ... FROM ONE below yields one row.
    db_->CreateDatabase();
    db_->Open();
    auto one = test::memory_table(u"ONE");
    one->SetDatabaseName("SF");
    one->GetFieldDefs().Add(u"X", ftInteger, 0);
    one->CreateTable();
    one->Open();
    one->Append();
    one->FieldByName(u"X").SetAsInteger(1);
    one->Post();
  }

  // Runs a script on db and returns the rows of its last statement.
  static std::vector<std::string> run(TKVTDatabase& db, std::u16string_view sql) {
    // A fresh processor is made on each call. Session variables and functions outlive it, so later
    // calls see what earlier ones set.
    TKVTLocalSQLProcessor p{nullptr, false};
    test::engine_session(db).SetDatabaseParams(p.FDefaultDatabaseParams);
    // The processor's own parameter list is used for this run.
    p.FDefaultDatabaseParams.Params = &p.FSQLParams;
    // The whole script runs here. OpenQuery gives the cursor of the last statement, or null when
    // that statement gives no rows.
    p.PrepareStatement(sql);
    TKVTCursor* c = p.OpenQuery(nullptr);
    std::vector<std::string> out;
    if (c == nullptr) return out;
    sql::TKVTCursorTable view;
    view.SetSessionName(db.SessionName());
    view.SetInMemory(db.InMemory());
    view.SetDatabaseName(db.DatabaseName());
    // The cursor table reads the result in the database's own session, and each row is written in
    // the peer's text form.
    view.OpenOver(c);
    TKVTVariant v;
    for (view.First(); !view.Eof(); view.Next()) {
      std::string row;
      for (std::int32_t i = 0; i < view.FieldCount(); ++i) {
        if (i > 0) row += "|";
        view.GetFieldValue(v, i, false, false);
        row += test::text_of(v);
      }
      out.push_back(row);
    }
    return out;
  }
  std::vector<std::string> run(std::u16string_view sql) { return run(*db_, sql); }
  std::int32_t fails(std::u16string_view sql, std::u16string* message = nullptr) {
    // It returns the code raised by the run, and its message through message, or whatever code_of
    // gives when nothing is raised.
    return test::code_of([&] { run(sql); }, message);
  }

  void make_numbers(std::int32_t n) {
    auto t = test::memory_table(u"N");
    t->SetDatabaseName("SF");
    t->GetFieldDefs().Add(u"A", ftInteger, 0);
    t->CreateTable();
    t->Open();
    for (std::int32_t i = 0; i < n; ++i) {
      t->Append();
      // A cycles through -40 to 56 in steps of 97 rows.
      t->FieldByName(u"A").SetAsInteger(i % 97 - 40);
      t->Post();
    }
  }

  // The session is opened when the fixture is built, before SetUp creates the database in it.
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
};

TEST_F(StoredFunctionSql, ProceduresBlocksIfAndSessionVariables) {
  run(u"CREATE PROCEDURE p; BEGIN END; EXECUTE PROCEDURE p");
  // The variable persists across separate runs: 1 + 1 = 2 here, then 3 in the next run.
  EXPECT_EQ(run(u"@total := 1; @total := @total + 1; SELECT @total FROM ONE"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(run(u"SELECT @total + 1 FROM ONE"), std::vector<std::string>{"3"});
  // Another session has its own.
  TKVTSession& other = SessionList().OpenSession("Other");
  // A second session opens the same in-memory database SF.
  auto* db2 = new TKVTDatabase(&other);
  db2->SetDatabaseName("SF");
  db2->SetInMemory(true);
  db2->Open();
  // Session variables are per session, so @total is NULL there. Procedures belong to the database,
  // so P is found under its other case.
  EXPECT_EQ(run(*db2, u"SELECT X FROM ONE WHERE @total IS NULL"), std::vector<std::string>{"1"});
  EXPECT_EQ(run(*db2, u"EXECUTE PROCEDURE P; SELECT 1 FROM ONE"), std::vector<std::string>{"1"});

  run(u"CREATE PROCEDURE setter(x: INTEGER); BEGIN "
      u"IF x > 0 THEN BEGIN @a := 1; @b := 2; END ELSE @c := 3; END;");
  // The variables are reset to 0 so each branch's writes show. Setter(5) sets only a and b, and
  // setter(-5) later adds c while a and b keep 1 and 2.
  run(u"@a := 0; @b := 0; @c := 0; EXECUTE PROCEDURE setter(5)");
  EXPECT_EQ(run(u"SELECT @a, @b, @c FROM ONE"), std::vector<std::string>{"1|2|0"});
  run(u"EXECUTE PROCEDURE setter(-5)");
  EXPECT_EQ(run(u"SELECT @a, @b, @c FROM ONE"), std::vector<std::string>{"1|2|3"});
  // Blocks in a script, nested; IF ended by ";" leaves ELSE to start a
  // command of its own, which is no statement.
  EXPECT_EQ(run(u"BEGIN BEGIN @n := 7; END; END; SELECT @n FROM ONE"),
            std::vector<std::string>{"7"});
  // The script fails at ELSE, but "@n := 1" has already run, which is why @n reads 1 next.
  EXPECT_EQ(fails(u"IF 1 > 0 THEN @n := 1; ELSE @n := 2;"), kErrSQLReservedWordNoStatement);
  EXPECT_EQ(run(u"SELECT @n FROM ONE"), std::vector<std::string>{"1"});

  struct Case {
    std::u16string sql;
    std::int32_t code;
    std::u16string part;
  };
  const std::vector<Case> cases = {
      {u"x := 5", kErrAssignNotDefined, u"variable 'x' is not defined"},
      {u"@x 5", kErrSQLNoStatement, u"'@x' found"},  // no ":=": no assignment
      {u"CREATE FUNCTION one: INTEGER; BEGIN RESULT := 1; END; EXECUTE FUNCTION one",
       kErrSFNoResultValue, u"Nil pointer"},
      {u"EXECUTE PROCEDURE nothing", kErrExecuteFunctionNotFound, u"Token = 'nothing'"},
      {u"EXECUTE PROCEDURE", kErrExecuteFunctionNoName, u""},
      {u"EXECUTE PROCEDURE 5", kErrExecuteFunctionInvalidName, u"tktInt"},
      {u"DROP FUNCTION", kErrDropFunctionNoName, u""},
      {u"DROP FUNCTION nothing", kErrSFMDropNotFound, u"cannot find function 'nothing'"},
      {u"ALTER FUNCTION p", kErrAlterFunctionNoType, u""},
      {u"ALTER FUNCTION p RENAME x", kErrAlterFunctionNoTo, u"'x' found"},
      {u"ALTER FUNCTION p RENAME TO 5", kErrAlterFunctionNewName, u"'5' found"},
      {u"ALTER FUNCTION p MODIFY x", kErrAlterFunctionScriptNotQuoted, u"'x' found"},
      {u"ALTER FUNCTION p SELECT", kErrAlterFunctionReservedWord, u"'SELECT' found"},
      {u"ALTER FUNCTION p 5", kErrAlterFunctionOtherToken, u"'5' found"},
      {u"ALTER FUNCTION p 'CREATE PROCEDURE q; BEGIN END;'", kErrSFMAlterOtherName, u"'q'"},
      {u"IF", kErrIfNoCondition, u""},
      {u"IF 1 > 0 @x := 1", kErrIfThenExpected, u"Token 'THEN' expected"},
      {u"IF 1 > 0 THEN", kErrIfNoThen, u""},
      {u"BEGIN @x := 1;", kErrBlockEnd, u""},
      {u"@x :=", kErrAssignNoValue, u""},
      {u"SELECT nosuch(1) FROM ONE", kErrSFCallNotFound, u"cannot find function 'nosuch'"},
      {u"CREATE FUNCTION f; BEGIN CREATE PROCEDURE g; BEGIN END; END;", kErrSFMCreateStatementParse,
       u"CREATE FUNCTION is not allowed inside function body"},
  };
  // Each case checks the raised code and, when given, a part of the message.
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    std::u16string message;
    EXPECT_EQ(fails(c.sql, &message), c.code) << utf16_to_utf8(message);
    if (!c.part.empty()) {
      EXPECT_NE(message.find(c.part), std::u16string::npos) << utf16_to_utf8(message);
    }
  }
  // Both ALTER forms replace the definition.
  run(u"ALTER PROCEDURE p MODIFY 'CREATE PROCEDURE p; BEGIN @m := 1; END;'");
  run(u"EXECUTE PROCEDURE p");
  EXPECT_EQ(run(u"SELECT @m FROM ONE"), std::vector<std::string>{"1"});
  run(u"ALTER PROCEDURE p 'CREATE PROCEDURE P; BEGIN @m := 2; END;'");
  run(u"EXECUTE PROCEDURE p");
  EXPECT_EQ(run(u"SELECT @m FROM ONE"), std::vector<std::string>{"2"});
}

TEST_F(StoredFunctionSql, CallsGiveWhatTheInlineExpressionGives) {
  make_numbers(10000);
  run(u"CREATE FUNCTION f(x: INTEGER): INTEGER; BEGIN RESULT := x * 3 + 1; END;");
  EXPECT_EQ(run(u"SELECT f(A) FROM N"), run(u"SELECT A * 3 + 1 FROM N"));
  EXPECT_EQ(run(u"SELECT A FROM N WHERE f(A) > 100"), run(u"SELECT A FROM N WHERE A * 3 + 1 > 100"));
  // f(A) > 100 needs A > 33, that is A from 34 to 56: 23 values per 97 rows. 10000 rows are 103
  // full cycles (9991 rows) plus 9 rows with A from -40 to -32, giving 103 * 23 = 2369.
  EXPECT_EQ(run(u"SELECT COUNT(*) FROM N WHERE f(A) > 100"), std::vector<std::string>{"2369"});
  // A dataset filter calls it too, and reads session variables.
  run(u"@limit := 100");
  auto t = test::memory_table(u"N");
  t->SetDatabaseName("SF");
  // The table filter calls the stored function and reads @limit from session Work, set by the run
  // above.
  t->SetFilter(u"f(A) > @limit");
  t->SetFiltered(true);
  t->Open();
  std::int32_t n = 0;
  for (t->First(); !t->Eof(); t->Next()) ++n;
  EXPECT_EQ(n, 2369);
}

TEST_F(StoredFunctionSql, ArgumentsDefaultsAndVariables) {
  run(u"CREATE FUNCTION add2(a: INTEGER, b: INTEGER = 5): INTEGER; BEGIN RESULT := a + b; END;");
  // add2(1) takes b's default: 1 + 5 = 6. add2(1, 2) gives 3.
  EXPECT_EQ(run(u"SELECT add2(1), add2(1, 2) FROM ONE"), std::vector<std::string>{"6|3"});
  std::u16string message;
  EXPECT_EQ(fails(u"SELECT add2() FROM ONE", &message), kErrSFMissingParameter);
  EXPECT_NE(message.find(u"missing parameter #1 in function add2"), std::u16string::npos);
  EXPECT_EQ(fails(u"SELECT add2(1, 2, 3) FROM ONE"), kErrSFCallParamCount);
  EXPECT_EQ(fails(u"SELECT add2(1 2) FROM ONE"), kErrSFCommaOrParenExpected);
  // An "@" name declared in VAR still means the session's variable.
  run(u"CREATE PROCEDURE keep(a: INTEGER); VAR @v: INTEGER; BEGIN @v := a * 10; END;");
  run(u"EXECUTE PROCEDURE keep(4)");
  // Although @v is declared in VAR, the write lands in the session variable: 4 * 10 = 40.
  EXPECT_EQ(run(u"SELECT @v FROM ONE"), std::vector<std::string>{"40"});
  // Variables of the VAR section and RESULT inside expressions.
  run(u"CREATE FUNCTION sum3(a: INTEGER): INTEGER; VAR t: INTEGER = 1; BEGIN "
      u"t := t + a; RESULT := t; RESULT := RESULT + a; END;");
  // t starts at 1 and becomes 1 + 2 = 3. RESULT is 3, then 3 + 2 = 5.
  EXPECT_EQ(run(u"SELECT sum3(2) FROM ONE"), std::vector<std::string>{"5"});
}

TEST_F(StoredFunctionSql, RecursionSubQueriesAndRenames) {
  make_numbers(50);
  run(u"CREATE FUNCTION fact(n: INTEGER): LARGEINT; BEGIN "
      u"IF n <= 1 THEN RESULT := 1; "
      u"IF n > 1 THEN RESULT := n * fact(n - 1); END;");
  // LARGEINT holds 10! = 3628800.
  EXPECT_EQ(run(u"SELECT fact(10) FROM ONE"), std::vector<std::string>{"3628800"});
  // Without an end the nesting stops at its limit; the process goes on.
  run(u"CREATE FUNCTION down(n: INTEGER): INTEGER; BEGIN RESULT := down(n + 1); END;");
  // The recursion has no end, so it is stopped with kErrSFCallTooDeep. A later call of fact(3) = 6
  // shows the engine still runs.
  EXPECT_EQ(fails(u"SELECT down(1) FROM ONE"), kErrSFCallTooDeep);
  EXPECT_EQ(run(u"SELECT fact(3) FROM ONE"), std::vector<std::string>{"6"});

  // A correlated sub-query in a body.
  run(u"CREATE FUNCTION below(x: INTEGER): INTEGER; BEGIN "
      u"RESULT := (SELECT COUNT(*) FROM N WHERE A < x); END;");
  // The body's sub-query uses the argument x, so the call must give the same count as the literal
  // query.
  EXPECT_EQ(run(u"SELECT below(0) FROM ONE"), run(u"SELECT COUNT(*) FROM N WHERE A < 0"));
  run(u"CREATE FUNCTION related(x: INTEGER): INTEGER; BEGIN "
      u"RESULT := (SELECT COUNT(*) FROM N WHERE EXISTS (SELECT X FROM ONE WHERE ONE.X + N.A > x)); END;");
  EXPECT_EQ(run(u"SELECT related(10) FROM ONE"),
            run(u"SELECT COUNT(*) FROM N WHERE EXISTS (SELECT X FROM ONE WHERE ONE.X + N.A > 10)"));
  // The database export writes the functions after the tables.
  const std::u16string exported = test::engine_session(*db_).ExportDatabaseToSQL(
      true, false, false, false, false, false, false, false, true, false);
  EXPECT_NE(exported.find(u"CREATE FUNCTION related(x: INTEGER)"), std::u16string::npos);

  // A rename: the old name is gone, the new one works, calls of it from
  // other bodies follow it, and the export re-creates the function under it.
  run(u"CREATE FUNCTION twice(n: INTEGER): INTEGER; BEGIN RESULT := n * 2; END;");
  run(u"CREATE FUNCTION caller(n: INTEGER): INTEGER; BEGIN RESULT := twice(n) + 1; END;");
  run(u"ALTER FUNCTION twice RENAME TO doubled");
  // After the rename the old name is not found. caller's body still names twice, so calling caller
  // raises kErrSFCallNotFound.
  EXPECT_EQ(fails(u"SELECT twice(3) FROM ONE"), kErrSFCallNotFound);
  EXPECT_EQ(run(u"SELECT doubled(4) FROM ONE"), std::vector<std::string>{"8"});
  EXPECT_EQ(fails(u"SELECT caller(4) FROM ONE"), kErrSFCallNotFound);
  std::u16string sql;
  // The export writes the function under its new name.
  test::engine_session(*db_).ExportStoredFunctionsToSQL(sql);
  EXPECT_NE(sql.find(u"CREATE FUNCTION doubled(n: INTEGER)"), std::u16string::npos);
}

TEST_F(StoredFunctionSql, UsedUpCreateRaisesACleanError) {
  TKVTLocalSQLProcessor p{nullptr, false};
  test::engine_session(*db_).SetDatabaseParams(p.FDefaultDatabaseParams);
  TKVTLexer lexer(u"CREATE PROCEDURE once; BEGIN END;", nullptr);
  // Saving is started before the command is read, so it covers the command from its first token.
  lexer.StartSaveScript();
  lexer.GetNextCommand();
  TToken token;
  lexer.GetCurrentToken(token);
  auto statement = p.ParseSQLCommand(lexer, token);
  bool read_only = false;
  // The first run creates the procedure. Running the same statement object again raises
  // kErrCreateFunctionUsedUp.
  statement->ExecSQL(true, false, read_only);
  EXPECT_KVT_ERROR(statement->ExecSQL(true, false, read_only), kErrCreateFunctionUsedUp);
}

// --- storage ----------------------------------------------------------------------------------

TEST(StoredFunctionStorage, DiskDatabaseKeepsFunctionsAndSessionsSeeChanges) {
  KVTMainScope main;
  sql::RegisterSqlNodeFactory();
  test::TempFolder dir("sf_disk");
  {
    TKVTSession& s = SessionList().OpenSession("A");
    // Sessions A and B open the same file d.kvt under the database names D and D2.
    TKVTDatabase* db = test::create_open_database(s, dir, false);
    TKVTSession& s2 = SessionList().OpenSession("B");
    auto* db2 = new TKVTDatabase(&s2);
    db2->SetDatabaseName("D2");
    db2->SetDatabaseFileNameAnsi(dir.path("d.kvt"));
    db2->Open();
    std::vector<std::u16string> names;
    // A function created through one session is listed through the other, and a drop there with a
    // lower-case name is seen by the first.
    test::engine_session(*db).CreateStoredFunction(
        u"CREATE FUNCTION Seven: INTEGER; BEGIN RESULT := 7; END;");
    test::engine_session(*db2).GetStoredFunctions(names, nullptr, false);
    EXPECT_EQ(names, std::vector<std::u16string>{u"Seven"});
    test::engine_session(*db2).DropStoredFunction(u"seven");
    EXPECT_EQ(test::engine_session(*db).FindStoredFunction(u"seven"), u"");
    test::engine_session(*db).CreateStoredFunction(
        u"CREATE FUNCTION Eight: INTEGER; BEGIN RESULT := 8; END;");
    // Both are closed before session C opens the file again, so Eight must come from what was
    // stored on disk.
    db2->Close();
    db->Close();
  }
  TKVTSession& s = SessionList().OpenSession("C");
  auto* db = new TKVTDatabase(&s);
  db->SetDatabaseName("D");
  db->SetDatabaseFileNameAnsi(dir.path("d.kvt"));
  db->Open();
  TKVTVariant r;
  // The name is looked up without case, and the function returns 8.
  EXPECT_TRUE(test::engine_session(*db).ExecuteStoredFunction(u"eight", r, nullptr));
  EXPECT_EQ(r.AsInteger(), 8);
  db->Close();
}

TEST(StoredFunctionStorage, InMemoryDatabaseStreamKeepsFunctions) {
  KVTMainScope main;
  sql::RegisterSqlNodeFactory();
  TKVTSession& s = SessionList().OpenSession("M");
  auto* db = new TKVTDatabase(&s);
  db->SetDatabaseName("MS");
  db->SetInMemory(true);
  db->CreateDatabase();
  db->Open();
  test::engine_session(*db).CreateStoredFunction(kIncText);
  TKVTMemoryStream saved;
  // The stream is saved before the drop, so loading it back restores Inc.
  db->SaveDatabaseToStream(saved, TCompressionAlgorithm::caNone, 0, 4096);
  test::engine_session(*db).DropStoredFunction(u"inc");
  saved.SetPosition(0);
  db->LoadDatabaseFromStream(saved);
  TKVTVariant r;
  TKVTSQLParams args;
  args.AddCreated()->SetAsInteger(1);
  // The upper-case name finds inc, and it runs 1 + 1 = 2.
  EXPECT_TRUE(test::engine_session(*db).ExecuteStoredFunction(u"INC", r, &args));
  EXPECT_EQ(r.AsInteger(), 2);
  // A stream of a database without tables whose block the engine carried
  // as bytes before: the table count, then the block.
  Bytes old;
  // The stream holds a table count of 0, then Count 1, State 1 and one zeroed entry header.
  put_i32(old, 0);
  put_i32(old, 1);
  put_i32(old, 1);
  old.insert(old.end(), 24, 0);
  const Bytes n = name_block({u"Dbl"});
  const Bytes t = name_block({kDblText});
  old.insert(old.end(), n.begin(), n.end());
  old.insert(old.end(), t.begin(), t.end());
  // The entry header starts at 12, after the table count, Count and State. NameCRC is at +16 and
  // the text CRC at +20, with the flags used for names and texts.
  put_le_u32(old.data() + 12 + 16, CalcNameCRC(u"Dbl", true));
  put_le_u32(old.data() + 12 + 20, CalcNameCRC(kDblText, false));
  TKVTMemoryStream legacy;
  fill(legacy, old);
  db->LoadDatabaseFromStream(legacy);
  // The argument list is reused with item 0 set to 21, and Dbl gives 42.
  args.Items(0)->SetAsInteger(21);
  EXPECT_TRUE(test::engine_session(*db).ExecuteStoredFunction(u"dbl", r, &args));
  EXPECT_EQ(r.AsInteger(), 42);
  db->Close();
}

}  // namespace
}  // namespace stored_function_test
}  // namespace kvt

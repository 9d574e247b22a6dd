// Parses arbitrary text (the input read as UTF-16LE) as a filter on a fixed
// table T(A integer, B varchar(10), C wide varchar(10), D date, E double)
// and evaluates it on each of a few records, some with NULL fields.
// Checked: only the engine's exception escapes, besides the overflow and
// floating-point errors its value arithmetic raises by rule (integer sums
// and products are checked, not wrapped); a failed parse leaves the
// expression empty; a copy of the expression (a deep copy of its tree)
// evaluates like the original on every record; two evaluations of one
// record agree; a non-NULL Boolean value is what GetResult gives; the
// compiled form of the condition gives the tree's truth and value on every
// record, errors included; applied
// as the dataset filter of a small in-memory table with an index on every
// field and of the same table without indexes, it shows the same records
// in both (when neither raises: an index changes which records the rest of
// a filter is evaluated on, so an error of evaluation may show in one
// only). Filters whose value may change from one evaluation to the next
// (random numbers, the clock, running sums) are only parsed and evaluated;
// aggregates are also run as one group over all records, twice and in a
// copy, which must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/compiled_expression.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/tests/schema_test_doubles.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"

namespace {

using namespace kvt;

// Longer inputs add nothing a shorter one cannot reach, only time.
constexpr std::size_t kMaxInputBytes = 64 * 1024;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "filter expression check failed: %s\n", what);
    std::abort();
  }
}

struct Row {
  std::optional<std::int32_t> a;
  std::optional<std::string> b;
  std::optional<std::u16string> c;
  std::optional<std::int32_t> d;  // engine day number
  std::optional<double> e;
};

const Row kRows[] = {
    {1, "abc", u"\u017dlu\u0165", 738000, 1.0},
    {2, "ABX", u"\u03a9mega", std::nullopt, 2.5},
    {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {std::nullopt, "x%y", u"abc", 1, 3.0},
    {-7, "", u"", 738500, -0.5},
};

// The table and one record buffer per row, built once.
struct Fixture {
  test::TestCursor cursor;
  std::vector<std::vector<std::byte>> buffers;

  Fixture() {
    TKVTFieldDefs table;
    add(table, u"A", aftInteger, 0);
    add(table, u"B", aftString, 10);
    add(table, u"C", aftWideString, 10);
    add(table, u"D", aftDate, 0);
    add(table, u"E", aftDouble, 0);
    cursor.FTableName = u"T";
    cursor.init_fields(table);
    for (const Row& r : kRows) {
      auto& buffer = buffers.emplace_back(static_cast<std::size_t>(cursor.FRecordBufferSize),
                                          std::byte{0});
      std::byte* p = buffer.data();
      for (std::int32_t f = 0; f < cursor.FFieldDefs.Count(); ++f) SetFieldNull(p, f, true);
      TKVTVariant v;
      if (r.a) {
        v.Clear(bftSignedInt32);
        v.SetAsInteger(*r.a);
        cursor.SetFieldValue(v, 0, true, p);
      }
      if (r.b && !r.b->empty()) {
        v.Clear(bftVarchar);
        v.SetAsString(*r.b);
        cursor.SetFieldValue(v, 1, true, p);
      }
      if (r.c && !r.c->empty()) {
        v.Clear(bftWideVarchar);
        v.SetAsWideString(*r.c);
        cursor.SetFieldValue(v, 2, true, p);
      }
      if (r.d) {
        v.Clear(bftDate);
        v.SetAsKVTDate(*r.d);
        cursor.SetFieldValue(v, 3, true, p);
      }
      if (r.e) {
        v.Clear(bftDouble);
        v.SetAsDouble(*r.e);
        cursor.SetFieldValue(v, 4, true, p);
      }
    }
  }
  static void add(TKVTFieldDefs& defs, const char16_t* name, TKVTAdvancedFieldType t,
                  std::int32_t size) {
    TKVTFieldDef* def = defs.AddCreated();
    def->SetName(name);
    def->SetFieldDefDataType(t, size);
  }
};

// The rows above in table T(N integer, A .. E as above) of an in-memory
// database, with an index on each of A .. E (B's ignoring case, E's
// descending) or without indexes; a cursor on it in physical order.
struct TableFixture {
  std::unique_ptr<TKVTLocalSession> session;
  std::unique_ptr<TKVTLocalCursor> cursor;
  std::vector<std::byte> buffer;

  TableFixture(Fixture& fx, bool indexed) {
    session = std::make_unique<TKVTLocalSession>();
    session->FInMemory = true;
    session->FDatabaseFileName = indexed ? "fuzz_filter_indexed" : "fuzz_filter_plain";
    session->FDatabaseName = session->FDatabaseFileName;
    session->SetConnected(true);
    TKVTFieldDefs table;
    Fixture::add(table, u"N", aftInteger, 0);
    for (std::int32_t f = 0; f < fx.cursor.FFieldDefs.Count(); ++f) {
      table.AddCreated()->Assign(*fx.cursor.FFieldDefs.GetDef(f));
    }
    TKVTIndexDefs indexes;
    if (indexed) {
      for (const char16_t* field : {u"A", u"B", u"C", u"D", u"E"}) {
        TKVTIndexDef* def = indexes.AddCreated();
        def->SetName(std::u16string(u"IX_") + field);
        def->AssignByNames({field}, {field[0] == u'E' ? u"DESC" : u"ASC"},
                           {field[0] == u'B' ? u"NO_CASE" : u"CASE"});
      }
    }
    TKVTConstraintDefs constraints;
    cursor.reset(static_cast<TKVTLocalCursor*>(session->CreateCursor(u"T", false).release()));
    cursor->FInMemory = true;
    cursor->CreateTable(table, indexes, constraints);
    cursor.reset(static_cast<TKVTLocalCursor*>(session->CreateCursor(u"T", false).release()));
    cursor->FInMemory = true;
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    buffer.assign(static_cast<std::size_t>(cursor->FRecordBufferSize), std::byte{0});
    cursor->FCurrentRecordBuffer = buffer.data();
    for (std::size_t n = 0; n < fx.buffers.size(); ++n) {
      cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
      TKVTVariant v;
      v.SetAsInteger(static_cast<std::int32_t>(n));
      cursor->SetFieldValue(v, 0, true);
      for (std::int32_t f = 0; f < fx.cursor.FFieldDefs.Count(); ++f) {
        fx.cursor.FCurrentRecordBuffer = fx.buffers[n].data();
        fx.cursor.GetFieldValue(v, f, true, true);
        cursor->SetFieldValue(v, f + 1, true);
      }
      cursor->InternalPost(true);
      check(cursor->FErrorCode == 0, "a row of the table fixture was refused");
    }
  }

  // The numbers of the records the filter shows, or nothing when the
  // filter raised.
  std::optional<std::vector<std::int32_t>> shown(std::u16string_view text) {
    std::optional<std::vector<std::int32_t>> out;
    try {
      cursor->ActivateFilters(text, false, false);
      out.emplace();
      cursor->InternalFirst();
      while (cursor->GetRecordBuffer(grmNext) == grrOK) {
        TKVTVariant v;
        cursor->GetFieldValue(v, 0, true, true);
        out->push_back(v.AsInteger());
      }
    } catch (const EKVTException&) {
      out.reset();
    } catch (...) {
      // Whatever the caller makes of it, the next input starts unfiltered.
      cursor->DeactivateFilters();
      throw;
    }
    cursor->DeactivateFilters();
    return out;
  }
};

// What one evaluation gave: an engine error code, or a value.
struct Outcome {
  std::int32_t error = 0;
  bool present = false;
  TKVTBaseFieldType type = bftUnknown;
  bool null = true;
  std::vector<std::byte> bytes;

  bool operator==(const Outcome&) const = default;
};

// Outcome.error for the value arithmetic's own errors, which carry no
// engine code.
constexpr std::int32_t kArithmeticOverflow = -1;
constexpr std::int32_t kFloatingPointError = -2;

Outcome snapshot(const TKVTVariant* v) {
  Outcome o;
  if (v == nullptr) return o;
  o.present = true;
  o.type = v->DataType();
  o.null = v->IsNull();
  if (o.null) return o;
  std::int32_t size = v->DataSize();
  // Texts are compared up to their end; what follows in the buffer is
  // not part of the value.
  if (v->IsWideStringDataType()) {
    size = std::min(size, v->StrLen() * 2);
  } else if (v->IsStringDataType() && !v->IsBlob()) {
    size = std::min(size, v->StrLen());
  }
  if (size > 0) o.bytes.assign(v->PData(), v->PData() + size);
  return o;
}

// Runs Evaluate (which gives an Outcome), turning the errors that may
// escape an evaluation into outcomes.
template <typename F>
Outcome guarded(const F& Evaluate) {
  try {
    return Evaluate();
  } catch (const EKVTException& e) {
    Outcome o;
    o.error = e.NativeError();
    return o;
  } catch (const EIntOverflow&) {
    Outcome o;
    o.error = kArithmeticOverflow;
    return o;
  } catch (const EMathError&) {
    Outcome o;
    o.error = kFloatingPointError;
    return o;
  }
}

Outcome evaluate(TKVTExpression& expr, std::byte* buffer) {
  return guarded([&] {
    expr.AssignCursorBuffer(buffer);
    return snapshot(expr.GetValue(true));
  });
}

// The condition's truth on a record (GetResult's), by the tree or by
// Program, the compiled form of the same tree.
Outcome truth(TKVTExpression& expr, CompiledExpression* Program, std::byte* buffer) {
  return guarded([&] {
    bool r;
    if (Program != nullptr) {
      Program->AssignCursorBuffer(buffer);
      r = Program->Result();
    } else {
      expr.AssignCursorBuffer(buffer);
      r = expr.RootExprNode()->GetBooleanValue();
    }
    Outcome o;
    o.present = true;
    o.type = bftLogical;
    o.null = false;
    o.bytes.push_back(std::byte{r ? std::uint8_t{1} : std::uint8_t{0}});
    return o;
  });
}

// An aggregate filter run as one group over every record (from the first
// record's buffer, where a separator is read at Init).
Outcome run_group(TKVTExpression& expr, Fixture& fx) {
  try {
    expr.AssignCursorBuffer(fx.buffers.front().data());
    expr.Init();
    for (auto& buffer : fx.buffers) {
      expr.AssignCursorBuffer(buffer.data());
      expr.Accumulate(1);
    }
    return snapshot(expr.GetValue(true));
  } catch (const EKVTException& e) {
    Outcome o;
    o.error = e.NativeError();
    return o;
  }
}

// Words whose value differs between evaluations or copies of one filter.
bool is_volatile(std::u16string_view text) {
  std::string upper;
  upper.reserve(text.size());
  for (const char16_t c : text) {
    upper += (c >= u'a' && c <= u'z') ? static_cast<char>(c - u'a' + 'A')
             : c < 0x80                ? static_cast<char>(c)
                                       : '?';
  }
  for (const char* word : {"RAND", "SYSDATE", "NOW", "CURRENT_", "CUMSUM", "CUMPROD"}) {
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

void run(Fixture& fx, TableFixture& indexed, TableFixture& plain, std::u16string_view text) {
  TKVTExpression expr(nullptr, nullptr);
  try {
    expr.ParseForFilter(&fx.cursor, text, false, false);
  } catch (const EKVTException&) {
    check(expr.IsEmpty(), "a failed parse left a tree");
    return;
  }
  check(!expr.IsEmpty(), "a parse without error gave no tree");
  const bool stable = !is_volatile(text) && !expr.IsAggregated();

  TKVTExpression copy(nullptr, nullptr);
  bool copied = false;
  if (stable) {
    try {
      copy.Assign(expr, true);
      copied = true;
    } catch (const EKVTException& e) {
      check(e.NativeError() == kErrMakeCopyNotSupported, "copy failed with an unexpected code");
    }
  }

  // Aggregates: a group run twice, and a copy's run, give one result.
  if (expr.IsAggregated() && !is_volatile(text)) {
    const Outcome first = run_group(expr, fx);
    check(run_group(expr, fx) == first, "two runs of a group differ");
    TKVTExpression group_copy(nullptr, nullptr);
    bool group_copied = false;
    try {
      group_copy.Assign(expr, true);
      group_copied = true;
    } catch (const EKVTException& e) {
      check(e.NativeError() == kErrMakeCopyNotSupported, "copy failed with an unexpected code");
    }
    if (group_copied) check(run_group(group_copy, fx) == first, "the copy's group differs");
  }

  std::optional<CompiledExpression> program;
  if (stable) program.emplace(*expr.RootExprNode());
  for (auto& buffer : fx.buffers) {
    const Outcome first = evaluate(expr, buffer.data());
    if (!stable) continue;
    check(truth(expr, &*program, buffer.data()) == truth(expr, nullptr, buffer.data()),
          "the compiled form and the tree disagree");
    check(guarded([&] { return snapshot(program->Value()); }) ==
              guarded([&] { return snapshot(expr.RootExprNode()->GetDataValue()); }),
          "the compiled form and the tree give different values");
    check(evaluate(expr, buffer.data()) == first, "two evaluations of a record differ");
    if (copied) check(evaluate(copy, buffer.data()) == first, "the copy evaluates differently");
    if (first.error == 0 && first.present && !first.null && first.type == bftLogical) {
      expr.AssignCursorBuffer(buffer.data());
      const bool value = expr.GetValue(true)->AsBoolean();
      bool result = false;
      try {
        result = expr.GetResult();
      } catch (const EKVTException&) {
        check(false, "GetResult failed where GetValue did not");
      }
      check(result == value, "GetResult differs from the Boolean value");
    }
  }
  if (!stable) return;
  const auto with_indexes = indexed.shown(text);
  const auto without = plain.shown(text);
  if (with_indexes && without) {
    check(*with_indexes == *without, "the records found depend on the indexes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return 0;
  static Fixture fx;
  static TableFixture indexed(fx, true);
  static TableFixture plain(fx, false);
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  try {
    run(fx, indexed, plain, text);
  } catch (const EKVTException&) {
    // Errors of evaluation outside the checked calls (GetValue of a
    // Boolean) are the engine's own and fine.
  } catch (const EIntOverflow&) {
    // A checked integer sum or product out of its type's range.
  } catch (const EMathError&) {
    // A floating-point result out of range or undefined.
  } catch (const std::exception& e) {
    std::fprintf(stderr, "non-engine exception escaped: %s\n", e.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "non-engine exception escaped\n");
    std::abort();
  }
  return 0;
}

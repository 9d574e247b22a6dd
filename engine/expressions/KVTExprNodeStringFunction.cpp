#include "engine/expressions/KVTExprNodeStringFunction.h"

#include <algorithm>
#include <cstring>

#include "engine/expressions/KVTExprNodeCast.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/blob_text.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/string_helpers.h"

namespace kvt {

namespace {

bool is_plain_ansi(const TKVTVariant& v) noexcept {
  return !v.IsBlob() && (v.DataType() == bftChar || v.DataType() == bftVarchar);
}
bool is_plain_wide(const TKVTVariant& v) noexcept {
  return !v.IsBlob() && (v.DataType() == bftWideChar || v.DataType() == bftWideVarchar);
}

// A value's text as 8-bit bytes: a view of a plain ANSI text's bytes, else
// the value converted into scratch (16-bit texts through the code page;
// NULL reads as empty).
std::string_view ansi_text(const TKVTVariant& v, std::string& scratch) {
  if (v.IsNull()) return {};
  if (is_plain_ansi(v)) {
    return {reinterpret_cast<const char*>(v.PData()), static_cast<std::size_t>(std::max(v.StrLen(), 0))};
  }
  scratch = v.AsString();
  return scratch;
}

// A value's text as UTF-16, in scratch (record buffers need not align their
// 16-bit texts, so the units are copied). NULL reads as empty.
std::u16string_view wide_text(const TKVTVariant& v, std::u16string& scratch) {
  if (v.IsNull()) {
    scratch.clear();
  } else if (is_plain_wide(v)) {
    scratch.resize(static_cast<std::size_t>(std::max(v.StrLen(), 0)));
    std::memcpy(scratch.data(), v.PData(), scratch.size() * 2);
  } else {
    scratch = v.AsWideString();
  }
  return scratch;
}

// Value := Text as Type (an empty text makes it NULL of Type).
void set_ansi(TKVTVariant& Value, TKVTBaseFieldType Type, std::string_view Text) {
  Value.Clear(Type);
  if (!Text.empty()) Value.SetAsString(Text);
}
void set_wide(TKVTVariant& Value, TKVTBaseFieldType Type, std::u16string_view Text) {
  Value.Clear(Type);
  if (!Text.empty()) Value.SetAsWideString(Text);
}

// A result of Chars characters of Unit bytes: the memory manager's limit
// error above kMaxStringResultChars or above the manager's own limit.
void check_result_size(std::int64_t Chars, std::int64_t Unit) {
  std::int64_t limit = kMaxStringResultChars * Unit;
  const std::int64_t own = EngineMemoryManager().MaxMemorySize();
  if (own > 0 && own < limit) limit = own;
  if (Chars > limit / Unit) {
    RaiseKVTError(kErrMemoryLimitExceeded, u"Memory limit exceeded (Limit = %d bytes)", {limit});
  }
}

template <typename Char>
bool is_blank(Char c) noexcept {
  return static_cast<std::make_unsigned_t<Char>>(c) <= 32;
}

template <typename Char>
std::basic_string_view<Char> strip(std::basic_string_view<Char> s, bool Leading, bool Trailing) {
  std::size_t from = 0;
  std::size_t to = s.size();
  if (Leading) {
    while (from < to && is_blank(s[from])) ++from;
  }
  if (Trailing) {
    while (to > from && is_blank(s[to - 1])) --to;
  }
  return s.substr(from, to - from);
}

// TRIM(LEADING | TRAILING | BOTH c FROM s) on one kind of text; an empty
// result means NULL.
template <typename Char>
std::basic_string_view<Char> strip_char(std::basic_string_view<Char> s, Char c, TKVTTrimType t) {
  std::size_t from = 0;
  std::size_t to = s.size();
  if (t != attTrailing) {
    while (from < to && s[from] == c) ++from;
  }
  if (t != attLeading) {
    while (to > from && s[to - 1] == c) --to;
  }
  return s.substr(from, to - from);
}

// Characters of s from the 1-based position P, at most K of them.
template <typename Char>
std::basic_string_view<Char> sub(std::basic_string_view<Char> s, std::int32_t P, std::int32_t K) {
  if (K <= 0) return {};
  const std::int64_t start = std::max<std::int64_t>(P, 1) - 1;
  if (start >= static_cast<std::int64_t>(s.size())) return {};
  return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(K));
}

// Every occurrence of F in S (left to right, no overlaps, with case) by R,
// into Out. F is not empty.
template <typename Char>
void replace_all(std::basic_string_view<Char> S, std::basic_string_view<Char> F,
                 std::basic_string_view<Char> R, std::basic_string<Char>& Out) {
  std::int64_t hits = 0;
  for (std::size_t at = S.find(F); at != S.npos; at = S.find(F, at + F.size())) ++hits;
  const std::int64_t chars = static_cast<std::int64_t>(S.size()) +
                             hits * (static_cast<std::int64_t>(R.size()) - static_cast<std::int64_t>(F.size()));
  check_result_size(chars, sizeof(Char));
  Out.clear();
  Out.reserve(static_cast<std::size_t>(chars));
  std::size_t from = 0;
  for (std::size_t at = S.find(F); at != S.npos; at = S.find(F, from)) {
    Out.append(S.substr(from, at - from));
    Out.append(R);
    from = at + F.size();
  }
  Out.append(S.substr(from));
}

template <typename Char>
void repeat_text(std::basic_string_view<Char> S, std::int32_t N, std::basic_string<Char>& Out) {
  const std::int64_t chars = static_cast<std::int64_t>(S.size()) * N;
  check_result_size(chars, sizeof(Char));
  Out.clear();
  Out.reserve(static_cast<std::size_t>(chars));
  Out.append(S);
  // Doubling copies each byte once in a few large moves, where appending
  // S n times makes n calls (REPEAT('x', 200000000) from a filter text).
  // The reserve above keeps the buffer in place while it copies from itself.
  const auto total = static_cast<std::size_t>(chars);
  while (!Out.empty() && Out.size() < total) {
    Out.append(Out.data(), std::min(Out.size(), total - Out.size()));
  }
}

}  // namespace

// --- string node ----------------------------------------------------------------------

TKVTExprNodeStringFunction::TKVTExprNodeStringFunction(TKVTExpression* aParentExpr,
                                                       TKVTDataOperator Op, NodePtr Node1,
                                                       NodePtr Node2, TKVTTrimType aTrimType,
                                                       bool CaseInsensitive, bool PartialKey)
    : TKVTExprNode(aParentExpr, Op, std::move(Node1), std::move(Node2), CaseInsensitive, PartialKey),
      FTrimType(aTrimType) {}

TKVTVariant& TKVTExprNodeStringFunction::child_value(std::int32_t Index) {
  TKVTVariant* v = Child(Index)->GetDataValue();
  if (v == nullptr) RaiseNilPointer(kErrBooleanValueNil);
  return *v;
}

bool TKVTExprNodeStringFunction::load() {
  const std::int32_t index = FOperator == doTRIM && ChildrenCount() > 1 ? 1 : 0;
  Value.SetMaxStrLen(0);
  Value.Assign(&child_value(index), false, true);
  Value.SetMaxStrLen(0);
  if (!Value.IsStringDataType()) Value.Cast(bftVarchar);
  return !Value.IsNull();
}

void TKVTExprNodeStringFunction::publish_ansi(TKVTBaseFieldType Type) {
  if (FAnsi.empty() || Type != bftVarchar) {
    set_ansi(Value, Type, FAnsi);
    return;
  }
  // The text and its terminator, as the value type stores a varchar.
  Value.SetData(FAnsi.c_str(), checked_add(narrow<std::int32_t>(FAnsi.size()), 1), bftVarchar,
                false, false);
}

void TKVTExprNodeStringFunction::publish_wide(TKVTBaseFieldType Type) {
  if (FWide.empty() || Type != bftWideVarchar) {
    set_wide(Value, Type, FWide);
    return;
  }
  Value.SetData(FWide.c_str(), checked_mul(checked_add(narrow<std::int32_t>(FWide.size()), 1), 2),
                bftWideVarchar, false, false);
}

void TKVTExprNodeStringFunction::keep_wide(std::u16string_view Part) {
  if (Part.empty()) {
    FWide.clear();
    return;
  }
  const auto from = static_cast<std::size_t>(Part.data() - FWide.data());
  FWide.resize(from + Part.size());
  FWide.erase(0, from);
}

TKVTVariant* TKVTExprNodeStringFunction::GetDataValue() {
  switch (FOperator) {
    case doCONCAT: concat(); break;
    case doUPPER: change_case(true); break;
    case doLOWER: change_case(false); break;
    case doTRIM:
      if (ChildrenCount() > 1) {
        trim_char();
      } else {
        trim_blanks(true, true);
      }
      break;
    case doLTRIM: trim_blanks(true, false); break;
    case doRTRIM: trim_blanks(false, true); break;
    case doLENGTH: length(); break;
    case doPOS: pos(); break;
    case doSUBString: substring(); break;
    case doASCII: ascii(); break;
    case doCHR: chr(); break;
    case doREPEAT: repeat(); break;
    case doREPLACE: replace(); break;
    default:
      RaiseKVTError(kErrStringUnknownOperator, u"Unknown operator: '%s'",
                    {GetOperatorName(FOperator)});
  }
  MarkEvaluated();
  return &Value;
}

// The operands in order, NULL as empty, into one buffer sized for the
// texts first; a 16-bit result when any operand is 16-bit.
void TKVTExprNodeStringFunction::concat() {
  if (ChildrenCount() == 1) {
    load();
    return;
  }
  bool wide = false;
  std::int64_t chars = 0;
  // Each operand is evaluated once; its value stays valid until the child
  // is evaluated again, so the pointers serve the second pass.
  FOperands.clear();
  for (std::int32_t i = 0; i < ChildrenCount(); ++i) {
    TKVTVariant* v = &child_value(i);
    FOperands.push_back(v);
    if (v->IsWideStringDataType()) wide = true;
    if (!v->IsNull() && (is_plain_ansi(*v) || is_plain_wide(*v))) chars += v->StrLen();
  }
  check_result_size(chars, wide ? 2 : 1);
  std::string scratch;
  std::u16string wscratch;
  if (wide) {
    FWide.clear();
    FWide.reserve(static_cast<std::size_t>(chars));
    for (std::int32_t i = 0; i < ChildrenCount(); ++i) FWide.append(wide_text(*FOperands[static_cast<std::size_t>(i)], wscratch));
    check_result_size(static_cast<std::int64_t>(FWide.size()), 2);
    publish_wide(bftWideVarchar);
  } else {
    FAnsi.clear();
    FAnsi.reserve(static_cast<std::size_t>(chars));
    for (std::int32_t i = 0; i < ChildrenCount(); ++i) FAnsi.append(ansi_text(*FOperands[static_cast<std::size_t>(i)], scratch));
    check_result_size(static_cast<std::int64_t>(FAnsi.size()), 1);
    publish_ansi(bftVarchar);
  }
}

void TKVTExprNodeStringFunction::change_case(bool Upper) {
  if (!load()) return;
  const TKVTBaseFieldType type = Value.DataType();
  if (Value.IsWideStringDataType()) {
    const std::u16string_view s = wide_text(Value, FWide);
    FWide = Upper ? WideUpperCaseText(s) : WideLowerCaseText(s);
    publish_wide(type);
    return;
  }
  std::string scratch;
  FAnsi.assign(ansi_text(Value, scratch));
  const CodePage& cp = engine_code_page();
  for (char& c : FAnsi) {
    const auto b = static_cast<std::uint8_t>(c);
    c = static_cast<char>(Upper ? cp.to_upper(b) : cp.to_lower(b));
  }
  publish_ansi(type);
}

void TKVTExprNodeStringFunction::trim_blanks(bool Leading, bool Trailing) {
  if (!load()) return;
  const TKVTBaseFieldType type = Value.DataType();
  if (Value.IsWideStringDataType()) {
    keep_wide(strip(wide_text(Value, FWide), Leading, Trailing));
    publish_wide(type);
    return;
  }
  std::string scratch;
  FAnsi.assign(strip(ansi_text(Value, scratch), Leading, Trailing));
  publish_ansi(type);
}

// TRIM(LEADING | TRAILING | BOTH c FROM s): only c's first character
// counts; a NULL c gives NULL; an empty c is a range error.
void TKVTExprNodeStringFunction::trim_char() {
  if (!load()) return;
  const TKVTBaseFieldType type = Value.DataType();
  const TKVTVariant& c = child_value(0);
  if (c.IsNull()) {
    Value.Clear(type);
    return;
  }
  if (Value.IsWideStringDataType()) {
    std::u16string cs;
    if (wide_text(c, cs).empty()) throw ERangeError();
    keep_wide(strip_char(wide_text(Value, FWide), cs[0], FTrimType));
    publish_wide(type);
    return;
  }
  std::string cs_scratch;
  const std::string_view cs = ansi_text(c, cs_scratch);
  if (cs.empty()) throw ERangeError();
  const char first = cs[0];
  std::string scratch;
  FAnsi.assign(strip_char(ansi_text(Value, scratch), first, FTrimType));
  publish_ansi(type);
}

void TKVTExprNodeStringFunction::length() {
  const TKVTVariant& v = child_value(0);
  std::int32_t n = 0;
  if (!v.IsNull()) {
    if (v.IsStringDataType()) {
      n = v.StrLen();
    } else {
      FScratch.Assign(&v, false, true);
      FScratch.Cast(bftVarchar);
      n = FScratch.IsNull() ? 0 : FScratch.StrLen();
    }
  }
  Value.Clear(bftSignedInt32);
  Value.SetAsInteger(std::max(n, 0));
}

void TKVTExprNodeStringFunction::pos() {
  const TKVTVariant& a = child_value(0);
  const TKVTVariant& b = child_value(1);
  std::int32_t at = 0;
  if (!a.IsNull() && !b.IsNull()) {
    if (is_plain_ansi(a) && is_plain_ansi(b)) {
      std::string sa, sb;
      const std::string_view va = ansi_text(a, sa);
      const std::string_view vb = ansi_text(b, sb);
      const std::size_t i = va.empty() ? vb.npos : vb.find(va);
      if (i != vb.npos) at = checked_add(static_cast<std::int32_t>(i), 1);
    } else {
      std::u16string sa;
      const std::u16string_view va = wide_text(a, sa);
      const std::u16string_view vb = wide_text(b, FWide);
      const std::size_t i = va.empty() ? vb.npos : vb.find(va);
      if (i != vb.npos) at = checked_add(static_cast<std::int32_t>(i), 1);
    }
  }
  Value.Clear(bftSignedInt32);
  Value.SetAsInteger(at);
}

// SUBSTRING(s FROM p [FOR k]): without k the length of s (which evaluates
// s a second time). A NULL p or k raises 30016.
void TKVTExprNodeStringFunction::substring() {
  const std::int32_t p = child_value(1).AsInteger();
  std::int32_t k;
  if (ChildrenCount() >= 3) {
    k = child_value(2).AsInteger();
  } else {
    const TKVTVariant& v = child_value(0);
    if (v.IsNull()) {
      k = 0;
    } else if (v.IsStringDataType()) {
      k = v.StrLen();
    } else {
      FScratch.Assign(&v, false, true);
      FScratch.Cast(bftVarchar);
      k = FScratch.IsNull() ? 0 : FScratch.StrLen();
    }
  }
  Value.SetMaxStrLen(0);
  Value.Assign(&child_value(0), false, true);
  if (Value.IsNull()) return;
  if (!Value.IsStringDataType()) Value.Cast(bftVarchar);
  const TKVTBaseFieldType type = Value.DataType();
  if (Value.IsWideStringDataType()) {
    keep_wide(sub(wide_text(Value, FWide), p, k));
    publish_wide(type);
    return;
  }
  std::string scratch;
  FAnsi.assign(sub(ansi_text(Value, scratch), p, k));
  publish_ansi(type);
}

void TKVTExprNodeStringFunction::ascii() {
  std::string scratch;
  const std::string_view s = ansi_text(child_value(0), scratch);
  Value.Clear(bftSignedInt32);
  if (s.empty()) return;
  Value.SetAsInteger(engine_code_page().to_unicode(static_cast<std::uint8_t>(s[0])));
}

void TKVTExprNodeStringFunction::chr() {
  const std::int32_t n = child_value(0).AsInteger();
  const char16_t c = static_cast<char16_t>(n & 0xFF);
  FAnsi = engine_code_page().encode(std::u16string_view(&c, 1));
  publish_ansi(bftVarchar);
}

void TKVTExprNodeStringFunction::repeat() {
  const std::int32_t n = child_value(1).AsInteger();
  if (n <= 0) {
    Value.Clear(bftUnknown);
    return;
  }
  const TKVTVariant& v = child_value(0);
  if (v.IsWideStringDataType()) {
    std::u16string s;
    wide_text(v, s);
    repeat_text(std::u16string_view(s), n, FWide);
    publish_wide(bftWideVarchar);
    return;
  }
  std::string scratch;
  const std::string_view s = ansi_text(v, scratch);
  repeat_text(s, n, FAnsi);
  publish_ansi(bftVarchar);
}

// REPLACE(s, f, r): 16-bit when s is, else on the ANSI bytes; an empty f
// changes nothing.
void TKVTExprNodeStringFunction::replace() {
  const TKVTVariant& s = child_value(0);
  const TKVTVariant& f = child_value(1);
  const TKVTVariant& r = child_value(2);
  if (s.IsWideStringDataType()) {
    std::u16string ss, fs, rs;
    wide_text(s, ss);
    wide_text(f, fs);
    wide_text(r, rs);
    if (fs.empty()) {
      FWide = ss;
    } else {
      replace_all<char16_t>(ss, fs, rs, FWide);
    }
    publish_wide(bftWideVarchar);
    return;
  }
  std::string s1, s2, s3;
  const std::string_view ss = ansi_text(s, s1);
  const std::string_view fs = ansi_text(f, s2);
  const std::string_view rs = ansi_text(r, s3);
  if (fs.empty()) {
    FAnsi.assign(ss);
  } else {
    replace_all(ss, fs, rs, FAnsi);
  }
  publish_ansi(bftVarchar);
}

// --- declared types and sizes ------------------------------------------------------------

void TKVTExprNodeStringFunction::DetectConcatResultType(bool bForceDetect) {
  if (!bForceDetect && (FConcatDataType != aftUnknown || ChildrenCount() == 0)) return;
  std::int32_t size = 0;
  std::int32_t non_text = 0;
  TKVTAdvancedFieldType type = aftUnknown;
  std::vector<std::int32_t> to_cast;
  for (std::int32_t i = 0; i < ChildrenCount(); ++i) {
    const TKVTAdvancedFieldType own = Child(i)->GetDataType();
    // Until a text operand gave the result a type, an operand's own type
    // stands (so a number first does not leave the result untyped).
    const TKVTAdvancedFieldType t = type == aftUnknown ? own : GetCommonAdvancedFieldType(own, type);
    const bool text_result = t == aftChar || t == aftString || t == aftWideChar || t == aftWideString;
    if (text_result) type = t;
    if (text_result && IsStringAdvancedFieldType(own)) {
      size = checked_add(size, Child(i)->GetDataSize());
    } else {
      // An operand that is no text reaches the result through a CAST and
      // may be as long as any text: it counts a whole text size, so that
      // the declared size never falls below a text operand's own.
      to_cast.push_back(i);
      ++non_text;
    }
  }
  if (non_text > 0) size = checked_add(size, checked_mul(non_text, kStringFunctionSize));
  FConcatDataType = type;
  FConcatDataSize = size;
  if (type == aftUnknown) return;
  for (const std::int32_t i : to_cast) {
    auto cast = std::make_unique<TKVTExprNodeCast>(LParentExpr, nullptr, type, nullptr);
    TKVTExprNodeCast* c = cast.get();
    c->AddChild(ReplaceChild(i, std::move(cast)));
  }
}

TKVTAdvancedFieldType TKVTExprNodeStringFunction::GetDataType() {
  switch (FOperator) {
    case doLENGTH:
    case doPOS:
    case doASCII: return aftInteger;
    case doCONCAT: DetectConcatResultType(false); return FConcatDataType;
    case doTRIM:
      if (ChildrenCount() > 1) return Child(1)->GetDataType();
      return ChildrenCount() == 1 ? Child(0)->GetDataType() : aftUnknown;
    case doCHR: return aftWideChar;
    default: return ChildrenCount() > 0 ? Child(0)->GetDataType() : aftUnknown;
  }
}

std::int32_t TKVTExprNodeStringFunction::GetDataSize() {
  switch (FOperator) {
    case doCONCAT: DetectConcatResultType(false); return FConcatDataSize;
    case doTRIM:
      if (ChildrenCount() > 1) return Child(1)->GetDataSize();
      return ChildrenCount() == 1 ? Child(0)->GetDataSize() : 0;
    case doUPPER:
    case doLOWER:
    case doLTRIM:
    case doRTRIM:
    case doSUBString: return ChildrenCount() > 0 ? Child(0)->GetDataSize() : 0;
    case doCHR: return 1;
    case doREPEAT:
    case doREPLACE: return kStringFunctionSize;
    default: return 0;
  }
}

TKVTExprNode::NodePtr TKVTExprNodeStringFunction::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeStringFunction>(aParentExpr, true, false);
}

void TKVTExprNodeStringFunction::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  if (Source == this) return;
  const auto* s = static_cast<const TKVTExprNodeStringFunction*>(Source);
  FTrimType = s->FTrimType;
  FConcatDataSize = s->FConcatDataSize;
  FConcatDataType = s->FConcatDataType;
}

// --- BLOB literal ---------------------------------------------------------------------------

TKVTExprNodeBLOBFunction::TKVTExprNodeBLOBFunction(TKVTExpression* aParentExpr,
                                                   TKVTDataOperator Op, std::string_view BLOBValue,
                                                   TKVTBLOBValueFormat BLOBValueFormat)
    : TKVTExprNode(aParentExpr, Op, false, false) {
  const std::u16string text = engine_code_page().decode(BLOBValue);
  EngineBuffer buffer;
  try {
    buffer = BLOBValueFormat == bvfMIME64 ? Base64TextToBuffer(text) : HexTextToBuffer(text);
  } catch (const Exception&) {
    // The message quotes a long literal by its first 64 characters.
    constexpr std::size_t kQuoted = 64;
    const std::u16string quoted =
        text.size() > kQuoted ? text.substr(0, kQuoted) + u"..." : text;
    RaiseKVTError(kErrBlobLiteralInvalid, u"Error - cannot convert BLOB value \"%s\", format = %d",
                  {quoted, static_cast<std::int32_t>(BLOBValueFormat)});
  }
  Value.Clear(bftBlob);
  if (buffer) {
    const std::int64_t size = engine_buffer_size(buffer);
    Value.InternalSetBuffer(buffer.release(), narrow<std::int32_t>(size));
  }
}

TKVTVariant* TKVTExprNodeBLOBFunction::GetDataValue() {
  if (FOperator != doTOBLOB) {
    RaiseKVTError(kErrBlobUnknownOperator, u"Unknown operator: '%s'", {GetOperatorName(FOperator)});
  }
  MarkEvaluated();
  return &Value;
}

TKVTExprNode::NodePtr TKVTExprNodeBLOBFunction::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeBLOBFunction>(aParentExpr, false, false);
}

}  // namespace kvt

/*
 * Implements the helpers, the numbered text forms with their process-wide registry, and the base
 * coding object. BytesToFormat and FormatToBytes look a form up by number through
 * FindStringFormat, check the input with IsValid, then call its StrTo or ToStr. Each form is a
 * function-local singleton, and HEXL, MIME64 and XX reuse their parent's code through the virtual
 * CharTable. TProtection forwards BeginCoding, CodeBlock and EndCoding along its chain. CodeBuffer
 * and CodeStream bracket their CodeBlock calls with one BeginCoding and one EndCoding, and
 * EndCoding runs even when coding throws. CodeFile and CodeAnsiString route through CodeStream,
 * which also reports progress through the global callback.
 */
#include "engine/crypto/KVTCyxUtil3.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "engine/crypto/cyx_internal.h"
#include "engine/foundation/KVTCYXCRC.h"
#include "engine/foundation/KVTCYXFmt.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/KVTConst.h"

namespace kvt {

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

namespace {

// CRC preset 3 is CRC-16 with the polynomial 0x8005, reflected (0xA001).
const TCrcParams& crc16_params() {
  // Built once on first use; initialization of a function-local static is thread-safe, so
  // concurrent first callers share one table.
  static const TCrcParams params = [] {
    TCrcParams p;
    SetupCrcPreset(p, 3);
    return p;
  }();
  return params;
}

}  // namespace

// Table-driven reflected CRC: each byte is xored into the low 8 bits, the running value shifts
// right by 8 and takes the table entry for that index. There is no initial or final inversion, so
// long input can be fed in pieces by passing each result back as CRC.
std::uint16_t UpdateCrc16(std::uint16_t CRC, const void* Data, std::int32_t Size) noexcept {
  // Leaving CRC unchanged makes an empty piece a no-op in a chained computation.
  if (Data == nullptr || Size <= 0) return CRC;
  const std::uint32_t* table = crc16_params().Table.data();
  const auto* p = static_cast<const std::uint8_t*>(Data);
  std::uint32_t c = CRC;
  for (std::int32_t i = 0; i < Size; ++i) c = (c >> 8) ^ table[(c ^ p[i]) & 0xFFu];
  return static_cast<std::uint16_t>(c);
}

std::uint32_t PlainCrc32(std::uint32_t CRC, const void* Data, std::int32_t Size) noexcept {
  return UpdateCRC32(CRC, Data, Size);
}

void SwapBytes32Array(const std::uint32_t* Source, std::uint32_t* Dest, std::int32_t Count) noexcept {
  // Each element is read before its own slot is written, so Dest may equal Source; Count of 0 or
  // less does nothing.
  for (std::int32_t i = 0; i < Count; ++i) Dest[i] = SwapBytes32(Source[i]);
}

std::string InsertLineBreaks(std::string_view S, std::int32_t Count) {
  // No breaks for Count of 0 or less, or for a string no longer than one piece: Count 3 with "abc"
  // returns "abc" without CR LF.
  if (Count <= 0 || static_cast<std::size_t>(Count) >= S.size()) return std::string(S);
  const auto piece = static_cast<std::size_t>(Count);
  std::string out;
  // Two extra characters for each complete piece.
  out.reserve(S.size() + 2 * (S.size() / piece));
  for (std::size_t pos = 0; pos < S.size(); pos += piece) {
    const std::string_view part = S.substr(pos, piece);
    out.append(part);
    // Only full pieces get CR LF: with Count 3, "abcdefg" becomes "abc\r\ndef\r\ng", while
    // "abcdef" becomes "abc\r\ndef\r\n".
    if (part.size() == piece) out.append("\r\n");
  }
  return out;
}

std::string RemoveLineBreaks(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (const char c : S) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

void ReportProgress(const void* Sender, std::int64_t Current, std::int64_t Maximal) {
  // The pointer is loaded once, so the value tested is the value called, even if another thread
  // changes the callback meanwhile.
  if (const TProgressCallback callback = ProgressCallback.load()) callback(Sender, Current, Maximal);
}

// ---------------------------------------------------------------------------
// String formats
// ---------------------------------------------------------------------------

namespace {

// The input as a view: Len < 0 means up to the first zero byte.
std::string_view input_of(const char* Value, std::int32_t Len) {
  if (Value == nullptr) return {};
  // A non-negative Len is taken as is, so embedded zero bytes are kept.
  if (Len < 0) return std::string_view(Value);
  return std::string_view(Value, static_cast<std::size_t>(Len));
}

// Index of c among the first `limit` characters of table, or -1.
int find_in(std::string_view table, std::size_t limit, char c) {
  // Decoders search only the leading digits or sextet characters (18, 64 or 65 entries). The
  // trailing punctuation and whitespace, which IsValid accepts, are therefore skipped rather than
  // decoded.
  const std::size_t n = limit < table.size() ? limit : table.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (table[i] == c) return static_cast<int>(i);
  }
  return -1;
}

bool all_in_table(std::string_view text, std::string_view table) {
  for (const char c : text) {
    // Whitespace counts too and must be in the table; empty text passes.
    if (table.find(c) == std::string_view::npos) return false;
  }
  return true;
}

[[noreturn]] void raise_not_valid(const TStringFormat& form) {
  throw EStringFormat(format_text(u"Input is not an valid %s Format.", {form.Name()}));
}

// TAB, LF and CR end every table.
constexpr char kHexTable[] =
    "0123456789ABCDEFX$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr char kHexLTable[] =
    "0123456789abcdefX$ ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr char kMime64Table[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="
    " $()[]{},;:-_\\*\"'\t\n\r";
constexpr char kUUTable[] =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ \t\n\r";
constexpr char kXXTable[] =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    " \"()[]'\t\n\r";
// These sizes keep the prefixes the decoders search inside each table.
static_assert(sizeof kHexTable - 1 == 48 && sizeof kHexLTable - 1 == 48);
static_assert(sizeof kMime64Table - 1 == 85);
static_assert(sizeof kUUTable - 1 == 68 && sizeof kXXTable - 1 == 74);

// UU line length in bytes.
constexpr std::size_t kUULineBytes = 45;

}  // namespace

const TStringFormat& TStringFormat::Instance() {
  static const TStringFormat instance;
  return instance;
}

std::string TStringFormat::ToStr(const char* Value, std::int32_t Len) const {
  return std::string(input_of(Value, Len));
}

std::string TStringFormat::StrTo(const char* Value, std::int32_t Len) const {
  return std::string(input_of(Value, Len));
}

// The base form accepts any input in both directions.
bool TStringFormat::IsValid(const char*, std::int32_t, bool) const { return true; }

// --- HEX and HEXL ---

const TStringFormat_HEX& TStringFormat_HEX::Instance() {
  static const TStringFormat_HEX instance;
  return instance;
}

std::string_view TStringFormat_HEX::CharTable() const noexcept {
  return {kHexTable, sizeof kHexTable - 1};
}

std::string TStringFormat_HEX::StrTo(const char* Value, std::int32_t Len) const {
  const std::string_view in = input_of(Value, Len);
  const std::string_view digits = CharTable();
  std::string out;
  out.reserve(2 * in.size());
  for (const char c : in) {
    const auto b = static_cast<std::uint8_t>(c);
    // Digits come from the virtual CharTable, so HEXL emits lower case; byte 0x3C becomes "3C"
    // here.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::string TStringFormat_HEX::ToStr(const char* Value, std::int32_t Len) const {
  const std::string_view in = input_of(Value, Len);
  const std::string_view table = CharTable();
  // Only the HEX form itself folds case. In HEXL's table the letter digits are lower case, so
  // folding would turn them into letters that are skipped.
  const bool fold_case = Format() == 16;
  std::string out;
  out.reserve(in.size() / 2);
  bool mark_seen = false;
  int high = -1;  // pending high nibble
  for (char c : in) {
    if (fold_case && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const int index = find_in(table, 18, c);
    if (index < 0) continue;
    // Example: "ab$12 34" folds to "AB$12 34"; A and B give byte 0xAB, the first "$" clears it,
    // the space is skipped, and the result is the bytes 0x12 0x34. A later mark is simply skipped.
    if (index >= 16) {  // "X" or "$"
      if (!mark_seen) {
        mark_seen = true;
        out.clear();
        high = -1;
      }
      continue;
    }
    if (high < 0) {
      high = index;
    } else {
      // The first digit of a pair is held in high; a lone last digit stays pending and is dropped,
      // so "ABC" yields only 0xAB.
      out.push_back(static_cast<char>((high << 4) | index));
      high = -1;
    }
  }
  return out;
}

bool TStringFormat_HEX::IsValid(const char* Value, std::int32_t Len, bool ToStr) const {
  // Every byte can be encoded. Text going to bytes is checked against the whole table, so spaces,
  // brackets and line breaks pass here and are then skipped by ToStr.
  if (!ToStr) return true;
  return all_in_table(input_of(Value, Len), CharTable());
}

const TStringFormat_HEXL& TStringFormat_HEXL::Instance() {
  static const TStringFormat_HEXL instance;
  return instance;
}

std::string_view TStringFormat_HEXL::CharTable() const noexcept {
  return {kHexLTable, sizeof kHexLTable - 1};
}

// --- MIME64 ---

const TStringFormat_MIME64& TStringFormat_MIME64::Instance() {
  static const TStringFormat_MIME64 instance;
  return instance;
}

std::string_view TStringFormat_MIME64::CharTable() const noexcept {
  return {kMime64Table, sizeof kMime64Table - 1};
}

// Encoding is the one of the newer library's base64 form (same alphabet,
// "=" padding, no line breaks); only the decoders differ.
std::string TStringFormat_MIME64::StrTo(const char* Value, std::int32_t Len) const {
  return TFormat_MIME64::Instance().Encode(input_of(Value, Len));
}

std::string TStringFormat_MIME64::ToStr(const char* Value, std::int32_t Len) const {
  std::string text(input_of(Value, Len));
  while (text.size() % 4 != 0) text.push_back('=');
  const std::string_view table = CharTable();
  // Example: a 6-character text is padded with two "=", expected goes from 6 down to 4, the two
  // groups yield 6 bytes and the resize keeps 4.
  std::size_t expected = text.size() / 4 * 3;
  std::string out;
  out.reserve(expected);
  std::uint32_t group = 0;
  int sextets = 0;
  for (const char c : text) {
    const int index = find_in(table, 65, c);
    if (index < 0) continue;
    if (index == 64) {  // "=": a zero sextet, one byte fewer
      // Guards the unsigned counter against going below zero when "=" outnumbers the groups.
      if (expected > 0) --expected;
      group <<= 6;
    } else {
      group = (group << 6) | static_cast<std::uint32_t>(index);
    }
    if (++sextets == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      sextets = 0;
    }
  }
  if (out.size() > expected) out.resize(expected);
  return out;
}

// --- UU and XX ---

namespace {

// Walks UU-coded text line by line; `out` (when given) receives the bytes.
// Returns false when the text is not valid: a count character above 45, or
// a line whose data characters run out. Characters outside the 64 sextet
// characters are skipped before a count and between data characters.
bool walk_uu(std::string_view text, std::string_view table, std::string* out) {
  std::size_t pos = 0;
  // Advances past characters outside the first 64 entries and yields the next sextet; false once
  // the text runs out.
  auto next_sextet = [&](int& value) {
    while (pos < text.size()) {
      value = find_in(table, 64, text[pos++]);
      if (value >= 0) return true;
    }
    return false;
  };
  int count = 0;
  // A count is read only when a sextet character remains, so trailing whitespace ends the walk
  // successfully and empty text is valid with no bytes.
  while (next_sextet(count)) {
    if (count > static_cast<int>(kUULineBytes)) return false;
    int left = count;
    while (left > 0) {
      int s[4];
      for (int& v : s) {
        if (!next_sextet(v)) return false;
      }
      const std::uint32_t group = (static_cast<std::uint32_t>(s[0]) << 18) |
                                  (static_cast<std::uint32_t>(s[1]) << 12) |
                                  (static_cast<std::uint32_t>(s[2]) << 6) |
                                  static_cast<std::uint32_t>(s[3]);
      const char bytes[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                             static_cast<char>(group)};
      // Each group of four sextets gives three bytes, capped by what the line still owes. Count 4
      // reads eight data characters and keeps 3 then 1 bytes.
      const int keep = left < 3 ? left : 3;
      if (out != nullptr) out->append(bytes, static_cast<std::size_t>(keep));
      left -= keep;
    }
  }
  return true;
}

}  // namespace

const TStringFormat_UU& TStringFormat_UU::Instance() {
  static const TStringFormat_UU instance;
  return instance;
}

std::string_view TStringFormat_UU::CharTable() const noexcept {
  return {kUUTable, sizeof kUUTable - 1};
}

std::string TStringFormat_UU::StrTo(const char* Value, std::int32_t Len) const {
  const std::string_view in = input_of(Value, Len);
  const std::string_view table = CharTable();
  std::string out;
  // A full line takes 61 characters: one count character plus 15 groups of 4.
  out.reserve((in.size() / kUULineBytes + 1) * 61);
  for (std::size_t line = 0; line < in.size(); line += kUULineBytes) {
    // Example: 46 bytes give a 45-byte line (count character table[45], 60 data characters) and a
    // 1-byte line (table[1], 4 data characters).
    const std::size_t n = in.size() - line < kUULineBytes ? in.size() - line : kUULineBytes;
    out.push_back(table[n]);
    for (std::size_t i = 0; i < n; i += 3) {
      std::uint32_t group = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        group <<= 8;
        // Bytes past the line's end are zero, so a last group with 1 or 2 bytes is zero-padded.
        if (i + k < n) group |= static_cast<std::uint8_t>(in[line + i + k]);
      }
      out.push_back(table[(group >> 18) & 63]);
      out.push_back(table[(group >> 12) & 63]);
      out.push_back(table[(group >> 6) & 63]);
      out.push_back(table[group & 63]);
    }
  }
  return out;
}

std::string TStringFormat_UU::ToStr(const char* Value, std::int32_t Len) const {
  const std::string_view in = input_of(Value, Len);
  std::string out;
  out.reserve(in.size() / 4 * 3);
  // This throw applies when ToStr is called directly; FormatToBytes rejects the same text earlier
  // through IsValid.
  if (!walk_uu(in, CharTable(), &out)) raise_not_valid(*this);
  return out;
}

bool TStringFormat_UU::IsValid(const char* Value, std::int32_t Len, bool ToStr) const {
  if (!ToStr) return true;
  const std::string_view in = input_of(Value, Len);
  // The character check runs first, then the structure walk without collecting bytes.
  return all_in_table(in, CharTable()) && walk_uu(in, CharTable(), nullptr);
}

const TStringFormat_XX& TStringFormat_XX::Instance() {
  static const TStringFormat_XX instance;
  return instance;
}

std::string_view TStringFormat_XX::CharTable() const noexcept {
  // XX runs all of UU's code with this table.
  return {kXXTable, sizeof kXXTable - 1};
}

// --- Registry ---

namespace {

struct FormatRegistry {
  // Guards classes for RegisterFormats, StringFormatList and FindStringFormat.
  std::mutex lock;
  std::vector<TStringFormatClass> classes;
};

void register_into(std::vector<TStringFormatClass>& list,
                   std::initializer_list<TStringFormatClass> classes) {
  for (const TStringFormatClass cls : classes) {
    if (cls == nullptr) continue;
    bool replaced = false;
    // A class with number -1 is always appended. A number already present is replaced in its slot,
    // so the list order is kept; duplicates within one call also replace.
    if (cls->Format() != -1) {
      for (TStringFormatClass& registered : list) {
        if (registered->Format() == cls->Format()) {
          registered = cls;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) list.push_back(cls);
  }
}

FormatRegistry& format_registry() {
  // Filled under the static-initialization guard before any lock is taken. The pointer is never
  // deleted, so the registry outlives other static destructors that may still use it.
  static FormatRegistry* registry = [] {
    auto* r = new FormatRegistry;  // immortal: used until exit
    register_into(r->classes, {&TStringFormat::Instance(), &TStringFormat_HEX::Instance(),
                               &TStringFormat_HEXL::Instance(), &TStringFormat_MIME64::Instance(),
                               &TStringFormat_UU::Instance(), &TStringFormat_XX::Instance()});
    return r;
  }();
  return *registry;
}

TStringFormatClass find_or_raise(std::int32_t Number) {
  // Number -1 resolves to DefaultFormatNumber inside FindStringFormat.
  const TStringFormatClass form = FindStringFormat(Number);
  if (form == nullptr) {
    throw EStringFormat(format_text(u"String Format \"%d\" not exists.", {Number}));
  }
  return form;
}

}  // namespace

void RegisterFormats(std::initializer_list<TStringFormatClass> Classes) {
  FormatRegistry& r = format_registry();
  const std::lock_guard guard(r.lock);
  register_into(r.classes, Classes);
}

std::vector<TStringFormatClass> StringFormatList() {
  FormatRegistry& r = format_registry();
  const std::lock_guard guard(r.lock);
  // The list is copied while the lock is held, so callers can iterate without it.
  return r.classes;
}

TStringFormatClass FindStringFormat(std::int32_t Number) {
  // Example: -1 looks up 4196, the MIME64 form.
  if (Number == -1) Number = DefaultFormatNumber;
  FormatRegistry& r = format_registry();
  const std::lock_guard guard(r.lock);
  for (const TStringFormatClass cls : r.classes) {
    // Format() runs while the lock is held.
    if (cls->Format() == Number) return cls;
  }
  return nullptr;
}

std::string BytesToFormat(const char* Value, std::int32_t Len, std::int32_t Number) {
  // Null, number 0 and empty input return empty before any lookup, so they never throw.
  if (Value == nullptr || Number == 0 || input_of(Value, Len).empty()) return {};
  const TStringFormatClass form = find_or_raise(Number);
  // The forms here return true for this direction; only another registered form that overrides
  // IsValid can reject.
  if (!form->IsValid(Value, Len, false)) {
    throw EStringFormat(format_text(u"Input can not be convert to %s Format.", {form->Name()}));
  }
  return form->StrTo(Value, Len);
}

std::string FormatToBytes(const char* Value, std::int32_t Len, std::int32_t Number) {
  if (Value == nullptr || Number == 0 || input_of(Value, Len).empty()) return {};
  const TStringFormatClass form = find_or_raise(Number);
  if (!form->IsValid(Value, Len, true)) raise_not_valid(*form);
  return form->ToStr(Value, Len);
}

std::string BytesToFormat(std::string_view Value, std::int32_t Number) {
  // The explicit length keeps embedded zero bytes; an empty view returns empty before its data
  // pointer is used.
  return BytesToFormat(Value.data(), narrow<std::int32_t>(Value.size()), Number);
}

std::string FormatToBytes(std::string_view Value, std::int32_t Number) {
  return FormatToBytes(Value.data(), narrow<std::int32_t>(Value.size()), Number);
}

// ---------------------------------------------------------------------------
// TProtection
// ---------------------------------------------------------------------------

namespace {
// The work buffer of the stream coding.
constexpr std::int32_t kCodeChunk = 4096;
}  // namespace

TProtection::TProtection(std::shared_ptr<TProtection> AProtection)
    : FProtection(std::move(AProtection)) {}

std::uint16_t TProtection::Identity(std::string_view ClassName) noexcept {
  // The complement promotes to int, so the cast keeps the low 16 bits.
  return static_cast<std::uint16_t>(
      ~UpdateCrc16(0x1234, ClassName.data(), static_cast<std::int32_t>(ClassName.size())));
}

void TProtection::SetChained(std::shared_ptr<TProtection> Value) {
  // Re-chaining the current object is accepted without the walk.
  if (Value == FProtection) return;
  // Example: with A chained to B, B.SetChained(A) walks A, then reaches B itself and throws before
  // anything changes.
  for (const TProtection* p = Value.get(); p != nullptr; p = p->FProtection.get()) {
    if (p == this) {
      throw EProtection(u"Circular Protection detected, Protection Object is invalid.");
    }
  }
  FProtection = std::move(Value);
}

void TProtection::BeginCoding(TPAction Action) {
  if (FProtection) FProtection->BeginCoding(Action);
}

void TProtection::EndCoding(TPAction Action) {
  if (FProtection) FProtection->EndCoding(Action);
}

void TProtection::CodeBlock(void* Buffer, std::int32_t BufferSize, TPAction Action) {
  if (FProtection) FProtection->CodeBlock(Buffer, BufferSize, Action);
}

std::int32_t TProtection::CodeBuffer(void* Buffer, std::int32_t BufferSize, TPAction Action) {
  BeginCoding(Action);
  try {
    CodeBlock(Buffer, BufferSize, Action);
  } catch (...) {
    // EndCoding still pairs with BeginCoding on failure, then the exception continues.
    EndCoding(Action);
    throw;
  }
  EndCoding(Action);
  return BufferSize;
}

void TProtection::CodeStream(TKVTStream* Source, TKVTStream* Dest, std::int64_t DataSize,
                             TPAction Action) {
  if (Source == nullptr) return;
  // A null Dest codes in place.
  if (Dest == nullptr) Dest = Source;
  // When DataSize is given, coding starts at Source's current position; only a negative size
  // rewinds to 0.
  if (DataSize < 0) {
    DataSize = Source->Size();
    Source->SetPosition(0);
  }
  BeginCoding(Action);
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kCodeChunk]);
  // This runs on both paths. It reports (0, 0), wipes the chunk and calls EndCoding, so EndCoding
  // pairs with BeginCoding even when Read, CodeBlock or the write throws.
  auto finish = [&] {
    ReportProgress(this, 0, 0);
    WipeBuffer(buffer.get(), kCodeChunk);
    EndCoding(Action);
  };
  try {
    ReportProgress(this, 0, DataSize);
    std::int64_t done = 0;
    // paCalc only reads and feeds the chunks to CodeBlock; Dest is not touched.
    if (Action == paCalc) {
      while (done < DataSize) {
        const std::int64_t want = DataSize - done < kCodeChunk ? DataSize - done : kCodeChunk;
        const std::int64_t n = Source->Read(buffer.get(), want);
        // A source shorter than DataSize ends the loop early without an error.
        if (n <= 0) break;
        CodeBlock(buffer.get(), static_cast<std::int32_t>(n), Action);
        done += n;
        ReportProgress(this, done, DataSize);
      }
    } else {
      // Source and Dest may be one stream: each side keeps its own position.
      std::int64_t source_pos = Source->Position();
      std::int64_t dest_pos = Dest->Position();
      while (done < DataSize) {
        const std::int64_t want = DataSize - done < kCodeChunk ? DataSize - done : kCodeChunk;
        // Example in place: both positions start at 0. After 4096 bytes are read, source_pos is
        // 4096; the write goes back to 0 and overwrites the originals, and the next read starts at
        // 4096.
        Source->SetPosition(source_pos);
        const std::int64_t n = Source->Read(buffer.get(), want);
        if (n <= 0) break;
        source_pos = Source->Position();
        CodeBlock(buffer.get(), static_cast<std::int32_t>(n), Action);
        Dest->SetPosition(dest_pos);
        detail::write_exact(*Dest, buffer.get(), n);
        dest_pos = Dest->Position();
        done += n;
        ReportProgress(this, done, DataSize);
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

namespace {

// Whether two file names name the same file: equal names, or both exist and
// are the same file (a file system that folds case, a link).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The path text is compared first. equivalent needs both files to exist, and any error counts as
  // different.
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

bool is_blank(const std::filesystem::path& p) {
  // An empty path counts as blank.
  for (const char c : p.native()) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

}  // namespace

void TProtection::CodeFile(const std::filesystem::path& Source, const std::filesystem::path& Dest,
                           TPAction Action) {
  using namespace file_mode;
  // A separate Dest is used when the names differ and Dest is not blank, and always for paCalc,
  // which only reads Source. Every other case codes Source in place.
  if ((!same_file(Source, Dest) && !is_blank(Dest)) || Action == paCalc) {
    TKVTFileStream source(Source, kOpenRead | kShareDenyNone);
    if (Action == paCalc) {
      CodeStream(&source, &source, -1, Action);
      return;
    }
    TKVTFileStream dest(Dest, kCreate);
    CodeStream(&source, &dest, -1, Action);
    // Truncates at the last byte written, so content left from a longer earlier file is dropped.
    dest.SetSize(dest.Position());
    return;
  }
  // In place, other writers are shut out while the file is read and rewritten.
  TKVTFileStream file(Source, kOpenReadWrite | kShareDenyWrite);
  CodeStream(&file, &file, -1, Action);
}

std::string TProtection::CodeAnsiString(std::string_view Source, TPAction Action,
                                        std::int32_t Format) {
  if (Source.empty()) return {};
  // For paDecode the text is turned into bytes before coding; other actions code the raw input.
  std::string data = Action == paDecode ? FormatToBytes(Source, Format) : std::string(Source);
  const auto size = static_cast<std::int64_t>(data.size());
  TKVTMemoryStream stream;
  // The stream's buffer held the data in clear: wiped whatever the engine's
  // wipe switch says.
  struct WipeStream {
    TKVTMemoryStream& s;
    // The destructor runs on every exit, exceptions included, so the stream's copy of the data is
    // wiped.
    ~WipeStream() { WipeBuffer(s.Buffer(), s.BufferSize()); }
  } wipe_stream{stream};
  detail::write_exact(stream, data.data(), size);
  WipeByteString(data);
  stream.SetPosition(0);
  // Codes exactly size bytes in place from position 0.
  CodeStream(&stream, &stream, size, Action);
  // Gives read_exact room for size bytes, whatever WipeByteString left in data.
  data.resize(static_cast<std::size_t>(size));
  stream.SetPosition(0);
  detail::read_exact(stream, data.data(), size);
  // Decoded bytes are returned raw; the other actions return the text of form Format.
  if (Action == paDecode) return data;
  std::string text = BytesToFormat(data, Format);
  WipeByteString(data);
  return text;
}

}  // namespace kvt

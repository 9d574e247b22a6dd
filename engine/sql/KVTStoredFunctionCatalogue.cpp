/*
 * Keeps a database's stored functions as four parallel lists: names, definition texts, parsed
 * function objects (null until first use), and fixed-size entry headers with dates and CRCs. All
 * four must have length Header.Count, which CheckCounts verifies before changes and listings.
 * Lookups find an entry by the CRC of its name and parse its text on first use outside the lock.
 * The parsed object is stored under the write lock only if the entry is still the same. The
 * Internal* changers take no lock themselves, while the public readers take the read lock through
 * locked(). Save writes the catalogue header, the entry headers and the two string blocks; Load
 * reads them back, checks each block, and keeps parsed objects whose name and text CRCs are
 * unchanged.
 */
#include "engine/sql/KVTStoredFunctionCatalogue.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <utility>

#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/le_bytes.h"
#include "engine/sql/KVTStoredFunctions.h"
#include "engine/tables/KVTDatabaseData.h"
#include "platform/core/date_time.h"

namespace kvt {

namespace {

constexpr std::u16string_view kMsgCount =
    u"Error - invalid function count. FHeader.Count = %d, Count = %d";
constexpr std::u16string_view kMsgParse =
    u"Error parsing stored function: \r\n%s\r\nSQLScript: \r\n%s";
constexpr std::u16string_view kMsgLoadBlock = u"Error loading stored functions: \r\n%s";

// The current local time as a date-time number, or 0.0 when it cannot be encoded.
double now_date_time() {
  return plat::encode_date_time(plat::local_now()).value_or(0.0);
}

// Runs F under the lock (read or write), released on every path.
template <typename Fn>
auto locked(TKVTStoredFunctionManager& M, bool Write, Fn&& F) {
  // Unlock runs on the normal path and, through the catch, before any exception leaves, so a
  // throwing F never leaves the lock held. There are two branches because a void F has no value to
  // return.
  M.Lock(Write);
  try {
    if constexpr (std::is_void_v<decltype(F())>) {
      F();
      M.Unlock(Write);
    } else {
      auto r = F();
      M.Unlock(Write);
      return r;
    }
  } catch (...) {
    M.Unlock(Write);
    throw;
  }
}

// Checks a names or texts block at the stream's position before it is
// read: its size within the stream, a count of at least 0, and every
// item's length even and within the block. Raises Code otherwise.
void check_name_block(TKVTStream& Stream, std::int32_t Code) {
  // Each read is checked against the block's declared size before the stream moves. On success the
  // stream is put back at the block's start, so the block's own loader reads it whole. Example:
  // size 16 with count 1 leaves 8 bytes for the item, a length word and a 4-byte item; pos ends at
  // 16, which matches size.
  const std::int64_t start = Stream.Position();
  const std::int64_t remaining = Stream.GetSize() - start;
  auto fail = [&](std::u16string_view why) {
    RaiseKVTError(Code, kMsgLoadBlock, {why});
  };
  if (remaining < 8) fail(u"block header past the end of the stream");
  std::uint8_t head[8];
  LoadDataFromStream(head, 8, Stream, Code);
  const std::int32_t size = static_cast<std::int32_t>(le_u32(head));
  const std::int32_t count = static_cast<std::int32_t>(le_u32(head + 4));
  if (size < 8 || size > remaining) fail(u"block size outside the stream");
  // Each item needs at least its 4-byte length word, which bounds the count: a 16-byte block can
  // hold at most (16 - 8) / 4 = 2 items.
  if (count < 0 || count > (size - 8) / 4) fail(u"item count outside the block");
  std::int64_t pos = 8;
  for (std::int32_t i = 0; i < count; ++i) {
    if (pos + 4 > size) fail(u"item past the end of the block");
    std::uint8_t len_bytes[4];
    LoadDataFromStream(len_bytes, 4, Stream, Code);
    const std::int32_t len = static_cast<std::int32_t>(le_u32(len_bytes));
    pos += 4;
    if (len < 0 || (len & 1) != 0 || pos + len > size) fail(u"invalid item length");
    // The item's bytes are skipped rather than read; only the lengths are checked here.
    Stream.SetPosition(start + pos + len);
    pos += len;
  }
  // Bytes left over after the last item also fail, so size must equal the header plus the items
  // exactly.
  if (pos != size) fail(u"block size does not match its items");
  Stream.SetPosition(start);
}

// The definition text with its function name (the token after FUNCTION or
// PROCEDURE) replaced by NewName; the text unchanged when it has no such
// token.
std::u16string rename_in_text(std::u16string_view Text, std::u16string_view NewName) {
  // The text is lexed as a command, looking for CREATE, then FUNCTION or PROCEDURE, then a name
  // token. Any other start returns the text untouched.
  TKVTLexer lexer{std::u16string(Text), nullptr};
  TToken t;
  if (!lexer.GetNextCommand() || !lexer.GetCurrentToken(t)) return std::u16string(Text);
  if (!IsReservedWord(t, rwCREATE) || !lexer.GetNextToken(t)) return std::u16string(Text);
  if (!IsReservedWord(t, rwFUNCTION) && !IsReservedWord(t, rwPROCEDURE)) return std::u16string(Text);
  if (!lexer.GetNextToken(t) || !IsNameToken(t)) return std::u16string(Text);
  // Find the name token in the text by its line and column.
  std::size_t pos = 0;
  // pos advances to the first character of the name's line. With LineNum 1 it stays 0; with
  // LineNum 2 it stops just after the first line feed.
  for (std::int32_t line = 1; line < t.LineNum && pos < Text.size(); ++pos) {
    if (Text[pos] == u'\n') ++line;
  }
  // Columns count characters from 1 on the line, carriage returns aside;
  // search from the line's start for the name as written.
  const std::size_t line_end = Text.find(u'\n', pos);
  const std::u16string_view line_text =
      Text.substr(pos, line_end == std::u16string_view::npos ? std::u16string_view::npos
                                                              : line_end - pos);
  // The name token follows FUNCTION / PROCEDURE: find that word first.
  std::size_t at = std::u16string_view::npos;
  std::size_t len = 0;
  // A token that is not tktString is matched with one character on each side of its text, and len
  // covers both. For a double-quoted My Fn, len is 7.
  const bool quoted = t.TokenType != tktString;
  const std::u16string_view name = t.Text;
  for (std::size_t i = 0; i + name.size() <= line_text.size(); ++i) {
    std::size_t start = i;
    if (quoted) {
      // A delimited match must fit on the line together with both delimiters.
      if (i + name.size() + 2 > line_text.size()) break;
      if (line_text.compare(i + 1, name.size(), name) != 0) continue;
      len = name.size() + 2;
    } else {
      if (line_text.compare(i, name.size(), name) != 0) continue;
      len = name.size();
    }
    // Only the occurrence after the keyword counts.
    const std::u16string_view before = line_text.substr(0, start);
    std::u16string upper(before);
    // Only ASCII letters are upper-cased, which is enough for the two keywords searched for.
    for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    // A match counts only when FUNCTION or PROCEDURE appears somewhere before it on the line. A
    // match that lies before the keyword, such as a name that also occurs inside CREATE, is passed
    // over.
    if (upper.find(u"FUNCTION") == std::u16string::npos &&
        upper.find(u"PROCEDURE") == std::u16string::npos) {
      continue;
    }
    at = pos + start;
    break;
  }
  if (at == std::u16string_view::npos) return std::u16string(Text);
  std::u16string out(Text.substr(0, at));
  // A new name that starts with a letter or underscore and holds only ASCII letters, digits and
  // underscores is written bare. Any other name is written in double quotes with inner quotes
  // doubled, so a"b becomes "a""b".
  bool plain = !NewName.empty() && !(NewName[0] >= u'0' && NewName[0] <= u'9');
  for (char16_t c : NewName) {
    plain = plain && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      (c >= u'0' && c <= u'9') || c == u'_');
  }
  if (plain) {
    out += NewName;
  } else {
    out += u'"';
    for (char16_t c : NewName) {
      out += c;
      if (c == u'"') out += u'"';
    }
    out += u'"';
  }
  // The text resumes after the old name and its delimiters, if it had any.
  out += Text.substr(at + len);
  return out;
}

}  // namespace

TKVTSQLStoredFunctionManager::TKVTSQLStoredFunctionManager(TKVTDatabaseData* DatabaseData)
    : TKVTStoredFunctionManager(DatabaseData),
      FThreadSync(false, this, "TKVTStoredFunctionManager", "stored functions") {}

TKVTSQLStoredFunctionManager::~TKVTSQLStoredFunctionManager() {
  // Parsed objects are released before the header is reset.
  ClearAll();
  Header = {};
}

void TKVTSQLStoredFunctionManager::Register() {
  static std::once_flag once;
  // The factory is installed once per process, however often Register is called.
  std::call_once(once, [] {
    TKVTDatabaseData::SetStoredFunctionCatalogueFactory([](TKVTDatabaseData* Data) {
      return std::unique_ptr<TKVTStoredFunctionManager>(
          std::make_unique<TKVTSQLStoredFunctionManager>(Data));
    });
  });
}

void TKVTSQLStoredFunctionManager::Lock(bool Write) {
  if (Write) {
    FThreadSync.WaitAndLockForWrite();
  } else {
    FThreadSync.WaitAndLockForRead();
  }
}

// One Unlock serves both modes; the Write flag is not passed on to the lock.
void TKVTSQLStoredFunctionManager::Unlock(bool /*Write*/) { FThreadSync.Unlock(); }

// --- internal -------------------------------------------------------------------------------

void TKVTSQLStoredFunctionManager::ReleaseFunction(TKVTStoredFunction*& F) noexcept {
  if (F == nullptr) return;
  // The object is deleted here only when ReleaseOrMark returns true. The caller's pointer is
  // nulled in either case, so the catalogue no longer reaches the object.
  if (F->ReleaseOrMark()) TKVTStoredFunction::Delete(F);
  F = nullptr;
}

void TKVTSQLStoredFunctionManager::ClearAll() noexcept {
  for (TKVTStoredFunction*& f : FFunctions) ReleaseFunction(f);
  FFunctions.clear();
  FFunctionNames.Clear();
  FFunctionSQL.Clear();
  FFunctionHeaders.clear();
}

std::int32_t TKVTSQLStoredFunctionManager::IndexOfFunction(std::u16string_view Name) const {
  // Entries are matched by name CRC alone and the first equal one wins; a name with no matching
  // CRC gives -1.
  const std::uint32_t crc = CalcNameCRC(Name, true);
  for (std::size_t i = 0; i < FFunctionHeaders.size(); ++i) {
    if (FFunctionHeaders[i].NameCRC == crc) return static_cast<std::int32_t>(i);
  }
  return -1;
}

void TKVTSQLStoredFunctionManager::CheckCounts(std::int32_t FirstCode) const {
  // The array's index picks the error. A mismatch in names raises FirstCode, in texts FirstCode +
  // 1, in objects FirstCode + 2, and in headers FirstCode + 3.
  const std::int32_t counts[4] = {FFunctionNames.Count(), FFunctionSQL.Count(),
                                  static_cast<std::int32_t>(FFunctions.size()),
                                  static_cast<std::int32_t>(FFunctionHeaders.size())};
  for (std::int32_t i = 0; i < 4; ++i) {
    if (counts[i] != Header.Count) {
      RaiseKVTError(FirstCode + i, kMsgCount, {Header.Count, counts[i]});
    }
  }
}

bool TKVTSQLStoredFunctionManager::IsParsed(std::int32_t Index) const {
  return Index >= 0 && Index < static_cast<std::int32_t>(FFunctions.size()) &&
         FFunctions[static_cast<std::size_t>(Index)] != nullptr;
}

TKVTStoredFunction* TKVTSQLStoredFunctionManager::GetFunctionObject(
    std::u16string_view FunctionName, TKVTBaseSession* Session, bool Acquire) {
  std::u16string text;
  std::uint32_t name_crc = 0, sql_crc = 0;
  // Under the read lock, a parsed object is returned at once, with its use count raised when
  // Acquire is set. An unparsed entry instead hands out copies of its text and CRCs for parsing
  // outside the lock.
  TKVTStoredFunction* found = locked(*this, false, [&]() -> TKVTStoredFunction* {
    const std::int32_t i = IndexOfFunction(FunctionName);
    if (i < 0) return nullptr;
    TKVTStoredFunction* f = FFunctions[static_cast<std::size_t>(i)];
    if (f != nullptr) {
      if (Acquire) f->IncUseCount();
      return f;
    }
    text = FFunctionSQL.GetString(i);
    name_crc = FFunctionHeaders[static_cast<std::size_t>(i)].NameCRC;
    sql_crc = FFunctionHeaders[static_cast<std::size_t>(i)].SQLCRC;
    return nullptr;
  });
  // When no entry was found, or the entry's text is empty, null is returned without parsing.
  if (found != nullptr || text.empty()) return found;
  // First use: parsed without the lock (the body's own calls look
  // functions up), stored under the write lock unless another thread
  // stored one meanwhile or the entry changed.
  TKVTStoredFunctionPtr parsed = ParseDefinitionText(Session, text, kErrSFMFirstUseParse);
  return locked(*this, true, [&]() -> TKVTStoredFunction* {
    const std::int32_t i = IndexOfFunction(FunctionName);
    if (i < 0) return nullptr;
    auto& slot = FFunctions[static_cast<std::size_t>(i)];
    const TKVTStoredFunctionHeader& h = FFunctionHeaders[static_cast<std::size_t>(i)];
    // The parsed object is stored only if the slot is still empty and both CRCs still match what
    // was read. Otherwise it is not stored and is dropped with parsed. The caller gets the slot as
    // it now stands, which is null when the entry changed and was left unparsed.
    if (slot == nullptr && h.NameCRC == name_crc && h.SQLCRC == sql_crc) slot = parsed.release();
    if (slot != nullptr && Acquire) slot->IncUseCount();
    return slot;
  });
}

// --- changes ----------------------------------------------------------------------------------

void TKVTSQLStoredFunctionManager::InternalCreateStoredFunction(
    TKVTStoredFunctionPtr StoredFunction, std::u16string_view SQLScript) {
  // Counts are checked before anything changes, so a catalogue already out of step is not changed
  // further.
  CheckCounts(kErrSFMCountCreate);
  if (!StoredFunction) RaiseNilPointer(kErrSFMCountCreate);
  const std::u16string name = StoredFunction->FunctionName();
  if (IndexOfFunction(name) >= 0) {
    RaiseKVTError(kErrSFMExists, u"Error - stored function '%s' already exists", {name});
  }
  TKVTStoredFunctionHeader h;
  h.CreationDate = now_date_time();
  h.LastModificationDate = h.CreationDate;
  h.NameCRC = CalcNameCRC(name, true);
  h.SQLCRC = CalcNameCRC(SQLScript, false);
  // Room is reserved in both vectors before the string lists grow. The two push_backs below then
  // cannot fail after the name and text were added, keeping the four lists in step.
  FFunctions.reserve(FFunctions.size() + 1);
  FFunctionHeaders.reserve(FFunctionHeaders.size() + 1);
  FFunctionNames.Add(name);
  try {
    FFunctionSQL.Add(SQLScript);
  } catch (...) {
    // If appending the text fails, the name just added is taken back.
    FFunctionNames.Delete(FFunctionNames.Count() - 1);
    throw;
  }
  FFunctions.push_back(StoredFunction.release());
  FFunctionHeaders.push_back(h);
  // Header.Count rises only after all four lists have grown, which is what CheckCounts expects.
  ++Header.Count;
  ChangeState();
}

void TKVTSQLStoredFunctionManager::InternalDropStoredFunction(std::u16string_view FunctionName) {
  CheckCounts(kErrSFMCountDrop);
  const std::int32_t i = IndexOfFunction(FunctionName);
  if (i < 0) RaiseKVTError(kErrSFMDropNotFound, kMsgSFCannotFind, {FunctionName});
  // The object is released first; then the same index is removed from all four lists, so later
  // entries shift down by one.
  ReleaseFunction(FFunctions[static_cast<std::size_t>(i)]);
  FFunctionNames.Delete(i);
  FFunctionSQL.Delete(i);
  FFunctions.erase(FFunctions.begin() + i);
  FFunctionHeaders.erase(FFunctionHeaders.begin() + i);
  --Header.Count;
  ChangeState();
}

void TKVTSQLStoredFunctionManager::InternalAlterStoredFunction(TKVTStoredFunctionPtr NewFunction,
                                                               std::u16string_view FunctionName,
                                                               std::u16string_view NewSQLScript) {
  CheckCounts(kErrSFMCountAlter);
  const std::int32_t i = IndexOfFunction(FunctionName);
  if (i < 0) RaiseKVTError(kErrSFMAlterNotFound, kMsgSFCannotFind, {FunctionName});
  if (!NewFunction) RaiseNilPointer(kErrSFMCountAlter);
  const std::u16string entry_name = FFunctionNames.GetString(i);
  // The new definition must define the same function, compared by name CRC.
  if (CalcNameCRC(NewFunction->FunctionName(), true) != CalcNameCRC(entry_name, true)) {
    RaiseKVTError(kErrSFMAlterOtherName,
                  u"Error - the new definition of function '%s' defines function '%s'",
                  {entry_name, NewFunction->FunctionName()});
  }
  // The stored name keeps its spelling.
  NewFunction->SetFunctionName(entry_name);
  FFunctionSQL.SetString(i, NewSQLScript);
  auto& slot = FFunctions[static_cast<std::size_t>(i)];
  // The old object is released before the new one takes the slot. The creation date is left
  // unchanged.
  ReleaseFunction(slot);
  slot = NewFunction.release();
  TKVTStoredFunctionHeader& h = FFunctionHeaders[static_cast<std::size_t>(i)];
  h.LastModificationDate = now_date_time();
  h.SQLCRC = CalcNameCRC(NewSQLScript, true);
  ChangeState();
}

void TKVTSQLStoredFunctionManager::InternalAlterStoredFunctionRename(
    std::u16string_view FunctionName, std::u16string_view NewFunctionName) {
  CheckCounts(kErrSFMCountRename);
  const std::int32_t i = IndexOfFunction(FunctionName);
  if (i < 0) RaiseKVTError(kErrSFMRenameNotFound, kMsgSFCannotFind, {FunctionName});
  // A name already used by a different entry is refused; one that resolves to this same entry is
  // allowed.
  const std::int32_t other = IndexOfFunction(NewFunctionName);
  if (other >= 0 && other != i) {
    RaiseKVTError(kErrSFMExists, u"Error - stored function '%s' already exists", {NewFunctionName});
  }
  // The stored text is rewritten to carry the new name, so the text CRC below is taken from the
  // changed text.
  const std::u16string text = rename_in_text(FFunctionSQL.GetString(i), NewFunctionName);
  FFunctionSQL.SetString(i, text);
  FFunctionNames.SetString(i, NewFunctionName);
  // A running call may still read the old object: it is let go and the
  // renamed text is parsed on the next use instead of changing it.
  ReleaseFunction(FFunctions[static_cast<std::size_t>(i)]);
  TKVTStoredFunctionHeader& h = FFunctionHeaders[static_cast<std::size_t>(i)];
  h.NameCRC = CalcNameCRC(NewFunctionName, true);
  h.SQLCRC = CalcNameCRC(text, true);
  ChangeState();
}

// --- block --------------------------------------------------------------------------------------

void TKVTSQLStoredFunctionManager::WriteBlocks(TKVTStream& Stream, bool WithHeader,
                                               const std::int32_t Codes[4]) {
  // The 8-byte catalogue header holds Header.Count and Header.State, each as a little-endian
  // 32-bit value.
  if (WithHeader) {
    std::uint8_t head[8];
    put_le_u32(head, static_cast<std::uint32_t>(Header.Count));
    put_le_u32(head + 4, Header.State);
    SaveDataToStream(head, 8, Stream, Codes[0]);
  }
  if (Header.Count > 0) {
    // Each entry header takes kStoredFunctionHeaderSize bytes. The creation and modification dates
    // are little-endian doubles at offsets 0 and 8, the name CRC is at 16 and the text CRC at 20.
    std::vector<std::uint8_t> bytes(FFunctionHeaders.size() * kStoredFunctionHeaderSize);
    std::uint8_t* p = bytes.data();
    for (const TKVTStoredFunctionHeader& h : FFunctionHeaders) {
      put_le_f64(p, h.CreationDate);
      put_le_f64(p + 8, h.LastModificationDate);
      put_le_u32(p + 16, h.NameCRC);
      put_le_u32(p + 20, h.SQLCRC);
      p += kStoredFunctionHeaderSize;
    }
    SaveDataToStream(bytes.data(), static_cast<std::int64_t>(bytes.size()), Stream, Codes[1]);
  }
  // Errors from the two string blocks are re-raised under Codes[2] and Codes[3], carrying the
  // original message.
  try {
    FFunctionNames.SaveToStream(Stream, false);
  } catch (const Exception& e) {
    RaiseKVTError(Codes[2], kMsgLoadBlock, {e.message()});
  }
  try {
    FFunctionSQL.SaveToStream(Stream, false);
  } catch (const Exception& e) {
    RaiseKVTError(Codes[3], kMsgLoadBlock, {e.message()});
  }
}

void TKVTSQLStoredFunctionManager::Save(TKVTMemoryStream& MemoryStream, bool bSkipSFMHeader) {
  // The memory stream is sized up front to the sum of what WriteBlocks writes: the entry headers,
  // both string blocks and, unless skipped, the catalogue header.
  const std::int64_t size = std::int64_t{kStoredFunctionHeaderSize} * Header.Count +
                            FFunctionNames.TotalSize() + FFunctionSQL.TotalSize() +
                            (bSkipSFMHeader ? 0 : kSFMHeaderSize);
  MemoryStream.SetSize(size);
  MemoryStream.SetPosition(0);
  const std::int32_t codes[4] = {kErrSFMSaveHeader, kErrSFMSaveEntryHeaders, kErrSFMSaveNames,
                                 kErrSFMSaveTexts};
  WriteBlocks(MemoryStream, !bSkipSFMHeader, codes);
}

void TKVTSQLStoredFunctionManager::Save(TKVTStream& Stream) {
  const std::int32_t codes[4] = {kErrSFMStreamSaveHeader, kErrSFMStreamSaveEntryHeaders,
                                 kErrSFMStreamSaveNames, kErrSFMStreamSaveTexts};
  WriteBlocks(Stream, true, codes);
}

void TKVTSQLStoredFunctionManager::Load(TKVTStream& Stream, bool SkipSFMHeader) {
  // Parsed objects whose entry comes back unchanged are kept.
  struct Kept {
    TKVTStoredFunction* F;
    std::uint32_t NameCRC, SQLCRC;
  };
  // Parsed objects are taken out of their slots before ClearAll, so ClearAll does not release
  // them. They are matched against the loaded entries at the end.
  std::vector<Kept> kept;
  kept.reserve(FFunctions.size());
  for (std::size_t i = 0; i < FFunctions.size(); ++i) {
    if (FFunctions[i] != nullptr && i < FFunctionHeaders.size()) {
      kept.push_back({FFunctions[i], FFunctionHeaders[i].NameCRC, FFunctionHeaders[i].SQLCRC});
      FFunctions[i] = nullptr;
    }
  }
  ClearAll();
  try {
    if (!SkipSFMHeader) {
      std::uint8_t head[8];
      LoadDataFromStream(head, 8, Stream, kErrSFMLoadHeader);
      // With SkipSFMHeader the count is not read, and the current Header.Count is used as the
      // number of entries.
      Header.Count = static_cast<std::int32_t>(le_u32(head));
      Header.State = le_u32(head + 4);
    }
    const std::int64_t header_bytes = std::int64_t{kStoredFunctionHeaderSize} * Header.Count;
    const std::int64_t position = Stream.Position();
    const std::int64_t size = Stream.GetSize();
    // A negative count, or entry headers that would reach past the stream's end, is refused before
    // anything is allocated. For example, 3 entries need 3 * kStoredFunctionHeaderSize bytes after
    // the position.
    if (Header.Count < 0 || position + header_bytes > size) {
      RaiseKVTError(kErrSFMLoadTooSmall,
                    u"Error - cannot load stored functions from stream (too small size). "
                    u"Stream.Position = %d, Stream.Size = %d, headerSize = %d, FHeader.Count = %d",
                    {position, size, header_bytes, Header.Count});
    }
    // With no entries and nothing left in the stream, there are no blocks to read, so every kept
    // object is released.
    if (Header.Count == 0 && position == size) {
      // No function: the disk database keeps an empty file.
      for (Kept& k : kept) ReleaseFunction(k.F);
      return;
    }
    std::vector<TKVTStoredFunctionHeader> headers(static_cast<std::size_t>(Header.Count));
    if (Header.Count > 0) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header_bytes));
      LoadDataFromStream(bytes.data(), header_bytes, Stream, kErrSFMLoadEntryHeaders);
      const std::uint8_t* p = bytes.data();
      for (TKVTStoredFunctionHeader& h : headers) {
        h.CreationDate = le_f64(p);
        h.LastModificationDate = le_f64(p + 8);
        h.NameCRC = le_u32(p + 16);
        h.SQLCRC = le_u32(p + 20);
        p += kStoredFunctionHeaderSize;
      }
    }
    // Each block is checked, then loaded. A load error is re-raised under the block's code, and
    // the block must hold exactly Header.Count items.
    auto load_block = [&](TKVTObjectNameArray& Block, std::int32_t Code) {
      check_name_block(Stream, Code);
      try {
        Block.LoadFromStream(Stream);
      } catch (const Exception& e) {
        RaiseKVTError(Code, kMsgLoadBlock, {e.message()});
      }
      if (Block.Count() != Header.Count) {
        RaiseKVTError(Code, kMsgLoadBlock, {u"item count differs from the function count"});
      }
    };
    load_block(FFunctionNames, kErrSFMLoadNames);
    load_block(FFunctionSQL, kErrSFMLoadTexts);
    // The headers are installed only after both blocks loaded, and the object list is refilled
    // with the same number of nulls.
    FFunctionHeaders = std::move(headers);
    FFunctions.assign(static_cast<std::size_t>(Header.Count), nullptr);
    for (std::size_t i = 0; i < FFunctionHeaders.size(); ++i) {
      for (Kept& k : kept) {
        // A kept object is reused only for an entry with the same name CRC and the same text CRC.
        // With the same name but a changed text, it is released and that entry is parsed again on
        // first use.
        if (k.F == nullptr || k.NameCRC != FFunctionHeaders[i].NameCRC) continue;
        if (k.SQLCRC == FFunctionHeaders[i].SQLCRC) {
          FFunctions[i] = k.F;
          k.F = nullptr;
        } else {
          ReleaseFunction(k.F);
        }
      }
    }
  } catch (...) {
    // On any failure, every kept object is released and the lists are emptied before the error
    // goes on.
    for (Kept& k : kept) ReleaseFunction(k.F);
    ClearAll();
    // Empty also in its count, so the catalogue stays usable.
    Header.Count = 0;
    throw;
  }
  // Kept objects that matched no loaded entry are released here.
  for (Kept& k : kept) ReleaseFunction(k.F);
}

// --- lookups ----------------------------------------------------------------------------------

bool TKVTSQLStoredFunctionManager::ExecuteStoredFunction(TKVTBaseSession* Session,
                                                         std::u16string_view FunctionName,
                                                         TKVTVariant& ResultValue,
                                                         TKVTSQLParams* Params) {
  // The function is fetched with its use count raised. A name not in the catalogue returns false
  // without touching ResultValue.
  TKVTStoredFunction* f = GetFunctionObject(FunctionName, Session, true);
  if (f == nullptr) return false;
  // The use count keeps the object alive; DecUseCount may free it.
  struct Use {
    TKVTStoredFunction* F;
    ~Use() { F->DecUseCount(); }
  } use{f};
  // The call works on the parameter list GetParams returns. The caller's values are copied by
  // position, up to the shorter of the two lists: extra arguments are ignored and missing ones
  // keep what GetParams gave.
  std::unique_ptr<TKVTSQLParams> call = f->GetParams();
  if (Params != nullptr && call) {
    for (std::int32_t i = 0; i < Params->Count() && i < call->Count(); ++i) {
      call->Items(i)->Assign(Params->Items(i), true, false);
    }
  }
  f->Execute(Session, call.get(), &ResultValue);
  return true;
}

std::u16string TKVTSQLStoredFunctionManager::FindStoredFunction(std::u16string_view FunctionName) {
  return locked(*this, false, [&] {
    CheckCounts(kErrSFMCountFind);
    const std::int32_t i = IndexOfFunction(FunctionName);
    // An unknown name gives an empty string.
    return i < 0 ? std::u16string() : FFunctionSQL.GetString(i);
  });
}

TKVTStoredFunction* TKVTSQLStoredFunctionManager::GetStoredFunctionByName(
    std::u16string_view FunctionName, TKVTBaseSession* Session) {
  // No use count is taken here, unlike in ExecuteStoredFunction.
  return GetFunctionObject(FunctionName, Session, false);
}

TKVTStoredFunction* TKVTSQLStoredFunctionManager::ParseStoredFunctionParams(
    TKVTBaseSession* Session, TKVTLexer& Lexer, TKVTStoredFunction* ParentFunction, TToken& Token,
    std::unique_ptr<TKVTExpressions>& Params) {
  Params.reset();
  TKVTStoredFunction* f = GetStoredFunctionByName(Token.Text, Session);
  // A name that is not a stored function returns null, with Params left empty by the reset above.
  if (f == nullptr) return nullptr;
  Params = ParseCallArguments(Session, Lexer, *f, Token, ParentFunction, nullptr);
  return f;
}

void TKVTSQLStoredFunctionManager::InternalGetStoredFunctions(TKVTWideStringList& Names,
                                                              TKVTWideStringList* Texts,
                                                              bool Sort) {
  CheckCounts(kErrSFMCountList);
  Names.Clear();
  if (Texts != nullptr) Texts->Clear();
  // Unsorted, both lists follow the catalogue's order item by item.
  for (std::int32_t i = 0; i < Header.Count; ++i) {
    Names.Add(FFunctionNames.GetString(i));
    if (!Sort && Texts != nullptr) Texts->Add(FFunctionSQL.GetString(i));
  }
  if (!Sort) return;
  Names.Sort();
  if (Texts == nullptr) return;
  // Sorted, each text is looked up again by name after the names were sorted, so Texts item i
  // belongs to Names item i. A name that cannot be found again raises kErrSFMListNotFound.
  for (std::int32_t i = 0; i < Names.Count(); ++i) {
    const std::u16string name = Names.GetStrings(i);
    const std::int32_t at = IndexOfFunction(name);
    if (at < 0) RaiseKVTError(kErrSFMListNotFound, kMsgSFCannotFind, {name});
    Texts->Add(FFunctionSQL.GetString(at));
  }
}

void TKVTSQLStoredFunctionManager::GetStoredFunctions(
    std::vector<std::u16string>& FunctionNames, std::vector<std::u16string>* FunctionSQLScripts,
    bool SortNamesByAlphabet) {
  TKVTWideStringList names, texts;
  // Delegates to the overload that holds the read lock while the lists are filled.
  GetStoredFunctions(names, FunctionSQLScripts ? &texts : nullptr, SortNamesByAlphabet);
  FunctionNames.clear();
  names.ExportToTstrings(&FunctionNames);
  if (FunctionSQLScripts != nullptr) {
    FunctionSQLScripts->clear();
    texts.ExportToTstrings(FunctionSQLScripts);
  }
}

void TKVTSQLStoredFunctionManager::GetStoredFunctions(TKVTWideStringList& FunctionNames,
                                                      TKVTWideStringList* FunctionSQLScripts,
                                                      bool SortNamesByAlphabet) {
  locked(*this, false,
         [&] { InternalGetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet); });
}

void TKVTSQLStoredFunctionManager::ExportStoredFunctionsToSQL(std::u16string& SQL) {
  locked(*this, false, [&] {
    CheckCounts(kErrSFMCountExport);
    for (std::int32_t i = 0; i < Header.Count; ++i) {
      // Texts are joined by CRLF and appended to whatever SQL already holds. When SQL was not
      // empty, a separator also comes before the first text.
      if (!SQL.empty()) SQL += u"\r\n";
      SQL += FFunctionSQL.GetString(i);
    }
  });
}

// --- parsing ------------------------------------------------------------------------------------

TKVTStoredFunctionPtr TKVTSQLStoredFunctionManager::ParseDefinitionText(
    TKVTBaseSession* Session, std::u16string_view SQLScript, std::int32_t ErrorCode) {
  TKVTLexer lexer{std::u16string(SQLScript), nullptr};
  TToken token;
  std::u16string error, unused;
  std::unique_ptr<TKVTStoredFunction> f =
      ParseDefinition(false, Session, error, unused, token, lexer);
  // A parse failure is raised as ErrorCode with the parser's message and the whole script.
  if (!f) RaiseKVTError(ErrorCode, kMsgParse, {error, SQLScript});
  return TKVTStoredFunction::Own(std::move(f));
}

TKVTStoredFunctionPtr TKVTSQLStoredFunctionManager::ParseStoredFunction(TKVTBaseSession* Session,
                                                                        TKVTLexer& Lexer,
                                                                        TToken& Token,
                                                                        std::u16string& SQLScript) {
  std::u16string error;
  // Here the definition is read from the caller's lexer, and the parsed text comes back in
  // SQLScript, which must not be empty.
  std::unique_ptr<TKVTStoredFunction> f = ParseDefinition(true, Session, error, SQLScript, Token, Lexer);
  if (!f) RaiseKVTError(kErrSFMCreateStatementParse, kMsgParse, {error, SQLScript});
  if (SQLScript.empty()) {
    RaiseKVTError(kErrSFMEmptyScript,
                  u"Error parsing stored function '%s' - empty SQL script. Token.Text = '%s', line "
                  u"= %d, column = %d",
                  {f->FunctionName(), Token.Text, Token.LineNum, Token.ColumnNum});
  }
  return TKVTStoredFunction::Own(std::move(f));
}

}  // namespace kvt

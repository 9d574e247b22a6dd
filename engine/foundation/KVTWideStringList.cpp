/*
 * Keeps a lock-guarded list of UTF-16 strings: reads take the read lock, while most changes run
 * under the write lock through change_and_notify, which then calls the FOnChange handler. FUnicode
 * records whether some item needs Unicode, so that saving can choose the 8-bit code-page form or
 * the UTF-16 form. Strings that are replaced or dropped are wiped before they are freed. The
 * joined text form (GetText/SetText) is what LoadFromStream and SaveToStream convert to and from
 * bytes, and SplitNameList adds the pieces of a ';' or ','-separated text to a list.
 */
#include "engine/foundation/KVTWideStringList.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/engine_routines.h"
#include "engine/foundation/middle_pivot_sort.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/wipe.h"

namespace kvt {

// Stream and file form: only the text, no length and no terminator.
//   Unicode form (Unicode on, a string the code page cannot hold, or 8-bit
//   text that would begin with the mark and so read back as UTF-16):
//     off 0, 2 bytes  FF FE, the UTF-16 little-endian byte-order mark
//     off 2           the text form in UTF-16LE without its final CR LF
//   8-bit form: the text form in the engine code page, final CR LF
//     included, no mark; an empty list writes nothing.
// The reader takes the Unicode form when the bytes are at least 2, even in
// number and start with FF FE; anything else is 8-bit text (every byte
// decodes). So no byte sequence is rejected, and an empty stream is an
// empty list.
namespace {

// Every unit up to and including space counts as blank, so tab, CR, LF and zero units are trimmed
// too.
bool is_blank(char16_t c) noexcept { return c <= u' '; }

// Only narrows the view and never copies; a text made only of blanks becomes an empty view.
std::u16string_view trim_blanks(std::u16string_view s) noexcept {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

TKVTWideStringList::TKVTWideStringList(std::int32_t Size, std::int32_t DefaultAllocBy,
                                       std::int32_t MaximumAllocBy)
    : FItems(Size, DefaultAllocBy, MaximumAllocBy),
      FThreadSync(false, this, "TKVTWideStringList", {}) {}

// The items are wiped rather than merely freed; resize_wiped never calls the handler.
TKVTWideStringList::~TKVTWideStringList() {
  FOnChange = nullptr;
  resize_wiped(0);
}

// Lock wrapper: taken here, given back by the matching call elsewhere,
// which the thread-safety analysis cannot pair.
void TKVTWideStringList::Lock(bool Exclusive) KVT_NO_THREAD_SAFETY_ANALYSIS { FThreadSync.Lock(Exclusive); }

void TKVTWideStringList::Unlock() KVT_NO_THREAD_SAFETY_ANALYSIS { FThreadSync.Unlock(); }

std::int32_t TKVTWideStringList::Count() const {
  ReadLockGuard guard(FThreadSync);
  return FItems.ItemCount();
}

bool TKVTWideStringList::Unicode() const {
  ReadLockGuard guard(FThreadSync);
  return FUnicode;
}

void TKVTWideStringList::notify_change() {
  if (FOnChange) FOnChange(*this);
}

// The guard lives inside the try block, so the write lock is released before the handler runs on
// both paths; when change throws, the handler still runs and then the exception is passed on.
template <typename F>
void TKVTWideStringList::change_and_notify(F&& change) {
  try {
    WriteLockGuard guard(FThreadSync);
    change();
  } catch (...) {
    notify_change();
    throw;
  }
  notify_change();
}

// Each string at NewSize and above is wiped before SetSize drops it; a negative NewSize starts the
// loop at 0. The caller holds the write lock.
void TKVTWideStringList::resize_wiped(std::int32_t NewSize) {
  auto items = FItems.Items();
  for (std::size_t i = static_cast<std::size_t>(std::max(NewSize, 0)); i < items.size(); ++i) {
    WipeAndFreeWideString(items[i], true);
  }
  FItems.SetSize(NewSize);
}

// An index out of range gives an empty string, not an error; the item itself comes back as a copy.
std::u16string TKVTWideStringList::GetStrings(std::int32_t Index) const {
  ReadLockGuard guard(FThreadSync);
  if (Index < 0 || Index >= FItems.ItemCount()) return {};
  return FItems.Items()[static_cast<std::size_t>(Index)];
}

void TKVTWideStringList::SetStrings(std::int32_t Index, std::u16string_view Value) {
  change_and_notify([&] {
    if (Index < 0 || Index >= FItems.ItemCount()) return;
    // The new string is built before the slot is wiped, so a Value that views the slot's own
    // characters is still read intact.
    std::u16string fresh(Value);
    std::u16string& slot = FItems.Items()[static_cast<std::size_t>(Index)];
    WipeAndFreeWideString(slot, true);
    slot = std::move(fresh);
    // FUnicode is only raised here, never lowered, even when the replaced string was the only
    // Unicode one.
    if (!FUnicode && IsUnicodeText(Value)) FUnicode = true;
  });
}

// Lengths are summed first, so reserve allocates once; each item, the last one included, is
// followed by kLineBreak. With CR LF, the items "a" and "bc" give "a\r\nbc\r\n", and an empty list
// gives an empty string.
std::u16string TKVTWideStringList::text_locked() const {
  std::size_t length = 0;
  for (const std::u16string& s : FItems.Items()) length += s.size() + kLineBreak.size();
  std::u16string text;
  text.reserve(length);
  for (const std::u16string& s : FItems.Items()) {
    text += s;
    text += kLineBreak;
  }
  return text;
}

std::u16string TKVTWideStringList::GetText() const {
  ReadLockGuard guard(FThreadSync);
  return text_locked();
}

// A line ends at a zero, CR or LF unit; after it one CR, then one LF, then one zero are skipped,
// in that order. "a\r\nb" gives "a","b"; "a\n\rb" gives "a","","b"; a trailing "\r\n" adds no
// empty last line.
void TKVTWideStringList::set_text_locked(std::u16string_view Value) {
  resize_wiped(0);
  if (Value.empty()) return;
  std::size_t pos = 0;
  while (pos < Value.size()) {
    std::size_t end = pos;
    while (end < Value.size() && Value[end] != u'\0' && Value[end] != kCarriageReturn &&
           Value[end] != kLineFeed) {
      ++end;
    }
    FItems.Append(std::u16string(Value.substr(pos, end - pos)));
    pos = end;
    if (pos < Value.size() && Value[pos] == kCarriageReturn) ++pos;
    if (pos < Value.size() && Value[pos] == kLineFeed) ++pos;
    if (pos < Value.size() && Value[pos] == u'\0') ++pos;
  }
  // FUnicode is recomputed from the whole text, not combined with its earlier value.
  FUnicode = IsUnicodeText(Value);
}

void TKVTWideStringList::SetText(std::u16string_view Value) {
  change_and_notify([&] { set_text_locked(Value); });
}

// Returns the new index, or -1 when bAddIfNotExists finds an equal string; FUnicode is still
// updated and the handler still fires in that case.
std::int32_t TKVTWideStringList::Add(std::u16string_view Value, bool bAddIfNotExists) {
  std::int32_t index = -1;
  change_and_notify([&] {
    if (!FUnicode) FUnicode = IsUnicodeText(Value);
    if (bAddIfNotExists && FItems.IndexOf(std::u16string(Value)) >= 0) return;
    FItems.Append(std::u16string(Value));
    index = FItems.ItemCount() - 1;
  });
  return index;
}

void TKVTWideStringList::Delete(std::int32_t Index) {
  change_and_notify([&] {
    if (Index < 0 || Index >= FItems.ItemCount()) return;
    std::u16string& slot = FItems.Items()[static_cast<std::size_t>(Index)];
    // A rescan of the remaining items is needed only when the deleted string is a Unicode one;
    // otherwise FUnicode cannot change.
    const bool was_unicode = FUnicode && IsUnicodeText(slot);
    WipeAndFreeWideString(slot, true);
    FItems.Delete(Index);
    if (was_unicode) {
      FUnicode = std::any_of(FItems.Items().begin(), FItems.Items().end(),
                             [](const std::u16string& s) { return IsUnicodeText(s); });
    }
  });
}

// Removes only the first equal item. Unlike Delete, it does not call the handler and leaves
// FUnicode as it was.
void TKVTWideStringList::Remove(std::u16string_view Value) {
  WriteLockGuard guard(FThreadSync);
  const std::int32_t at = FItems.IndexOf(std::u16string(Value));
  if (at < 0) return;
  WipeAndFreeWideString(FItems.Items()[static_cast<std::size_t>(at)], true);
  FItems.Delete(at);
}

std::int32_t TKVTWideStringList::IndexOf(std::u16string_view Value) const {
  ReadLockGuard guard(FThreadSync);
  const auto items = FItems.Items();
  // Exact comparison, unit by unit, so the match is case-sensitive and the first equal item wins.
  const auto it = std::find(items.begin(), items.end(), Value);
  return it == items.end() ? -1 : static_cast<std::int32_t>(it - items.begin());
}

void TKVTWideStringList::Clear() {
  change_and_notify([&] { resize_wiped(0); });
}

void TKVTWideStringList::Assign(const TKVTWideStringList* Source) {
  if (Source == nullptr) {
    // Raising inside change_and_notify means the handler fires for a nil source as well.
    change_and_notify([] { RaiseNilPointer(kErrStringListAssignNilSource); });
    return;
  }
  if (Source == this) {
    notify_change();
    return;
  }
  // Copy under the source's read lock first, so the two locks are never
  // held together (two lists assigned to each other from two threads
  // cannot deadlock).
  std::vector<std::u16string> copy;
  {
    ReadLockGuard guard(Source->FThreadSync);
    const auto items = Source->FItems.Items();
    copy.assign(items.begin(), items.end());
  }
  // The copy's strings are wiped whether the vector overload succeeds or throws.
  try {
    Assign(&copy);
  } catch (...) {
    for (std::u16string& s : copy) WipeAndFreeWideString(s, true);
    throw;
  }
  for (std::u16string& s : copy) WipeAndFreeWideString(s, true);
}

void TKVTWideStringList::Assign(const std::vector<std::u16string>* Source) {
  change_and_notify([&] {
    if (Source == nullptr) RaiseNilPointer(kErrStringListAssignNilSource);
    resize_wiped(0);
    for (const std::u16string& s : *Source) FItems.Append(s);
  });
}

// Sorts in place through index callbacks under the write lock, without calling the handler; stuck
// raises kErrStringListSortRange with the indices at which the sort stopped.
void TKVTWideStringList::Sort() {
  WriteLockGuard guard(FThreadSync);
  const std::int32_t count = FItems.ItemCount();
  if (count < 2) return;
  auto items = FItems.Items();
  auto compare = [&](std::int32_t a, std::int32_t b) {
    return WideCompareStrings(items[static_cast<std::size_t>(a)],
                              items[static_cast<std::size_t>(b)], false);
  };
  auto swap = [&](std::int32_t a, std::int32_t b) {
    std::swap(items[static_cast<std::size_t>(a)], items[static_cast<std::size_t>(b)]);
  };
  auto stuck = [&](std::int32_t i, std::int32_t j, std::int32_t L, std::int32_t R) {
    RaiseKVTError(kErrStringListSortRange,
                  u"Sorting error in TKVTWideStringList: i = %d, j = %d, min = %d, max = %d, "
                  u"ItemCount = %d",
                  {i, j, L, R, count});
  };
  middle_pivot_sort(0, count - 1, compare, swap, stuck);
}

void TKVTWideStringList::ExportToTstrings(std::vector<std::u16string>* Destination) const {
  if (Destination == nullptr) RaiseNilPointer(kErrStringListExportNilDestination);
  const auto items = FItems.Items();
  // Appends after whatever Destination already holds; it does not clear it first.
  Destination->insert(Destination->end(), items.begin(), items.end());
}

void TKVTWideStringList::LoadFromStream(TKVTStream& Stream) {
  change_and_notify([&] {
    // Every byte from the stream's current position to its end forms the list; an empty remainder
    // only clears it.
    const std::int64_t count = stream_remaining(Stream);
    if (count == 0) {
      resize_wiped(0);
      return;
    }
    EngineBuffer bytes = make_engine_buffer(count);  // wiped on release
    LoadDataFromStream(bytes.get(), count, Stream, kErrStringListLoadShort);
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.get());
    std::u16string text;
    if (count >= 2 && count % 2 == 0 && p[0] == kUnicodeBOM[0] && p[1] == kUnicodeBOM[1]) {
      // For example, 8 bytes beginning FF FE give 8 / 2 - 1 = 3 UTF-16 units. A count of 7 would
      // be decoded as 8-bit text even with the mark.
      text.resize(static_cast<std::size_t>(count / 2 - 1));
      std::memcpy(text.data(), p + 2, text.size() * 2);
    } else {
      text = engine_code_page().decode(
          std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(count)));
    }
    try {
      // Both the byte buffer and the decoded text are wiped, on success and on failure.
      set_text_locked(text);
    } catch (...) {
      WipeAndFreeWideString(text, true);
      throw;
    }
    WipeAndFreeWideString(text, true);
  });
}

void TKVTWideStringList::SaveToStream(TKVTStream& Stream) {
  WriteLockGuard guard(FThreadSync);
  std::u16string text = text_locked();
  std::string ansi;
  try {
    // A stale FUnicode, or any item the code page cannot hold, picks the Unicode form.
    bool unicode = FUnicode || IsUnicodeText(text);
    if (!unicode) {
      ansi = engine_code_page().encode(text);
      // 8-bit text that starts with the bytes of the mark and has an even
      // length would read back as UTF-16: write it in that form instead.
      unicode = ansi.size() % 2 == 0 && ansi.size() >= 2 &&
                static_cast<std::uint8_t>(ansi[0]) == kUnicodeBOM[0] &&
                static_cast<std::uint8_t>(ansi[1]) == kUnicodeBOM[1];
    }
    if (unicode) {
      SaveDataToStream(kUnicodeBOM.data(), 2, Stream, kErrStringListSaveMark);
      // The final line break is dropped: the items "a","b" give 6 units, so 4 units (8 bytes)
      // follow the mark. An empty text writes only the mark, which reads back as an empty list.
      const std::size_t units = text.empty() ? 0 : text.size() - kLineBreak.size();
      SaveDataToStream(text.data(), static_cast<std::int64_t>(units * 2), Stream,
                       kErrStringListSaveUnicodeText);
    } else {
      SaveDataToStream(ansi.data(), static_cast<std::int64_t>(ansi.size()), Stream,
                       kErrStringListSaveAnsiText);
    }
  } catch (...) {
    WipeAndFreeAnsiString(ansi, true);
    WipeAndFreeWideString(text, true);
    throw;
  }
  WipeAndFreeAnsiString(ansi, true);
  WipeAndFreeWideString(text, true);
}

void TKVTWideStringList::LoadFromFile(const std::filesystem::path& FileName) {
  // Other openers can still read the file during the load, but cannot write to it.
  TKVTFileStream file(FileName, file_mode::kOpenRead | file_mode::kShareDenyWrite);
  LoadFromStream(file);
}

void TKVTWideStringList::SaveToFile(const std::filesystem::path& FileName) {
  TKVTFileStream file(FileName, file_mode::kCreate);
  SaveToStream(file);
}

// Adds to List without clearing it, with each Add calling the handler. Zero-length pieces are
// skipped, but a piece of blanks is added as an empty string after trimming: "a; ,b" gives
// "a","","b". A text with no separator is added untrimmed.
void SplitNameList(std::u16string_view Text, TKVTWideStringList& List) {
  if (Text.empty()) return;
  std::size_t start = 0;
  bool separated = false;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != u';' && Text[i] != u',') continue;
    separated = true;
    if (i > start) List.Add(trim_blanks(Text.substr(start, i - start)));
    start = i + 1;
  }
  if (start < Text.size()) {
    const std::u16string_view rest = Text.substr(start);
    List.Add(separated ? trim_blanks(rest) : rest);
  }
}

}  // namespace kvt

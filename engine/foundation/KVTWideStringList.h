#pragma once
// KVTWideStringList: the engine's list of UTF-16 strings (the SQL text of
// queries, field-name and index-column lists, lists of tables and stored
// functions, the table list of backups), with its plain-text form and its
// stream and file form (layout in KVTWideStringList.cpp).
//
// The Unicode flag tells that some string cannot be written in the engine's
// 8-bit code page; the list then saves as UTF-16 with a byte-order mark,
// otherwise as 8-bit text. Every string the list drops is wiped first
// (when EngineWipeEnabled is on), so text such as passwords in SQL does not
// linger in freed memory.
//
// Ownership: the list owns its strings and its lock.
// Thread safety: internally synchronized by a readers/writer lock (not
// nested; the write holder may lock again). Readers (GetStrings, GetText,
// IndexOf, Count) take it for reading, every other operation except
// ExportToTstrings for writing. BeginUpdate/EndUpdate hold the write lock
// over several operations of one thread. OnChange runs after the lock is
// released, also when the operation failed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTArrays.h"
#include "engine/foundation/KVTCriticalSection.h"

namespace kvt {

// Native error codes raised by TKVTWideStringList.
inline constexpr std::int32_t kErrStringListAssignNilSource = 11947;
inline constexpr std::int32_t kErrStringListSortRange = 12130;
inline constexpr std::int32_t kErrStringListExportNilDestination = 12110;
// The text form: a short read, a short write of the mark or the text.
inline constexpr std::int32_t kErrStringListLoadShort = 11949;
inline constexpr std::int32_t kErrStringListSaveMark = 11950;
inline constexpr std::int32_t kErrStringListSaveUnicodeText = 11951;
inline constexpr std::int32_t kErrStringListSaveAnsiText = 11953;

class TKVTStream;
class TKVTWideStringList;

using TKVTNotifyEvent = std::function<void(TKVTWideStringList& Sender)>;

class TKVTWideStringList {
 public:
  // A list of `Size` empty strings; steps start at DefaultAllocBy and never
  // exceed MaximumAllocBy.
  explicit TKVTWideStringList(std::int32_t Size = 0, std::int32_t DefaultAllocBy = 10,
                              std::int32_t MaximumAllocBy = 100);
  TKVTWideStringList(const TKVTWideStringList&) = delete;
  TKVTWideStringList& operator=(const TKVTWideStringList&) = delete;
  // Drops every string (wiped).
  ~TKVTWideStringList();

  // The list's lock: the write lock when Exclusive.
  void Lock(bool Exclusive);
  void Unlock();
  void BeginUpdate() { Lock(true); }
  void EndUpdate() { Unlock(); }

  std::int32_t Count() const;
  bool Unicode() const;
  const TKVTNotifyEvent& OnChange() const noexcept { return FOnChange; }
  void SetOnChange(TKVTNotifyEvent Handler) { FOnChange = std::move(Handler); }

  // The string at Index, or an empty string outside 0 .. Count - 1.
  std::u16string GetStrings(std::int32_t Index) const;
  // Replaces the string at Index (the old one wiped); an index outside the
  // list is ignored. Turns Unicode on when Value needs it. OnChange.
  void SetStrings(std::int32_t Index, std::u16string_view Value);
  // Every string followed by CR LF; empty for an empty list.
  std::u16string GetText() const;
  // Replaces the list by the lines of Value: CR LF, CR and LF each end a
  // line, LF CR ends two, a final line break adds no empty line, a U+0000
  // ends a line. Unicode := whether Value needs it (kept for an empty
  // Value). OnChange.
  void SetText(std::u16string_view Value);
  // Appends Value and returns its index; with bAddIfNotExists and an equal
  // string (exact comparison) present, appends nothing and returns -1.
  // Turns Unicode on when Value needs it. OnChange.
  std::int32_t Add(std::u16string_view Value, bool bAddIfNotExists = false);
  // Removes the string at Index (wiped); an index outside the list is
  // ignored. OnChange (also when ignored).
  void Delete(std::int32_t Index);
  // Deletes the first string equal to Value, if any. No OnChange.
  void Remove(std::u16string_view Value);
  // Index of the first string equal to Value (exact), or -1.
  std::int32_t IndexOf(std::u16string_view Value) const;
  // Drops every string (wiped); Unicode is kept. OnChange.
  void Clear();
  // Becomes a copy of Source's strings; Unicode is kept. Throws
  // EKVTException 11947 for a null Source. OnChange.
  void Assign(const TKVTWideStringList* Source);
  void Assign(const std::vector<std::u16string>* Source);
  // Sorts case-insensitively by the engine collation. Throws 12130 when a
  // partition makes no progress. No OnChange.
  void Sort();
  // Appends every string to Destination; takes no lock. Throws 12110 for a
  // null Destination.
  void ExportToTstrings(std::vector<std::u16string>* Destination) const;

  // Replaces the list by the bytes from the stream's position to its end
  // (an empty rest gives an empty list). Throws 11949 on a short read.
  // OnChange.
  void LoadFromStream(TKVTStream& Stream);
  // Writes the stream form. Throws 11950, 11951 or 11953 on a short write
  // (mark, UTF-16 text, 8-bit text).
  void SaveToStream(TKVTStream& Stream);
  // The same through a file: loading opens it for reading with others
  // denied writing; saving creates or truncates it (file stream errors
  // 10105 and 10104).
  void LoadFromFile(const std::filesystem::path& FileName);
  void SaveToFile(const std::filesystem::path& FileName);

 private:
  using Storage = detail::GrowableArray<std::u16string, std::int32_t>;

  // Runs `change` under the write lock, then OnChange (also on failure).
  template <typename F>
  void change_and_notify(F&& change);
  void notify_change();
  // Resizes the storage, wiping the strings it drops.
  void resize_wiped(std::int32_t NewSize);
  void set_text_locked(std::u16string_view Value);
  std::u16string text_locked() const;

  Storage FItems;
  TKVTNotifyEvent FOnChange;
  bool FUnicode = false;
  mutable TKVTReadWriteThreadSyncByCriticalSections FThreadSync;
};

// Appends to List the items of Text separated by ";" or ",", trimmed of
// blanks; empty items add nothing. A Text without separators is appended
// whole, untrimmed; an empty Text appends nothing.
void SplitNameList(std::u16string_view Text, TKVTWideStringList& List);

}  // namespace kvt

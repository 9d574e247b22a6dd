#pragma once
// component_messages: the message-table entries that several dataset,
// table, stream and database sources raise, named once, and the helpers
// that raise them.
// Thread safety: constants and functions without state.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/foundation/KVTExcept.h"
#include "platform/core/utf.h"

namespace kvt::component_messages {

inline constexpr std::size_t kMsgNilPointer = 320, kMsgNotEditing = 322, kMsgNotOpened = 333,
                             kMsgReadOnly = 334, kMsgOpenDatabase = 158,
                             kMsgCannotCreateDatabase = 159, kMsgNotSupported = 424;

// The message table's text at index.
inline std::u16string_view msg(std::size_t index) { return kMessageTable[index]; }

// Raises "Nil pointer occured" under Code.
[[noreturn]] inline void nil_pointer(std::int32_t Code) {
  throw EKVTException(Code, kMessageTable[kMsgNilPointer]);
}

// The text of a caught exception: an engine error's message, else what()
// read as UTF-8.
inline std::u16string message_of(const std::exception& e) {
  if (const auto* k = dynamic_cast<const Exception*>(&e)) return k->message();
  return utf8_to_utf16(e.what());
}

}  // namespace kvt::component_messages

#pragma once
// EDatabaseError: the dataset layer's own error, raised by checks of the
// framework's kind (a wrong state, a missing name, an open database). It
// carries no native code. Raised for a named component, its text starts
// with the component's name and ": ". It derives from kvt::Exception, so a
// "catch any engine failure" site catches it with the engine's errors.
//
// Also the framework's own message texts (English), kept in the engine's
// message table: FrameworkMessage names them.
// Thread safety: immutable values.
#include <string>
#include <string_view>

#include "engine/foundation/KVTExcept.h"

namespace kvt::dbf {

class Component;

class EDatabaseError : public Exception {
 public:
  explicit EDatabaseError(std::u16string message) : Exception(std::move(message)) {}
  const char* class_name() const noexcept override { return "EDatabaseError"; }
};

// The text an error raised for Component shows: "Name: Message" when the
// component is given and has a name, else Message.
std::u16string database_error_text(std::u16string_view Message, const Component* AComponent);

// Throws EDatabaseError with database_error_text(Message, AComponent).
[[noreturn]] void DatabaseError(std::u16string_view Message,
                                const Component* AComponent = nullptr);

// The framework's texts of the engine's message table.
enum class FrameworkMessage {
  DataSetOpen,          // "Cannot perform this operation on an open dataset"
  DataSetClosed,        // "Cannot perform this operation on a closed dataset"
  FieldNotFound,        // "Field '%s' not found"
  FieldIndexRange,      // "Field index out of range"
  NoIndexForFields,     // "No index for fields '%s'"
  CircularDataLink,     // "Circular datalinks are not allowed"
  ListIndexOutOfBounds,  // "List index out of bounds (%d)"
  IndexNotFound,        // "Index '%s' not found"
  EmptyDataSet,         // "Cannot perform this operation on an empty dataset"
  RecordNotFound,       // "Record not found"
  FieldReadOnly,        // "Field '%s' cannot be modified"
  ParamNotFound         // "Parameter '%s' not found"
};
std::u16string_view framework_message(FrameworkMessage Message);

}  // namespace kvt::dbf

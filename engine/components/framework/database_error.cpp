/*
 * Builds and throws the dataset layer's error text, and maps each FrameworkMessage value onto a
 * fixed entry of the engine's message table. database_error_text adds the component's name,
 * converted from UTF-8, in front of the message when the component has one, and DatabaseError
 * throws with that text.
 */
#include "engine/components/framework/database_error.h"

#include "engine/components/framework/dbf_component.h"

namespace kvt::dbf {

std::u16string database_error_text(std::u16string_view Message, const Component* AComponent) {
  // A null component or an empty name gives Message unchanged; a component named Orders with
  // Message "X" gives "Orders: X".
  if (AComponent == nullptr || AComponent->Name().empty()) return std::u16string(Message);
  return utf8_to_utf16(AComponent->Name()) + u": " + std::u16string(Message);
}

void DatabaseError(std::u16string_view Message, const Component* AComponent) {
  throw EDatabaseError(database_error_text(Message, AComponent));
}

std::u16string_view framework_message(FrameworkMessage Message) {
  // Indexes of the engine's message table.
  switch (Message) {
    case FrameworkMessage::DataSetOpen: return kMessageTable[49];
    case FrameworkMessage::DataSetClosed: return kMessageTable[502];
    case FrameworkMessage::FieldNotFound: return kMessageTable[62];
    case FrameworkMessage::FieldIndexRange: return kMessageTable[345];
    case FrameworkMessage::NoIndexForFields: return kMessageTable[503];
    case FrameworkMessage::CircularDataLink: return kMessageTable[115];
    case FrameworkMessage::ListIndexOutOfBounds: return kMessageTable[504];
    case FrameworkMessage::IndexNotFound: return kMessageTable[19];
    case FrameworkMessage::EmptyDataSet: return kMessageTable[506];
    case FrameworkMessage::RecordNotFound: return kMessageTable[507];
    case FrameworkMessage::FieldReadOnly: return kMessageTable[508];
    case FrameworkMessage::ParamNotFound: return kMessageTable[509];
  }
  // Reached only for a value outside the enumerators, and the caller then gets an empty view.
  return {};
}

}  // namespace kvt::dbf

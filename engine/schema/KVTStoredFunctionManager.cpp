/*
 * Base parsing hooks of the stored-function catalogue. Both raise kErrNotSupportedYet, so a
 * session that parses definitions needs a manager that overrides them.
 */
#include "engine/schema/KVTStoredFunctionManager.h"

#include "engine/foundation/KVTExcept.h"

namespace kvt {

TKVTStoredFunctionPtr TKVTStoredFunctionManager::ParseDefinitionText(TKVTBaseSession* /*Session*/,
                                                                     std::u16string_view /*SQLScript*/,
                                                                     std::int32_t /*ErrorCode*/) {
  RaiseNotSupportedYet(kErrNotSupportedYet);
}

TKVTStoredFunctionPtr TKVTStoredFunctionManager::ParseStoredFunction(TKVTBaseSession* /*Session*/,
                                                                     TKVTLexer& /*Lexer*/,
                                                                     TToken& /*Token*/,
                                                                     std::u16string& SQLScript) {
  // The caller's buffer is emptied before the raise, so it holds no earlier text when the
  // exception reaches the caller.
  SQLScript.clear();
  RaiseNotSupportedYet(kErrNotSupportedYet);
}

}  // namespace kvt

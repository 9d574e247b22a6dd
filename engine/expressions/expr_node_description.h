#pragma once
// GetNodeDescription: a short text naming an expression node, for the
// parser's error messages: the node's class name and, in parentheses, what
// it holds. Embedded texts (a constant's value, a field's names) are cut to
// 64 characters followed by "...", so a huge literal never makes a huge
// message.
// Thread safety: reads the node only; one thread at a time per tree.
#include <string>

namespace kvt {

class TKVTExprNode;

// "nil" for nullptr; for a field node "class(table.field)"; for a constant
// "class(value)" (empty for NULL); for any other node
// "class(operator,children)".
std::u16string GetNodeDescription(const TKVTExprNode* Node);

}  // namespace kvt

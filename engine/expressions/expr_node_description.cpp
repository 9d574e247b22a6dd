#include "engine/expressions/expr_node_description.h"

#include <string_view>

#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/code_page.h"

namespace kvt {

namespace {

constexpr std::size_t kMaxEmbeddedText = 64;

// Text cut to kMaxEmbeddedText UTF-16 units (never inside a surrogate
// pair), followed by "..." when something was cut.
std::u16string cut(std::u16string_view text) {
  if (text.size() <= kMaxEmbeddedText) return std::u16string(text);
  std::size_t n = kMaxEmbeddedText;
  if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return std::u16string(text.substr(0, n)) + u"...";
}

std::u16string ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// The value as 8-bit text, decoded for the message; only the part that is
// shown is converted.
std::u16string value_text(const TKVTVariant& v) {
  if (v.IsNull()) return {};
  try {
    const std::string s = v.AsString();
    const std::string_view shown = std::string_view(s).substr(0, kMaxEmbeddedText + 1);
    return cut(engine_code_page().decode(shown));
  } catch (const Exception&) {
    return {};  // a value without a text form (bytes) shows as nothing
  }
}

}  // namespace

std::u16string GetNodeDescription(const TKVTExprNode* Node) {
  if (Node == nullptr) return u"nil";
  std::u16string text = ascii(Node->className()) + u"(";
  if (const auto* field = dynamic_cast<const TKVTExprNodeField*>(Node)) {
    text += cut(field->TableName()) + u"." + cut(field->FieldName());
  } else if (dynamic_cast<const TKVTExprNodeConst*>(Node) != nullptr) {
    text += value_text(Node->StoredValue());
  } else {
    text += ascii(GetOperatorName(Node->Operator())) + u"," +
            ascii(std::to_string(Node->ChildrenCount()));
  }
  return text + u")";
}

}  // namespace kvt

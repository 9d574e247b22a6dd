#pragma once
// parse_depth: a bound on how deeply the SELECT parsers nest (FROM items in
// parentheses, joins nesting to the right, query expressions in
// parentheses, sub-queries inside sub-queries) and on how many FROM items
// or set-operator operands one statement holds, so that a hostile text ends
// in an error instead of exhausting the stack in the parse, the tree build
// or the destructors. The limit is the expression parser's.
// Thread safety: the depth is counted per thread; a parse runs on one.
#include <cstdint>

#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt::detail {

[[noreturn]] inline void raise_too_complex(const TToken& At) {
  RaiseKVTError(kErrExpressionTooComplex, u"Expression too complex at line %d, column %d",
                {At.LineNum, At.ColumnNum});
}

// One level of nesting while it lives; 12526 past kMaxParseNesting.
class ParseDepthGuard {
 public:
  explicit ParseDepthGuard(const TToken& At) {
    if (depth() >= kMaxParseNesting) raise_too_complex(At);
    ++depth();
  }
  ~ParseDepthGuard() { --depth(); }
  ParseDepthGuard(const ParseDepthGuard&) = delete;
  ParseDepthGuard& operator=(const ParseDepthGuard&) = delete;

 private:
  static std::int32_t& depth() noexcept {
    thread_local std::int32_t value = 0;
    return value;
  }
};

// Counts the items of one statement; 12526 past kMaxParseNesting.
inline void count_item(std::int32_t& Count, const TToken& At) {
  if (++Count > kMaxParseNesting) raise_too_complex(At);
}

}  // namespace kvt::detail

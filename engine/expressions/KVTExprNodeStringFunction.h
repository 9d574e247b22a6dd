#pragma once
// KVTExprNodeStringFunction: TKVTExprNodeStringFunction, the string
// operations of the expression language, and TKVTExprNodeBLOBFunction, a
// TOBLOB literal.
//
//   operator          children
//   CONCAT (|| +)     the operands, two or more
//   UPPER LOWER LTRIM RTRIM LENGTH ASCII CHR   the argument
//   TRIM              the text; or the trim character, then the text
//   POS               the text searched for, then the text searched in
//   SUBSTRING         the text, the start, optionally the length
//   REPEAT            the text, the count
//   REPLACE           the text, the text to find, the replacement
//
// ANSI texts (bftChar, bftVarchar) are worked on as bytes of the engine
// code page (case through its tables), 16-bit texts as UTF-16 (case
// through the foundation's Unicode mapping). Positions count from 1. An
// empty result is NULL (the engine stores no empty strings). Results
// longer than 256 Mi characters raise the memory manager's limit error.
//
// Ownership: the nodes own their children and Value; concatenation may
// replace a child that is not a text by a CAST node owning it.
// Thread safety: one thread at a time per tree.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/KVTExprNode.h"

namespace kvt {

// A string node with an operator outside the table ("Unknown operator:
// '%s'").
inline constexpr std::int32_t kErrStringUnknownOperator = 30131;
// A TOBLOB text that does not decode.
inline constexpr std::int32_t kErrBlobLiteralInvalid = 11344;
// A BLOB node whose operator is not TOBLOB.
inline constexpr std::int32_t kErrBlobUnknownOperator = 11343;

// The declared size of REPEAT and REPLACE, and of a concatenation's
// operand that is not a text.
inline constexpr std::int32_t kStringFunctionSize = 1024;
// The longest text REPEAT, REPLACE and concatenation build, in characters.
inline constexpr std::int64_t kMaxStringResultChars = std::int64_t{256} * 1024 * 1024;

class TKVTExprNodeStringFunction : public TKVTExprNode {
 public:
  // The base constructor forms (trim type attLeading).
  using TKVTExprNode::TKVTExprNode;
  // The TRIM form with a trim character: Node1 and Node2 (null ones
  // skipped) and the ends to strip.
  TKVTExprNodeStringFunction(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node1,
                             NodePtr Node2, TKVTTrimType aTrimType, bool CaseInsensitive,
                             bool PartialKey);

  const char* className() const noexcept override { return "TKVTExprNodeStringFunction"; }

  // Errors: 30131 for an unknown operator; 30016 for a NULL position or
  // length of SUBSTRING, count of REPEAT or argument of CHR; 30004 for a
  // result above kMaxStringResultChars; ERangeError for an empty trim
  // character; and what the children and conversions raise.
  TKVTVariant* GetDataValue() override;
  // CONCAT works its type and size out once (DetectConcatResultType), which
  // may put CAST nodes into the tree: hence not const.
  TKVTAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  void Assign(const TKVTExprNode* Source) override;

  // Works out the concatenation's result type and size (when forced, or
  // when not yet done and there are children): the operands' common type;
  // the sum of the text operands' sizes plus kStringFunctionSize for each
  // operand that is not a text, which is put under a CAST to the result
  // type (the CAST node belongs to the tree and is copied with it).
  void DetectConcatResultType(bool bForceDetect);

  TKVTTrimType TrimType() const noexcept { return FTrimType; }

 private:
  TKVTVariant& child_value(std::int32_t Index);
  // Value := the string argument (child 1 of a TRIM with a trim character,
  // else child 0) by reference, cast to bftVarchar when it is not a text.
  // False when it is NULL.
  bool load();
  void concat();
  void change_case(bool Upper);
  void trim_blanks(bool Leading, bool Trailing);
  void trim_char();
  void length();
  void pos();
  void substring();
  void ascii();
  void chr();
  void repeat();
  void replace();
  // Value := the text in FAnsi / FWide, of Type; an empty text makes it
  // NULL of Type. A varchar result is a view of that buffer, which keeps
  // its capacity from one evaluation to the next: a result that fits costs
  // no allocation. (The view is valid until the next evaluation, as every
  // node's value is.)
  void publish_ansi(TKVTBaseFieldType Type);
  void publish_wide(TKVTBaseFieldType Type);
  // FWide := Part, a part of its own text (or empty).
  void keep_wide(std::u16string_view Part);

  TKVTTrimType FTrimType = attLeading;
  std::int32_t FConcatDataSize = 0;
  TKVTAdvancedFieldType FConcatDataType = aftUnknown;
  // Scratch for operands converted on the way (never the children's own).
  TKVTVariant FScratch;
  std::vector<TKVTVariant*> FOperands;  // concatenation's operand values
  // Result texts (and 16-bit operand scratch before the result is made):
  // Value refers to them after a text result.
  std::string FAnsi;
  std::u16string FWide;
};

class TKVTExprNodeBLOBFunction : public TKVTExprNode {
 public:
  // The base constructor forms: no literal (what CreateEmptyCopy makes).
  using TKVTExprNode::TKVTExprNode;
  // (Callers pass a std::string_view: a bare literal would also match the
  // base form with two Booleans.)
  // Decodes BLOBValue (base64 or hexadecimal text) into Value, a BLOB; an
  // empty text gives an empty value, which reads as NULL. 11344 when the
  // text does not decode (the message quotes at most 64 characters of it).
  TKVTExprNodeBLOBFunction(TKVTExpression* aParentExpr, TKVTDataOperator Op,
                           std::string_view BLOBValue, TKVTBLOBValueFormat BLOBValueFormat);

  const char* className() const noexcept override { return "TKVTExprNodeBLOBFunction"; }

  // Value; 11343 when the operator is not TOBLOB.
  TKVTVariant* GetDataValue() override;
  TKVTAdvancedFieldType GetDataType() override { return aftBlob; }
  std::int32_t GetDataSize() override { return 0; }
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
};

}  // namespace kvt

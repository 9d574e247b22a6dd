#include "engine/expressions/compiled_expression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "engine/expressions/KVTExprNodeArithmetic.h"
#include "engine/expressions/KVTExprNodeBoolean.h"
#include "engine/expressions/KVTExprNodeComparison.h"
#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/typed_field_reader.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/like_match.h"
#include "engine/foundation/value_size.h"
#include "engine/schema/record_buffer.h"

namespace kvt {

// What a step does. Steps that stand for a node of their own kind carry the
// node, for the fallback and for the node's flags.
enum class CompiledStepKind : std::uint8_t {
  kTestNode,   // the node's GetBooleanValue
  kValueNode,  // the node's GetDataValue
  kField,      // a field: the record buffer read directly when it can be
  kConst,      // a constant's value
  kArith,      // + - * / over the operand steps
  kAnd,
  kOr,
  kNot,
  kCompare,    // = <> < > <= >= of two operand steps
  kCompareFieldConst,  // kCompare of a field step and a constant step
  kIsNull,     // IS [NOT] NULL of one operand step
  kBetween,    // [NOT] BETWEEN of three operand steps
  kLike,       // [NOT] LIKE of an 8-bit text field and a literal pattern
};

// A value between steps: a NULL (with the type the tree's value would have),
// an integer of some integer base type, a double, or a value the program
// does not decode (var). var is also set for decoded values a node gave,
// so a comparison that needs the value object need not ask again.
struct CompiledExpression::Val {
  enum Kind : std::uint8_t { kNull, kInt, kDbl, kVar };
  Kind kind = kNull;
  TKVTBaseFieldType type = bftUnknown;
  std::int64_t i = 0;
  double d = 0;
  const TKVTVariant* var = nullptr;
};

struct CompiledExpression::Step {
  CompiledStepKind kind = CompiledStepKind::kTestNode;
  TKVTDataOperator op = doUNDEFINED;
  bool negate = false;
  TKVTExprNode* node = nullptr;
  std::uint32_t first = 0;  // first operand step in args_
  std::uint32_t count = 0;  // number of operand steps
  std::uint32_t like = 0;   // index into likes_ (kLike)
  std::uint32_t memo = 0;   // index into number_text_memos_ (kCompare)
  std::uint32_t place = 0;  // index into places_ (kField)
  std::uint32_t plan = 0;   // index into plans_ (kCompareFieldConst)
  bool const_left = false;  // kCompareFieldConst: the constant is the left operand
  // kConst: the value as decoded at constant-values generation
  // const_generation (0: none). A literal changes only through the calls
  // that move the generation; parameters and values linked to outside
  // bytes are decoded every time.
  std::uint64_t const_generation = 0;
  Val const_value;
  // kArith: + - * of two or more operands, each a field, a constant or
  // such a step again: int_programs_[int_program] computes it in 64-bit
  // integers where it can.
  bool int_shape = false;
  std::uint32_t int_program = 0;
};

// An arithmetic step of integer shape in postfix order: its fields and
// constants pushed, each operation applied to the two values on top.
struct CompiledExpression::IntProgram {
  enum Kind : std::uint8_t { kField, kConst, kOp };
  struct Op {
    Kind kind = kOp;
    TKVTDataOperator op = doUNDEFINED;
    std::uint32_t step = 0;  // kConst: its step
    const TKVTExprNodeField* field = nullptr;
    std::uint32_t place = 0;  // kField: the field step's place
  };
  static constexpr std::size_t kMaxDepth = 16;
  std::vector<Op> ops;
};

// The outcomes of a comparison between a number and a text for the numbers
// met last: the outcome is a function of the number's type and bits, which
// side it is on, the text's type and bytes and the comparison's flags, so an
// entry answers only for exactly those; a new text or new flags clear it.
struct CompiledExpression::NumberTextMemo {
  static constexpr std::size_t kSlots = 64;
  struct Slot {
    bool used = false;
    bool number_left = false;
    TKVTBaseFieldType type = bftUnknown;
    std::uint64_t bits = 0;
    TKVTCompareResult result = cmprEqual;
  };
  TKVTBaseFieldType text_type = bftUnknown;
  std::string text;
  std::uint8_t flags = 0;
  Slot slots[kSlots];
};

// Where a field bound to an operator lies in the operator's records, as
// the operator gave it for its places version (usable false: it reads the
// field otherwise), so the rows of a copy do not ask for it again.
struct CompiledExpression::OperatorPlace {
  const TKVTAO* ao = nullptr;
  std::int32_t field_no = -1;
  std::uint64_t version = 0;
  bool usable = false;
  TKVTAO::FieldSlot slot;
};

// A literal LIKE pattern as analysed for the last rows: its bytes (up to the
// first zero), the case setting, and either a plain literal test or the
// general matcher.
struct CompiledExpression::LikeProgram {
  enum Shape : std::uint8_t { kExact, kPrefix, kSuffix, kContains, kGeneral };
  // The node's two children, as compiled (the program runs only while the
  // tree is the one compiled).
  TKVTExprNodeField* field = nullptr;
  TKVTExprNodeConst* constant = nullptr;
  std::uint64_t generation = 0;
  bool built = false;
  bool case_insensitive = false;
  std::string pattern;
  Shape shape = kGeneral;
  std::string literal;  // the run between the "%" of a plain shape
  std::optional<LikePattern> general;
};

namespace {

using Step = CompiledStepKind;

// The integer types and Double: the numbers the program computes with.
bool is_numeric_scalar_type(TKVTBaseFieldType t) noexcept {
  return field_value_class(t) == FieldValueClass::kInteger || t == bftDouble;
}

// The texts the value type converts a number into for a comparison.
bool is_char_text_type(TKVTBaseFieldType t) noexcept {
  return t == bftChar || t == bftWideChar || t == bftVarchar || t == bftWideVarchar;
}

bool is_small_int_type(TKVTBaseFieldType t) noexcept {
  return t == bftSignedInt8 || t == bftSignedInt16 || t == bftUnsignedInt8 || t == bftUnsignedInt16;
}

// Reads Size bytes at P of base type T as a number; false for a type the
// program does not decode or bytes shorter than the type.
template <typename V>
bool read_scalar(TKVTBaseFieldType t, const std::byte* p, std::int32_t size, V& out) noexcept {
  if (!is_numeric_scalar_type(t)) return false;
  if (t == bftDouble) {
    if (!read_float_field(t, p, size, out.d)) return false;
    out.kind = V::kDbl;
  } else {
    if (!read_ordered_integer(t, p, size, out.i)) return false;
    out.kind = V::kInt;
  }
  out.type = t;
  return true;
}

// read_scalar for the types filters meet most (32- and 64-bit integers,
// Double), without leaving the caller; other types take read_scalar.
template <typename V>
inline bool read_scalar_quick(TKVTBaseFieldType t, const std::byte* p, std::int32_t size,
                              V& out) noexcept {
  switch (t) {
    case bftSignedInt32:
      if (size < 4) return false;
      out.i = load_field_bytes<std::int32_t>(p);
      out.kind = V::kInt;
      break;
    case bftSignedInt64:
      if (size < 8) return false;
      out.i = load_field_bytes<std::int64_t>(p);
      out.kind = V::kInt;
      break;
    case bftDouble:
      if (size < 8) return false;
      out.d = load_field_bytes<double>(p);
      out.kind = V::kDbl;
      break;
    default: return read_scalar(t, p, size, out);
  }
  out.type = t;
  return true;
}

// Whether field FieldNo of a record buffer is NULL (its bit in the leading
// bitmap), inline for the per-row reads.
inline bool compiled_field_null(const std::byte* Buffer, std::int32_t FieldNo) noexcept {
  return ((std::to_integer<unsigned>(Buffer[FieldNo / 8]) >> (FieldNo % 8)) & 1u) != 0;
}

// A field bound to an operator that reads it in place: its current value
// when it is a number of a fixed-width type that is not NULL (the value
// GetDataValue gives, without the copy into the node's variant); false
// when the node must be asked.
template <typename V>
bool read_operator_slot(const TKVTExprNodeField& F, V& out) {
  TKVTAO* ao = F.AO();
  const std::int32_t no = F.FieldNo();
  if (ao == nullptr || no < 0 || F.RecordBuffer() != nullptr) return false;
  TKVTAO::FieldSlot slot;
  if (!ao->CurrentFieldSlot(no, slot) || slot.Record == nullptr ||
      compiled_field_null(slot.Record, slot.NullBit))
    return false;
  const std::byte* p = slot.Record + slot.Offset;
  switch (slot.Type) {
    case bftSignedInt32:
    case bftSignedInt64:
    case bftDouble:
      if (!read_scalar_quick(slot.Type, p, slot.Size, out)) return false;
      out.var = nullptr;
      return true;
    default: return false;
  }
}

template <typename V>
void decode_variant(const TKVTVariant* v, V& out) {
  if (v == nullptr) RaiseNilPointer(kErrBooleanValueNil);
  out.var = v;
  out.type = v->DataType();
  if (v->IsNull()) {
    out.kind = V::kNull;
    return;
  }
  if (v->IsBlob() || !read_scalar_quick(v->DataType(), v->PData(), v->DataSize(), out)) {
    out.kind = V::kVar;
  }
}

template <typename T>
TKVTCompareResult order_of(T a, T b) noexcept {
  if (a < b) return cmprLower;
  if (b < a) return cmprGreater;
  return cmprEqual;  // also when either is NaN, as the value type has it
}

bool is_null_outcome(TKVTCompareResult c) noexcept {
  return c == cmprLeftNull || c == cmprRightNull || c == cmprBothNull;
}

// The truth of a comparison operator for a comparison result.
inline bool apply_comparison(TKVTDataOperator op, TKVTCompareResult c) noexcept {
  if (is_null_outcome(c)) return op == doNE;
  switch (op) {
    case doEQ: return c == cmprEqual;
    case doNE: return c != cmprEqual;
    case doGT: return c == cmprGreater;
    case doLT: return c == cmprLower;
    case doGE: return c == cmprEqual || c == cmprGreater;
    default: return c == cmprEqual || c == cmprLower;  // doLE
  }
}

// Whether Node is exactly of class T (a subclass from another layer may
// evaluate and bind differently, so it is left to itself).
template <typename T>
T* exactly(TKVTExprNode* Node) noexcept {
  return Node != nullptr && typeid(*Node) == typeid(T) ? static_cast<T*>(Node) : nullptr;
}

// The bytes of an 8-bit text up to its first zero.
std::string_view ansi_bytes(const std::byte* p, std::int32_t size) noexcept {
  const auto* c = reinterpret_cast<const char*>(p);
  const auto n = static_cast<std::size_t>(size > 0 ? size : 0);
  const void* zero = std::memchr(c, 0, n);
  return {c, zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - c) : n};
}

bool is_ansi_text_type(TKVTBaseFieldType t) noexcept { return t == bftChar || t == bftVarchar; }

}  // namespace

// --- compiling --------------------------------------------------------------------------

CompiledExpression::CompiledExpression(TKVTExprNode& Root)
    : root_(&Root), root_version_(Root.ChildrenVersion()) {
  collect(&Root);
  entry_ = compile_test(&Root);
  value_entry_ = exactly<TKVTExprNodeArithmetic>(&Root) != nullptr ? compile_value(&Root) : entry_;
  // plans_ is complete: pointers into it stay valid.
  const Step& root = steps_[entry_];
  if (root.kind == CompiledStepKind::kCompareFieldConst) root_plan_ = &plans_[root.plan];
}

CompiledExpression::~CompiledExpression() = default;

void CompiledExpression::collect(TKVTExprNode* Node) {
  const std::type_info& t = typeid(*Node);
  if (t == typeid(TKVTExprNodeField)) {
    fields_.push_back(Node);
    return;
  }
  if (t == typeid(TKVTExprNodeConst) || t == typeid(TKVTExprNodeComparison) ||
      t == typeid(TKVTExprNodeBoolean) || t == typeid(TKVTExprNodeArithmetic)) {
    versions_.emplace_back(Node, Node->ChildrenVersion());
    for (std::int32_t i = 0; i < Node->ChildrenCount(); ++i) collect(Node->Child(i));
    return;
  }
  opaque_.push_back(Node);
}

std::uint32_t CompiledExpression::add_step(Step S, const std::vector<std::uint32_t>& Args) {
  S.first = static_cast<std::uint32_t>(args_.size());
  S.count = static_cast<std::uint32_t>(Args.size());
  args_.insert(args_.end(), Args.begin(), Args.end());
  steps_.push_back(S);
  return static_cast<std::uint32_t>(steps_.size() - 1);
}

std::uint32_t CompiledExpression::compile_test(TKVTExprNode* Node) {
  Step s;
  s.node = Node;
  s.op = Node->Operator();
  if (auto* c = exactly<TKVTExprNodeComparison>(Node)) {
    TKVTExprNode* left = c->GetFieldNode();
    TKVTExprNode* right = c->GetParameterNode();
    switch (s.op) {
      case doISNULL:
      case doISNOTNULL:
        if (left == nullptr) break;
        s.kind = CompiledStepKind::kIsNull;
        s.negate = s.op == doISNOTNULL;
        return add_step(s, {compile_value(left)});
      case doEQ:
      case doNE:
      case doGT:
      case doLT:
      case doGE:
      case doLE:
        if (left == nullptr || right == nullptr) break;
        if (auto* f = exactly<TKVTExprNodeField>(left);
            f != nullptr && exactly<TKVTExprNodeConst>(right) != nullptr) {
          s.kind = CompiledStepKind::kCompareFieldConst;
          s.plan = static_cast<std::uint32_t>(plans_.size());
          plans_.emplace_back().field = f;
        } else if (auto* g = exactly<TKVTExprNodeField>(right);
                   g != nullptr && exactly<TKVTExprNodeConst>(left) != nullptr) {
          s.kind = CompiledStepKind::kCompareFieldConst;
          s.const_left = true;
          s.plan = static_cast<std::uint32_t>(plans_.size());
          plans_.emplace_back().field = g;
        } else {
          s.kind = CompiledStepKind::kCompare;
        }
        s.memo = static_cast<std::uint32_t>(number_text_memos_.size());
        number_text_memos_.push_back(nullptr);
        {
          const std::uint32_t l = compile_value(left);
          const std::uint32_t r = compile_value(right);
          return add_step(s, {l, r});
        }
      default: break;
    }
  } else if (exactly<TKVTExprNodeBoolean>(Node) != nullptr) {
    const std::int32_t n = Node->ChildrenCount();
    std::vector<std::uint32_t> args;
    switch (s.op) {
      case doNOT:
        if (n < 1) break;
        s.kind = CompiledStepKind::kNot;
        return add_step(s, {compile_test(Node->Child(0))});
      case doAND:
      case doOR:
        s.kind = s.op == doAND ? CompiledStepKind::kAnd : CompiledStepKind::kOr;
        for (std::int32_t i = 0; i < n; ++i) args.push_back(compile_test(Node->Child(i)));
        return add_step(s, args);
      case doISNULL:
      case doISNOTNULL:
        if (n < 1) break;
        s.kind = CompiledStepKind::kIsNull;
        s.negate = s.op == doISNOTNULL;
        return add_step(s, {compile_value(Node->Child(0))});
      case doBETWEEN:
      case doNOTBETWEEN:
        if (n < 3) break;
        s.kind = CompiledStepKind::kBetween;
        s.negate = s.op == doNOTBETWEEN;
        for (std::int32_t i = 0; i < 3; ++i) args.push_back(compile_value(Node->Child(i)));
        return add_step(s, args);
      case doLIKE:
      case doNOTLIKE:
        // The fast form reads the field itself; any other text, an escape
        // or a pattern that is no constant stays with the node.
        if (n != 2 || exactly<TKVTExprNodeField>(Node->Child(0)) == nullptr ||
            exactly<TKVTExprNodeConst>(Node->Child(1)) == nullptr) {
          break;
        }
        s.kind = CompiledStepKind::kLike;
        s.negate = s.op == doNOTLIKE;
        s.like = static_cast<std::uint32_t>(likes_.size());
        likes_.push_back(std::make_unique<LikeProgram>());
        likes_.back()->field = static_cast<TKVTExprNodeField*>(Node->Child(0));
        likes_.back()->constant = static_cast<TKVTExprNodeConst*>(Node->Child(1));
        return add_step(s, {});
      default: break;
    }
  }
  s.kind = CompiledStepKind::kTestNode;
  return add_step(s, {});
}

std::uint32_t CompiledExpression::compile_value(TKVTExprNode* Node) {
  Step s;
  s.node = Node;
  s.op = Node->Operator();
  if (exactly<TKVTExprNodeField>(Node) != nullptr) {
    s.kind = CompiledStepKind::kField;
    s.place = static_cast<std::uint32_t>(places_.size());
    places_.emplace_back();
    return add_step(s, {});
  }
  if (exactly<TKVTExprNodeConst>(Node) != nullptr) {
    s.kind = CompiledStepKind::kConst;
    return add_step(s, {});
  }
  if (exactly<TKVTExprNodeArithmetic>(Node) != nullptr) {
    const std::int32_t n = Node->ChildrenCount();
    const bool arity_ok = (s.op == doADD && n >= 1) || (s.op == doMUL && n >= 1) ||
                          (s.op == doSUB && (n == 1 || n == 2)) || (s.op == doDIV && n == 2);
    if (arity_ok) {
      std::vector<std::uint32_t> args;
      bool pure = true;
      for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t a = compile_value(Node->Child(i));
        const CompiledStepKind k = steps_[a].kind;
        // An operation the program hands back to the node evaluates its
        // operands again, so every operand must be free of side effects.
        pure = pure && (k == CompiledStepKind::kField || k == CompiledStepKind::kConst ||
                        k == CompiledStepKind::kArith);
        args.push_back(a);
      }
      if (pure) {
        s.kind = CompiledStepKind::kArith;
        s.int_shape = s.op != doDIV && n >= 2;
        for (const std::uint32_t a : args) {
          const Step& operand = steps_[a];
          s.int_shape = s.int_shape && (operand.kind != CompiledStepKind::kArith || operand.int_shape);
        }
        if (s.int_shape) {
          // Postfix: the first operand, then each further one and the
          // operation that folds it in.
          auto program = std::make_unique<IntProgram>();
          for (std::size_t i = 0; i < args.size(); ++i) {
            const Step& operand = steps_[args[i]];
            IntProgram::Op leaf;
            switch (operand.kind) {
              case CompiledStepKind::kField:
                leaf.kind = IntProgram::kField;
                leaf.field = static_cast<const TKVTExprNodeField*>(operand.node);
                leaf.place = operand.place;
                program->ops.push_back(leaf);
                break;
              case CompiledStepKind::kConst:
                leaf.kind = IntProgram::kConst;
                leaf.step = args[i];
                program->ops.push_back(leaf);
                break;
              default: {
                const IntProgram& inner = *int_programs_[operand.int_program];
                program->ops.insert(program->ops.end(), inner.ops.begin(), inner.ops.end());
                break;
              }
            }
            if (i > 0) {
              IntProgram::Op fold;
              fold.op = s.op;
              program->ops.push_back(fold);
            }
          }
          std::size_t depth = 0, deepest = 0;
          for (const IntProgram::Op& o : program->ops) {
            depth = o.kind == IntProgram::kOp ? depth - 1 : depth + 1;
            deepest = std::max(deepest, depth);
          }
          s.int_shape = deepest <= IntProgram::kMaxDepth;
          s.int_program = static_cast<std::uint32_t>(int_programs_.size());
          int_programs_.push_back(std::move(program));
        }
        return add_step(s, args);
      }
    }
  }
  s.kind = CompiledStepKind::kValueNode;
  return add_step(s, {});
}

// --- state ------------------------------------------------------------------------------

bool CompiledExpression::versions_match() const noexcept {
  // Read before the walk: a version issued during or after it moves the
  // count past this value.
  const std::uint64_t issued = ChildrenVersionsIssued();
  if (issued == verified_at_) return true;
  for (const auto& [node, version] : versions_) {
    if (node->ChildrenVersion() != version) return false;
  }
  verified_at_ = issued;
  return true;
}

void CompiledExpression::AssignCursorBuffer(std::byte* Buffer) {
  for (TKVTExprNode* f : fields_) static_cast<TKVTExprNodeField*>(f)->TKVTExprNodeField::AssignCursorBuffer(Buffer);
  for (TKVTExprNode* n : opaque_) n->AssignCursorBuffer(Buffer);
}

std::size_t CompiledExpression::NodeSteps() const noexcept {
  std::size_t n = 0;
  for (const Step& s : steps_) {
    n += s.kind == CompiledStepKind::kTestNode || s.kind == CompiledStepKind::kValueNode ? 1 : 0;
  }
  return n;
}

std::size_t CompiledExpression::FastSteps() const noexcept { return steps_.size() - NodeSteps(); }

// --- running ----------------------------------------------------------------------------

bool CompiledExpression::result_general() { return test(entry_); }

TKVTVariant* CompiledExpression::Value() {
  const Step& s = steps_[value_entry_];
  switch (s.kind) {
    case CompiledStepKind::kArith: {
      Val v;
      value(value_entry_, v);
      if (v.var != nullptr) return const_cast<TKVTVariant*>(v.var);  // the node's own
      // A NULL keeps the type the node's value has: the node says which.
      if (v.kind == Val::kNull) return s.node->GetDataValue();
      if (result_.DataType() != v.type) result_.Clear(v.type);
      switch (v.type) {
        case bftSignedInt32: result_.SetAsInteger(static_cast<std::int32_t>(v.i)); break;
        case bftSignedInt64: result_.SetAsInt64(v.i); break;
        case bftDouble: result_.SetAsDouble(v.d); break;
        default: return s.node->GetDataValue();  // no other type comes out of a step
      }
      return &result_;
    }
    case CompiledStepKind::kCompare:
    case CompiledStepKind::kCompareFieldConst:
    case CompiledStepKind::kIsNull: {
      // A comparison's value is its truth, never NULL.
      const bool truth = test(value_entry_);
      if (result_.DataType() != bftLogical) result_.Clear(bftLogical);
      result_.SetAsBoolean(truth);
      return &result_;
    }
    default: return s.node->GetDataValue();
  }
}

// The value of an operand step: a constant already decoded and a field of
// a plain number type are read here; anything else asks value().
inline void CompiledExpression::operand(std::uint32_t Index, Val& Out) {
  const Step& s = steps_[Index];
  if (s.kind == CompiledStepKind::kConst) {
    if (s.const_generation == ConstantValuesGeneration()) {
      Out = s.const_value;
      return;
    }
  } else if (s.kind == CompiledStepKind::kField) {
    auto* f = static_cast<TKVTExprNodeField*>(s.node);
    const std::byte* buf = f->RecordBuffer();
    const std::int32_t no = f->FieldNo();
    if (buf != nullptr && no >= 0 && f->Cursor() != nullptr && !compiled_field_null(buf, no)) {
      const TKVTBaseFieldType t = f->BaseFieldType();
      const std::byte* p = buf + f->FieldOffsetInBuffer();
      const std::int32_t size = f->FieldSize();
      if (t == bftSignedInt32 && size >= 4) {
        Out.i = load_field_bytes<std::int32_t>(p);
        Out.kind = Val::kInt;
      } else if (t == bftDouble && size >= 8) {
        Out.d = load_field_bytes<double>(p);
        Out.kind = Val::kDbl;
      } else if (t == bftSignedInt64 && size >= 8) {
        Out.i = load_field_bytes<std::int64_t>(p);
        Out.kind = Val::kInt;
      } else {
        value(Index, Out);
        return;
      }
      Out.type = t;
      Out.var = nullptr;
      return;
    }
    if (read_operator_place(s.place, *f, Out)) return;
  } else if (s.kind == CompiledStepKind::kArith) {
    arith_value(s, Out);
    return;
  }
  value(Index, Out);
}

bool CompiledExpression::test(std::uint32_t Index) {
  const Step& s = steps_[Index];
  switch (s.kind) {
    case CompiledStepKind::kAnd:
      if (!static_cast<TKVTExprNodeBoolean*>(s.node)->IgnoreNodes().empty()) {
        return s.node->GetBooleanValue();
      }
      for (std::uint32_t i = 0; i < s.count; ++i) {
        if (!test(args_[s.first + i])) return false;
      }
      return true;
    case CompiledStepKind::kOr:
      for (std::uint32_t i = 0; i < s.count; ++i) {
        if (test(args_[s.first + i])) return true;
      }
      return false;
    case CompiledStepKind::kNot: return !test(args_[s.first]);
    case CompiledStepKind::kCompare: return compare_step(s);
    case CompiledStepKind::kCompareFieldConst: return compare_field_const_step(s);
    case CompiledStepKind::kIsNull: {
      Val v;
      value(args_[s.first], v);
      return (v.kind == Val::kNull) != s.negate;
    }
    case CompiledStepKind::kBetween: return between_step(s) != s.negate;
    case CompiledStepKind::kLike: return like_step(s);
    default: return s.node->GetBooleanValue();
  }
}

namespace {

// Compares two decoded numbers (or NULLs) as the value type would; false
// when one of them is no number or their common type is no plain one.
template <typename V>
bool compare_scalars(const V& l, const V& r, bool TrueFalseNullLogic, TKVTCompareResult& out) {
  if (l.kind == V::kVar || r.kind == V::kVar) return false;
  if (l.kind == V::kNull || r.kind == V::kNull) {
    TKVTCompareResult c = l.kind == V::kNull && r.kind == V::kNull ? cmprBothNull
                          : l.kind == V::kNull                     ? cmprLeftNull
                                                                   : cmprRightNull;
    if (!TrueFalseNullLogic) {
      c = c == cmprLeftNull ? cmprLower : (c == cmprRightNull ? cmprGreater : cmprEqual);
    }
    out = c;
    return true;
  }
  if (l.kind == V::kInt && r.kind == V::kInt) {
    out = order_of(l.i, r.i);
    return true;
  }
  if (l.kind == V::kDbl && r.kind == V::kDbl) {
    out = order_of(l.d, r.d);
    return true;
  }
  if (GetCommonBaseFieldType(l.type, r.type) != bftDouble) return false;
  const double a = l.kind == V::kInt ? static_cast<double>(l.i) : l.d;
  const double b = r.kind == V::kInt ? static_cast<double>(r.i) : r.d;
  out = order_of(a, b);
  return true;
}

// The value object of an operand: the one its node gave, else the node's
// value asked again (operands with a fast path have no side effects).
template <typename V>
const TKVTVariant& variant_of(TKVTExprNode* Node, const V& v) {
  if (v.var != nullptr) return *v.var;
  const TKVTVariant* p = Node->GetDataValue();
  if (p == nullptr) RaiseNilPointer(kErrBooleanValueNil);
  return *p;
}

}  // namespace

bool CompiledExpression::compare_step(const Step& S) {
  auto* node = static_cast<TKVTExprNodeComparison*>(S.node);
  const std::uint32_t li = args_[S.first], ri = args_[S.first + 1];
  Val l, r;
  operand(li, l);
  operand(ri, r);
  // Two numbers of one kind: their order, with no NULL or type to weigh.
  if (l.kind == r.kind && l.kind != Val::kNull && l.kind != Val::kVar) {
    return apply_comparison(S.op, l.kind == Val::kInt ? order_of(l.i, r.i) : order_of(l.d, r.d));
  }
  TKVTCompareResult c;
  if (!compare_scalars(l, r, node->ThreeValueLogic(), c)) {
    // A number against a text: the outcome of this number may be known.
    const bool number_left = l.kind == Val::kInt || l.kind == Val::kDbl;
    const Val& num = number_left ? l : r;
    const Val& txt = number_left ? r : l;
    NumberTextMemo::Slot* slot = nullptr;
    if ((num.kind == Val::kInt || num.kind == Val::kDbl) && txt.kind == Val::kVar &&
        txt.var != nullptr && !txt.var->IsNull() && !txt.var->IsBlob() &&
        is_char_text_type(txt.var->DataType()) && txt.var->PData() != nullptr) {
      const auto flags = static_cast<std::uint8_t>((node->ThreeValueLogic() ? 1 : 0) |
                                                   (node->CaseInsensitive() ? 2 : 0) |
                                                   (node->PartialKey() ? 4 : 0));
      const std::size_t at = number_text_slot(S.memo, num, number_left, *txt.var, flags);
      slot = &number_text_memos_[S.memo]->slots[at];
      if (slot != nullptr && slot->used) return apply_comparison(S.op, slot->result);
    }
    const TKVTVariant& lv = variant_of(steps_[li].node, l);
    const TKVTVariant& rv = variant_of(steps_[ri].node, r);
    c = lv.Compare(rv, node->ThreeValueLogic(), node->CaseInsensitive(), node->PartialKey());
    if (slot != nullptr) {
      slot->used = true;
      slot->number_left = number_left;
      slot->type = num.type;
      slot->bits = number_bits(num);
      slot->result = c;
    }
  }
  return apply_comparison(S.op, c);
}

namespace {
// The NULL byte of a plan that reads no field: never NULL.
constexpr std::byte kNoNullByte{0};
}  // namespace

void CompiledExpression::refresh_plan(const Step& S, FieldConstPlan& P) {
  const TKVTExprNodeField* f = P.field;
  P = FieldConstPlan{};
  P.field = f;
  P.binding = f->BindingStamp();
  P.generation = ConstantValuesGeneration();
  P.null_byte = &kNoNullByte;
  // The constant as the program decodes it; a literal is kept for this
  // generation, anything else (a parameter, linked bytes) is read per row.
  const std::uint32_t ci = args_[S.first + (S.const_left ? 0 : 1)];
  Val c;
  operand(ci, c);
  if (steps_[ci].const_generation != P.generation) return;
  const std::byte* buf = f->RecordBuffer();
  const std::int32_t no = f->FieldNo();
  if (buf == nullptr || no < 0 || f->Cursor() == nullptr) return;
  const TKVTBaseFieldType t = f->BaseFieldType();
  const std::int32_t size = f->FieldSize();
  // Two numbers of one kind, as compare_step orders them.
  FieldConstPlan::Load load = FieldConstPlan::kNone;
  if (c.kind == Val::kInt) {
    if (t == bftSignedInt32 && size >= 4) {
      load = FieldConstPlan::kInt32;
    } else if (t == bftSignedInt64 && size >= 8) {
      load = FieldConstPlan::kInt64;
    } else if (field_value_class(t) == FieldValueClass::kInteger) {
      load = FieldConstPlan::kOtherInt;
    }
  } else if (c.kind == Val::kDbl && t == bftDouble && size >= 8) {
    load = FieldConstPlan::kDouble;
  }
  if (load == FieldConstPlan::kNone) return;
  // The orders as the field sees them: with the constant on the left, the
  // field below the constant is the comparison's "greater".
  P.when_lower = apply_comparison(S.op, S.const_left ? cmprGreater : cmprLower);
  P.when_equal = apply_comparison(S.op, cmprEqual);
  P.when_greater = apply_comparison(S.op, S.const_left ? cmprLower : cmprGreater);
  P.null_byte = buf + no / 8;
  P.null_mask = static_cast<std::uint8_t>(1u << (no % 8));
  P.slot = buf + f->FieldOffsetInBuffer();
  P.type = t;
  P.size = size;
  P.i = c.i;
  P.d = c.d;
  P.load = load;
}

bool CompiledExpression::compare_field_const_step(const Step& S) {
  FieldConstPlan& p = plans_[S.plan];
  bool truth;
  if (planned_result(p, truth)) return truth;
  if (p.binding != p.field->BindingStamp() || p.generation != ConstantValuesGeneration()) {
    refresh_plan(S, p);
    if (planned_result(p, truth)) return truth;
  }
  if (p.load == FieldConstPlan::kOtherInt &&
      (std::to_integer<unsigned>(*p.null_byte) & p.null_mask) == 0) {
    std::int64_t x;
    if (read_ordered_integer(p.type, p.slot, p.size, x)) return planned_truth(p, x, p.i);
  }
  return compare_step(S);
}

std::uint64_t CompiledExpression::number_bits(const Val& Number) noexcept {
  if (Number.kind == Val::kInt) return static_cast<std::uint64_t>(Number.i);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &Number.d, sizeof bits);
  return bits;
}

std::size_t CompiledExpression::number_text_slot(
    std::uint32_t Memo, const Val& Number, bool NumberLeft, const TKVTVariant& Text,
    std::uint8_t Flags) {
  std::unique_ptr<NumberTextMemo>& m = number_text_memos_[Memo];
  if (!m) m = std::make_unique<NumberTextMemo>();
  const std::string_view bytes(reinterpret_cast<const char*>(Text.PData()),
                               static_cast<std::size_t>(std::max(Text.DataSize(), 0)));
  if (m->text_type != Text.DataType() || m->flags != Flags || m->text != bytes) {
    m->text_type = Text.DataType();
    m->flags = Flags;
    m->text.assign(bytes);
    for (NumberTextMemo::Slot& s : m->slots) s.used = false;
  }
  const std::uint64_t bits = number_bits(Number);
  std::uint64_t h = (bits ^ (bits >> 29)) * 0x9E3779B97F4A7C15ULL;
  h ^= static_cast<std::uint64_t>(Number.type) + (NumberLeft ? 0x100 : 0);
  const std::size_t at = (h >> 58) % NumberTextMemo::kSlots;
  NumberTextMemo::Slot& s = m->slots[at];
  if (s.used && (s.bits != bits || s.type != Number.type || s.number_left != NumberLeft))
    s.used = false;  // another number's outcome: this one takes the slot
  return at;
}

bool CompiledExpression::between_step(const Step& S) {
  const std::uint32_t xi = args_[S.first], li = args_[S.first + 1], hi = args_[S.first + 2];
  Val x, lo, up;
  operand(xi, x);
  operand(li, lo);
  operand(hi, up);
  if (x.kind == Val::kNull || lo.kind == Val::kNull || up.kind == Val::kNull) return false;
  // Three numbers of one kind: two plain comparisons.
  if (x.kind != Val::kVar && lo.kind == x.kind && up.kind == x.kind) {
    if (x.kind == Val::kInt) {
      return order_of(x.i, lo.i) != cmprLower && order_of(x.i, up.i) != cmprGreater;
    }
    return order_of(x.d, lo.d) != cmprLower && order_of(x.d, up.d) != cmprGreater;
  }
  const bool ci = S.node->CaseInsensitive();
  TKVTCompareResult c1;
  if (!compare_scalars(x, lo, false, c1)) {
    c1 = variant_of(steps_[xi].node, x).Compare(variant_of(steps_[li].node, lo), false, ci, false);
  }
  if (c1 != cmprEqual && c1 != cmprGreater) return false;
  TKVTCompareResult c2;
  if (!compare_scalars(x, up, false, c2)) {
    c2 = variant_of(steps_[xi].node, x).Compare(variant_of(steps_[hi].node, up), false, ci, false);
  }
  return c2 == cmprEqual || c2 == cmprLower;
}

bool CompiledExpression::like_step(const Step& S) {
  LikeProgram& lp = *likes_[S.like];
  TKVTExprNodeField* const field = lp.field;
  TKVTExprNodeConst* const constant = lp.constant;
  const std::byte* buf = field->RecordBuffer();
  const TKVTVariant& p = constant->StoredValue();
  // The node keeps every case but an 8-bit text field read from its record
  // buffer against a literal 8-bit pattern.
  if (buf == nullptr || field->FieldNo() < 0 || field->Cursor() == nullptr ||
      !is_ansi_text_type(field->BaseFieldType()) || constant->IsParameter() || p.IsDataLinked() ||
      p.IsNull() || p.IsBlob() || !is_ansi_text_type(p.DataType())) {
    return S.node->GetBooleanValue();
  }
  if (compiled_field_null(buf, field->FieldNo())) return S.negate;

  const bool ci = S.node->CaseInsensitive();
  const std::uint64_t generation = ConstantValuesGeneration();
  if (!lp.built || lp.generation != generation || lp.case_insensitive != ci) {
    const std::string_view pattern = ansi_bytes(p.PData(), p.DataSize());
    if (!lp.built || lp.case_insensitive != ci || pattern != lp.pattern) {
      lp.pattern.assign(pattern);
      lp.case_insensitive = ci;
      lp.general.reset();
      lp.shape = LikeProgram::kGeneral;
      // One literal run between optional "%" runs: a plain byte test (the
      // matcher compares literal characters byte for byte when it keeps
      // case).
      const std::size_t b = pattern.find_first_not_of('%');
      const std::size_t e = pattern.find_last_not_of('%');
      const std::string_view run =
          b == std::string_view::npos ? std::string_view() : pattern.substr(b, e - b + 1);
      if (!ci && run.find_first_of("%_") == std::string_view::npos) {
        const bool lead = b != 0 || run.empty();
        const bool trail = run.empty() || e + 1 != pattern.size();
        lp.literal.assign(run);
        if (pattern.empty()) {
          lp.shape = LikeProgram::kExact;
        } else {
          lp.shape = lead && trail ? LikeProgram::kContains
                     : lead        ? LikeProgram::kSuffix
                     : trail       ? LikeProgram::kPrefix
                                   : LikeProgram::kExact;
        }
      } else {
        lp.general.emplace(pattern, ci);
      }
    }
    lp.generation = generation;
    lp.built = true;
  }
  const std::string_view text = ansi_bytes(buf + field->FieldOffsetInBuffer(), field->FieldSize());
  bool match = false;
  switch (lp.shape) {
    case LikeProgram::kExact: match = text == lp.literal; break;
    case LikeProgram::kPrefix: match = text.starts_with(lp.literal); break;
    case LikeProgram::kSuffix: match = text.ends_with(lp.literal); break;
    case LikeProgram::kContains: match = text.find(lp.literal) != std::string_view::npos; break;
    case LikeProgram::kGeneral: match = lp.general->Matches(text); break;
  }
  return match != S.negate;
}

namespace {

// a + b, a - b or a * b (any other operator than + and - multiplies) in 64
// bits into r; false on overflow.
inline bool int64_op(TKVTDataOperator op, std::int64_t a, std::int64_t b, std::int64_t& r) noexcept {
  switch (op) {
    case doADD: return !__builtin_add_overflow(a, b, &r);
    case doSUB: return !__builtin_sub_overflow(a, b, &r);
    default: return !__builtin_mul_overflow(a, b, &r);
  }
}

// One step of + - * / in the operands' common type, as the value type
// computes it; false when the value type would raise or the types are not
// plain numbers (the node then evaluates itself and raises what it
// raises).
template <typename V>
bool arith_pair(TKVTDataOperator op, V& a, const V& b) {
  // Int32, Int64 and Double are their own common type with themselves.
  const bool same_plain = a.type == b.type && (a.type == bftSignedInt32 ||
                                               a.type == bftSignedInt64 || a.type == bftDouble);
  const TKVTBaseFieldType c = same_plain ? a.type : GetCommonBaseFieldType(a.type, b.type);
  if (c == bftDouble) {
    const double x = a.kind == V::kInt ? static_cast<double>(a.i) : a.d;
    const double y = b.kind == V::kInt ? static_cast<double>(b.i) : b.d;
    double r;
    switch (op) {
      case doADD: r = x + y; break;
      case doSUB: r = x - y; break;
      case doMUL: r = x * y; break;
      default:
        if (y == 0) return false;
        r = x / y;
        break;
    }
    if (!std::isfinite(r) && std::isfinite(x) && std::isfinite(y)) return false;
    a.kind = V::kDbl;
    a.type = bftDouble;
    a.d = r;
    return true;
  }
  if (op == doDIV || a.kind != V::kInt || b.kind != V::kInt) return false;
  std::int64_t r;
  if (c == bftSignedInt64 || c == bftSignedInt32) {
    if (!int64_op(op, a.i, b.i, r)) return false;
    if (c == bftSignedInt32 && (r < std::numeric_limits<std::int32_t>::min() ||
                                r > std::numeric_limits<std::int32_t>::max())) {
      return false;
    }
  } else {
    return false;
  }
  a.i = r;
  a.type = c;
  return true;
}

// The width of an integer type in the common type of an accumulated
// Int32 or Int64 with it: 32 for Int32 and the 8- and 16-bit types, 64 for
// Int64 and UInt32 (whose common type with Int32 is Int64); 0 for the
// others, which arith_pair weighs.
inline int operand_int_width(TKVTBaseFieldType t) noexcept {
  switch (t) {
    case bftSignedInt32:
    case bftSignedInt8:
    case bftSignedInt16:
    case bftUnsignedInt8:
    case bftUnsignedInt16: return 32;
    case bftSignedInt64:
    case bftUnsignedInt32: return 64;
    default: return 0;
  }
}

// arith_pair for the pairs filters meet most, inline: an Int32 or Int64
// accumulated value with an integer operand (+ - * checked for overflow in
// 64 bits, then for the Int32 range when both are 32 bits wide, as the
// value type raises), and two Doubles. Any other pair is arith_pair's.
template <typename V>
inline bool arith_pair_quick(TKVTDataOperator op, V& a, const V& b) {
  if (a.kind == V::kInt && b.kind == V::kInt && op != doDIV) {
    const int wa = a.type == bftSignedInt32 ? 32 : (a.type == bftSignedInt64 ? 64 : 0);
    const int wb = operand_int_width(b.type);
    if (wa != 0 && wb != 0) {
      std::int64_t r;
      if (!int64_op(op, a.i, b.i, r)) return false;
      if (wa == 32 && wb == 32) {
        if (r < std::numeric_limits<std::int32_t>::min() ||
            r > std::numeric_limits<std::int32_t>::max())
          return false;
        a.type = bftSignedInt32;
      } else {
        a.type = bftSignedInt64;
      }
      a.i = r;
      return true;
    }
  } else if (a.kind == V::kDbl && b.kind == V::kDbl && a.type == bftDouble &&
             b.type == bftDouble && op != doDIV) {
    double r;
    switch (op) {
      case doADD: r = a.d + b.d; break;
      case doSUB: r = a.d - b.d; break;
      default: r = a.d * b.d; break;
    }
    if (!std::isfinite(r) && std::isfinite(a.d) && std::isfinite(b.d)) return false;
    a.d = r;
    return true;
  }
  return arith_pair(op, a, b);
}

// The width of a constant integer type in the integer tree: 32 for Int32
// and the 8- and 16-bit types (widened to Int32 as a first operand, Int32
// as the common type with Int32 after it), 64 for Int64; 0 for the others.
inline int tree_const_width(TKVTBaseFieldType t) noexcept {
  return t == bftUnsignedInt32 ? 0 : operand_int_width(t);
}

}  // namespace

bool CompiledExpression::read_operator_place(std::uint32_t Place, const TKVTExprNodeField& F,
                                             Val& Out) {
  TKVTAO* ao = F.AO();
  const std::int32_t no = F.FieldNo();
  if (ao == nullptr || no < 0 || F.RecordBuffer() != nullptr) return false;
  OperatorPlace& p = places_[Place];
  const std::uint64_t version = ao->FieldPlacesVersion();
  if (p.ao != ao || p.field_no != no || p.version != version) {
    p.ao = ao;
    p.field_no = no;
    p.version = version;
    p.slot = TKVTAO::FieldSlot{};
    p.usable = ao->FieldPlace(no, p.slot);
  }
  if (!p.usable) return read_operator_slot(F, Out);
  const std::byte* record = ao->CurrentPlacesRecord();
  if (record == nullptr) return read_operator_slot(F, Out);
  // As read_operator_slot: a NULL and the other types are the node's.
  if (compiled_field_null(record, p.slot.NullBit)) return false;
  switch (p.slot.Type) {
    case bftSignedInt32:
    case bftSignedInt64:
    case bftDouble:
      if (!read_scalar_quick(p.slot.Type, record + p.slot.Offset, p.slot.Size, Out)) return false;
      Out.var = nullptr;
      return true;
    default: return false;
  }
}

bool CompiledExpression::int_tree(const Step& S, std::int64_t& Out, int& Width) {
  const IntProgram& program = *int_programs_[S.int_program];
  std::int64_t values[IntProgram::kMaxDepth];
  int widths[IntProgram::kMaxDepth];
  std::size_t top = 0;
  // The current record of the operator whose fields were read last in this
  // run: the operator does not move while the program runs, so its fields
  // share one record.
  const TKVTAO* run_ao = nullptr;
  const std::byte* run_record = nullptr;
  for (const IntProgram::Op& o : program.ops) {
    switch (o.kind) {
      case IntProgram::kField: {
        const TKVTExprNodeField* f = o.field;
        const std::byte* buf = f->RecordBuffer();
        const std::int32_t no = f->FieldNo();
        if (buf == nullptr) {
          // A field an operator reads in place: the same two integer types.
          // A place decided for the operator's current places version is
          // read here; anything else is read_operator_place's.
          TKVTAO* ao = f->AO();
          const OperatorPlace& pl = places_[o.place];
          if (ao != nullptr && pl.usable && pl.ao == ao && pl.field_no == no && no >= 0 &&
              pl.version == ao->FieldPlacesVersion()) {
            if (ao != run_ao) {
              run_record = ao->CurrentPlacesRecord();
              run_ao = ao;
            }
            if (run_record != nullptr && !compiled_field_null(run_record, pl.slot.NullBit)) {
              const std::byte* p = run_record + pl.slot.Offset;
              if (pl.slot.Type == bftSignedInt32 && pl.slot.Size >= 4) {
                values[top] = load_field_bytes<std::int32_t>(p);
                widths[top++] = 32;
                break;
              }
              if (pl.slot.Type == bftSignedInt64 && pl.slot.Size >= 8) {
                values[top] = load_field_bytes<std::int64_t>(p);
                widths[top++] = 64;
                break;
              }
            }
          }
          Val v;
          if (!read_operator_place(o.place, *f, v) || v.kind != Val::kInt) return false;
          if (v.type == bftSignedInt32) {
            widths[top] = 32;
          } else if (v.type == bftSignedInt64) {
            widths[top] = 64;
          } else {
            return false;
          }
          values[top++] = v.i;
          break;
        }
        if (no < 0 || f->Cursor() == nullptr || compiled_field_null(buf, no)) return false;
        const std::byte* p = buf + f->FieldOffsetInBuffer();
        const TKVTBaseFieldType t = f->BaseFieldType();
        if (t == bftSignedInt32 && f->FieldSize() >= 4) {
          values[top] = load_field_bytes<std::int32_t>(p);
          widths[top++] = 32;
        } else if (t == bftSignedInt64 && f->FieldSize() >= 8) {
          values[top] = load_field_bytes<std::int64_t>(p);
          widths[top++] = 64;
        } else {
          return false;
        }
        break;
      }
      case IntProgram::kConst: {
        const Step& c = steps_[o.step];
        if (c.const_generation != ConstantValuesGeneration() || c.const_value.kind != Val::kInt)
          return false;
        const int w = tree_const_width(c.const_value.type);
        if (w == 0) return false;
        values[top] = c.const_value.i;
        widths[top++] = w;
        break;
      }
      default: {
        --top;
        std::int64_t& a = values[top - 1];
        const std::int64_t b = values[top];
        if (!int64_op(o.op, a, b, a)) return false;
        if (widths[top - 1] == 32 && widths[top] == 32) {
          if (a < std::numeric_limits<std::int32_t>::min() ||
              a > std::numeric_limits<std::int32_t>::max())
            return false;
        } else {
          widths[top - 1] = 64;
        }
        break;
      }
    }
  }
  Out = values[0];
  Width = widths[0];
  return true;
}

void CompiledExpression::arith_value(const Step& S, Val& Out) {
  // Integers without a NULL, an overflow or another type: computed in one
  // pass; anything else takes the general way below from the start.
  if (S.int_shape) {
    std::int64_t r;
    int width;
    if (int_tree(S, r, width)) {
      Out.kind = Val::kInt;
      Out.type = width == 32 ? bftSignedInt32 : bftSignedInt64;
      Out.i = r;
      Out.var = nullptr;
      return;
    }
  }
  // The tree: the first operand loaded (8- and 16-bit integers widened
  // to 32 bits), then each further operand in turn; a NULL operand
  // makes the result NULL, keeping the type it had.
  operand(args_[S.first], Out);
  bool ok = Out.kind != Val::kVar && is_numeric_scalar_type(Out.type);
  if (ok && is_small_int_type(Out.type)) Out.type = bftSignedInt32;
  if (ok && S.op == doSUB && S.count == 1) {
    if (Out.kind == Val::kInt) {
      if (Out.type == bftSignedInt32 && Out.i != std::numeric_limits<std::int32_t>::min()) {
        Out.i = -Out.i;
      } else if (Out.type == bftSignedInt64 && Out.i != std::numeric_limits<std::int64_t>::min()) {
        Out.i = -Out.i;
      } else {
        ok = false;
      }
    } else if (Out.kind == Val::kDbl) {
      Out.d = -Out.d;
    }
  } else {
    for (std::uint32_t i = 1; ok && i < S.count; ++i) {
      Val b;
      operand(args_[S.first + i], b);
      // A decoded number always has a number type; a NULL or a value the
      // program does not decode is weighed below.
      if (b.kind == Val::kInt || b.kind == Val::kDbl) {
        if (Out.kind != Val::kNull) ok = arith_pair_quick(S.op, Out, b);
      } else if (b.kind == Val::kVar || !is_numeric_scalar_type(b.type)) {
        ok = false;
      } else if (Out.kind != Val::kNull) {
        Out.kind = Val::kNull;  // a NULL operand: NULL, keeping the type
      }
      // When not ok the node evaluates itself from the start: the
      // operands left need not be read here.
    }
  }
  Out.var = nullptr;
  if (!ok) decode_variant(S.node->GetDataValue(), Out);
}

void CompiledExpression::value(std::uint32_t Index, Val& Out) {
  const Step& s = steps_[Index];
  switch (s.kind) {
    case CompiledStepKind::kField: {
      auto* f = static_cast<TKVTExprNodeField*>(s.node);
      const std::byte* buf = f->RecordBuffer();
      const std::int32_t no = f->FieldNo();
      if (buf != nullptr && no >= 0 && f->Cursor() != nullptr) {
        Out.var = nullptr;
        if (compiled_field_null(buf, no)) {
          Out.kind = Val::kNull;
          Out.type = f->BaseFieldType();
          return;
        }
        if (read_scalar_quick(f->BaseFieldType(), buf + f->FieldOffsetInBuffer(), f->FieldSize(),
                              Out)) {
          return;
        }
      } else if (read_operator_place(s.place, *f, Out)) {
        return;
      }
      decode_variant(f->GetDataValue(), Out);
      return;
    }
    case CompiledStepKind::kConst: {
      const std::uint64_t generation = ConstantValuesGeneration();
      if (s.const_generation == generation) {
        Out = s.const_value;
        return;
      }
      auto* constant = static_cast<TKVTExprNodeConst*>(s.node);
      const TKVTVariant& v = constant->StoredValue();
      decode_variant(&v, Out);
      if (!constant->IsParameter() && !v.IsDataLinked()) {
        Step& keep = steps_[Index];
        keep.const_value = Out;
        keep.const_generation = generation;
      }
      return;
    }
    case CompiledStepKind::kArith: arith_value(s, Out); return;
    default:
      decode_variant(s.node->GetDataValue(), Out);
      return;
  }
}

}  // namespace kvt

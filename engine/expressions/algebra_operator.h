#pragma once
// What expression nodes need of the SQL layer's relational-algebra
// operators and select lists, as two small declarations: the abstract
// operator TKVTAO that a field node binds to, and the select-list item
// TKVTSelectListItem that alias resolution reads. The SQL layer derives its
// operators from TKVTAO; this library never depends on that layer.
//
// The optimizer operations of an expression (KVTExpressions_optimizer.cpp)
// also walk the operator tree: its inputs, its own filter, a join's type and
// a table operator's source cursor. Their defaults describe a leaf operator
// without a filter, so a double or an operator that has none of these need
// not override them.
//
// Ownership: nodes only borrow an operator, which must outlive the binding.
// An operator owns the filter given to SetFilter.
// Thread safety: as the operator implementing it (one statement, one
// thread).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTTypes.h"

namespace kvt {

class TKVTCursor;
class TKVTExpression;
class TKVTVariant;

// The kind of a join operator.
enum TKVTJoinType : std::uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };

// A relational-algebra operator as expression nodes see it: a row source
// with numbered result fields.
class TKVTAO {
 public:
  TKVTAO() = default;
  // A copy is another operator: its places get a version of their own.
  TKVTAO(const TKVTAO& /*Other*/) noexcept {}
  TKVTAO& operator=(const TKVTAO& /*Other*/) noexcept {
    ForgetFieldPlaces();
    return *this;
  }
  virtual ~TKVTAO() = default;

  // The number of result fields named FieldName (and, when TableName is
  // not empty, belonging to that table name or alias); their numbers are
  // appended to FieldNumbers when it is given. Unhide and
  // UnhideChildrenOnly make matching hidden fields of the operator, or of
  // its input operators only, visible.
  virtual std::int32_t FieldExists(std::u16string_view FieldName, std::u16string_view TableName,
                                   bool Unhide, std::vector<std::int32_t>* FieldNumbers,
                                   bool UnhideChildrenOnly) = 0;
  // Declared type, size and precision of result field FieldNo.
  virtual TKVTAdvancedFieldType GetFieldType(std::int32_t FieldNo) = 0;
  virtual std::int32_t GetFieldSize(std::int32_t FieldNo) = 0;
  virtual std::int32_t GetFieldPrecision(std::int32_t FieldNo) = 0;
  // The current row's value of result field FieldNo into Value (an owned
  // copy when bCopy); hidden fields are readable with AccessToHidden.
  virtual void GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool bCopy,
                             bool AccessToHidden) = 0;
  // Where the current row keeps result field FieldNo, for a field the
  // operator reads in place from a record buffer: the record and the
  // field's slot in it (offset, size, NULL bit, type). GetFieldValue with
  // AccessToHidden gives the value those bytes hold. False when the field
  // is read only through GetFieldValue (the default). The record is valid
  // until the operator moves.
  struct FieldSlot {
    const std::byte* Record = nullptr;
    std::int32_t Offset = 0;
    std::int32_t Size = 0;
    std::int32_t NullBit = 0;
    TKVTBaseFieldType Type = bftUnknown;
  };
  virtual bool CurrentFieldSlot(std::int32_t /*FieldNo*/, FieldSlot& /*Slot*/) { return false; }
  // The same slot decided once for many rows, for a field the operator
  // reads in place from records of one layout: offset, size, NULL bit and
  // type (Slot.Record stays null). The place holds while
  // FieldPlacesVersion() keeps its value; each row's record is
  // CurrentPlacesRecord(). False (the default) where only CurrentFieldSlot
  // and GetFieldValue answer.
  virtual bool FieldPlace(std::int32_t /*FieldNo*/, FieldSlot& /*Slot*/) { return false; }
  // The current row's record that the places of FieldPlace describe, valid
  // until the operator moves; null when the row is not read in place now.
  virtual const std::byte* CurrentPlacesRecord() { return nullptr; }
  // For a field the operator passes on from another operator as it stands
  // (what CurrentFieldSlot would ask of that operator), decided once: that
  // operator, and its field number in SourceFieldNo. The answer holds
  // while FieldPlacesVersion() keeps its value. Null (the default) where
  // the field is not passed on that way for every row.
  virtual TKVTAO* PlaceSource(std::int32_t /*FieldNo*/, std::int32_t& /*SourceFieldNo*/) {
    return nullptr;
  }
  // Moves whenever a place FieldPlace gave may no longer hold. Versions are
  // unique across operators, so a version kept for one never matches
  // another's.
  std::uint64_t FieldPlacesVersion() const noexcept { return places_version_; }
  // The count of versions issued so far, by every operator: while it
  // stays, no operator's FieldPlacesVersion() has moved.
  static std::uint64_t FieldPlacesVersionsIssued() noexcept {
    return places_versions_issued_.load(std::memory_order_relaxed);
  }
  // For a table operator: whether the dataset it reads has a field
  // definition named FieldName. False for every other operator.
  virtual bool SourceDatasetFieldExists(std::u16string_view FieldName) = 0;

  // --- the operator tree, for the optimizer operations ------------------------------
  // The inputs (nullptr when missing).
  virtual TKVTAO* LeftAO() { return nullptr; }
  virtual TKVTAO* RightAO() { return nullptr; }
  // True for a join operator, whose kind goes to Type.
  virtual bool IsJoin(TKVTJoinType& /*Type*/) { return false; }
  // The operator's own filter (nullptr when none).
  virtual TKVTExpression* FilterExpr() { return nullptr; }
  // Takes over Filter as the operator's filter; the previous one is freed.
  // The default refuses (kErrOperatorTakesNoFilter): the operator keeps no
  // filter.
  virtual void SetFilter(std::unique_ptr<TKVTExpression> Filter);
  // For a table operator: the engine cursor of the dataset it reads, to
  // which a filter its dataset evaluates is bound. nullptr for any other.
  virtual TKVTCursor* SourceCursor() { return nullptr; }

 protected:
  // The places FieldPlace gave no longer hold: a new version.
  void ForgetFieldPlaces() noexcept { places_version_ = NewFieldPlacesVersion(); }

 private:
  static std::uint64_t NewFieldPlacesVersion() noexcept;
  // Operators of several statements may be built on several threads.
  static inline std::atomic<std::uint64_t> places_versions_issued_{0};
  std::uint64_t places_version_ = NewFieldPlacesVersion();
};

// SetFilter on an operator that keeps no filter ("Nil pointer occured").
inline constexpr std::int32_t kErrOperatorTakesNoFilter = 20063;

// One item of a select list.
struct TKVTSelectListItem {
  std::u16string TableName;
  bool AllFields = false;
  std::u16string FieldName;
  bool IsExpression = false;
  TKVTExpression* ValueExpr = nullptr;  // the item's expression; not owned here
  std::u16string Pseudonym;             // the alias
};

}  // namespace kvt

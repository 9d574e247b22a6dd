// TKVTDataSet: field access between the cursor's record buffers and the
// framework's buffer forms, engine values for the SQL layer, whole BLOB
// values and BLOB streams, the projection, and the operations on all
// visible records with the record and page sizes.
#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/components/KVTDataSet.h"
#include "engine/components/component_messages.h"
#include "engine/components/framework/database_error.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/record_buffer.h"

namespace kvt {

namespace {

using component_messages::kMsgNotEditing;
using component_messages::kMsgNotOpened;
using component_messages::kMsgReadOnly;

// Texts of the engine's message table used here.
constexpr std::size_t kMsgGetFieldData = 321, kMsgRecordSizeZero = 323, kMsgInvalidFieldNo = 348,
                      kMsgNotInIndex = 133, kMsgNotWideMemo = 443;

// The page header that GetOptimalPageSize adds, and the most bytes of
// records a page of the largest size holds.
constexpr std::int32_t kPageHeaderSize = 21;
// With the 21-byte header added, a full page of records takes 65514 + 21 = 65535 bytes.
constexpr std::int32_t kMaxPageDataSize = 65514;

// Time stamps of the framework: 16 bytes (field.h).
constexpr std::int32_t kTimeStampSize = 16;
// One day of 24 hours of 3600 seconds of 1000 milliseconds: 24 × 3600 × 1000 = 86400000.
constexpr double kMsPerDay = 86400000.0;

// Copies the bytes out through memcpy, so p need not be aligned for T and no pointer of another
// type reads the record buffer.
template <typename T>
T load(const std::byte* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Copies the bytes in through memcpy, so p need not be aligned for T.
template <typename T>
void store(std::byte* p, T v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// Covers both 8-bit and wide text types of the framework; only these get terminator handling in
// the calculated area and when a wider slot is cut to the form.
bool is_text(TFieldType T) noexcept {
  return T == ftString || T == ftFixedChar || T == ftWideString || T == ftFixedWideChar;
}
bool is_wide_text(TFieldType T) noexcept { return T == ftWideString || T == ftFixedWideChar; }

// Bytes of the zero-terminated text at p with its terminator, at most Max.
std::size_t text_bytes(const std::byte* p, std::size_t Max, bool Wide) noexcept {
  // A wide terminator is two zero bytes on an even offset, so the scan steps by two bytes for wide
  // text and by one byte for 8-bit text.
  const std::size_t unit = Wide ? 2 : 1;
  // The bound at + unit <= Max keeps p[at + 1] inside Max. Example, wide, Max 6, bytes
  // "A\0B\0\0\0": offsets 0 and 2 are not zero pairs, offset 4 is, so the result is 4 + 2 = 6.
  for (std::size_t at = 0; at + unit <= Max; at += unit) {
    if (p[at] == std::byte{0} && (!Wide || p[at + 1] == std::byte{0})) return at + unit;
  }
  // Without a terminator inside Max, all Max bytes count, so a caller copies the whole slot.
  return Max;
}

// A double as the nearest single the way the engine always stored it:
// through its decimal text of 15 significant digits, read back into a
// double, then rounded to the single (locale-free). A finite value whose
// nearest single would be infinite raises ERangeError.
float double_to_single(double Value) {
  // Forty characters hold any double written with 15 significant digits, its sign and its
  // exponent.
  std::array<char, 40> text{};
  const auto written =
      std::to_chars(text.data(), text.data() + text.size(), Value, std::chars_format::general, 15);
  // If either conversion fails, back keeps the unconverted value and is rounded directly.
  double back = Value;
  if (written.ec == std::errc())
    std::from_chars(text.data(), written.ptr, back, std::chars_format::general);
  // Halfway between the largest single and 2^128 rounds to infinity.
  constexpr double kSingleOverflow = 0x1.ffffffp+127;
  // Infinities and NaN skip the check and pass to the cast. The test is >= because a value exactly
  // at the midpoint rounds to even, which is 2^128, that is infinity.
  if (std::isfinite(back) && std::fabs(back) >= kSingleOverflow) throw ERangeError();
  // Every value below the threshold rounds to a finite single, at most FLT_MAX in magnitude.
  return static_cast<float>(back);
}

// The 10-byte extended at p as the nearest double, and a double widened
// into the 10-byte form (through the engine value, which knows the layout).
double extended_to_double(const std::byte* p) {
  // The engine value reads the 10 bytes as an extended, and the result is narrowed to double by
  // the cast.
  TKVTVariant v;
  v.SetData(p, 10, bftExtended, false, false);
  return static_cast<double>(v.AsExtended());
}
void double_to_extended(double Value, std::byte* p) {
  // CopyDataToAddress writes 10 bytes, so p needs at least that much room; set_data_field passes a
  // 16-byte buffer.
  TKVTVariant v;
  v.SetAsExtended(static_cast<long double>(Value));
  v.CopyDataToAddress(p, 10);
}

// The framework's milliseconds since 0001-01-01 of an engine date-time.
double framework_date_time(const TKVTDateTime& Value) {
  // The engine date becomes a day count on the TDateTime scale, and kKVTDateDelta moves it to the
  // framework's day count.
  const double days = KVTDateToDateTime(Value.Date) + kKVTDateDelta;
  // The time of day becomes whole milliseconds. Example: half a day gives 0.5 × 86400000 =
  // 43200000.
  const double ms = std::round(KVTTimeToDateTime(Value.Time) * kMsPerDay);
  // The days are scaled to milliseconds and the time is added, which gives one number for date and
  // time together.
  return days * kMsPerDay + ms;
}

// The table field behind visible field Visible when the framework's form is
// a plain copy of its slot: a fixed-width or 8-bit text field, no BLOB,
// whose slot and NULL bit lie inside the record buffer and whose bytes fit
// the form (Form bytes). Null for every other field, which goes through the
// cursor's accessors with their checks and errors. A read or write through
// the slot does what those accessors do for such a field. Text is set to
// whether the slot holds an 8-bit text.
const TKVTFieldDef* plain_slot(const TKVTCursor& Cursor, const TKVTFieldDef& Visible,
                               std::int32_t Form, bool& Text) noexcept {
  // FFieldNoReference is the table field that the visible field shows. A number outside the
  // table's definitions has no plain slot.
  const std::int32_t no = Visible.FFieldNoReference;
  if (no < 0 || no >= Cursor.FFieldDefs.Count()) return nullptr;
  const TKVTFieldDef& def = *Cursor.FFieldDefs.GetDef(no);
  const std::int32_t unit = text_unit_size(def.FBaseFieldType);
  // text_unit_size is 2 for wide text and 0 for non-text types. Wide text and BLOB fields always
  // go through the accessors.
  if (unit == 2 || IsBlobBaseFieldType(def.FBaseFieldType)) return nullptr;
  Text = unit != 0;
  // The sum is done in 64 bits, so a large offset plus a large size cannot overflow before the
  // comparison.
  const std::int64_t end = std::int64_t{def.FMemoryOffset} + def.FMemoryDataSize;
  // The NULL bit of table field no sits in byte no / 8, for example field 19 in byte 2, so that
  // byte must lie inside the buffer too. A slot wider than Form would not fit the framework's
  // buffer.
  if (def.FMemoryOffset < 0 || def.FMemoryDataSize <= 0 || def.FMemoryDataSize > Form ||
      end > Cursor.FRecordBufferSize || no / 8 >= Cursor.FRecordBufferSize)
    return nullptr;
  return &def;
}

// Bytes of the 8-bit text at p before its terminator, at most Max.
std::size_t plain_text_length(const std::byte* p, std::size_t Max) noexcept {
  // memchr stops at the first zero byte. Example: "AB\0" with Max 5 gives 2, and five nonzero
  // bytes give 5.
  const void* zero = std::memchr(p, 0, Max);
  return zero != nullptr ? static_cast<std::size_t>(static_cast<const std::byte*>(zero) - p) : Max;
}

}  // namespace

// --- framework buffer forms -----------------------------------------------------------

const TKVTFieldDef& TKVTDataSet::visible_def(const TKVTCursor& Cursor,
                                             const dbf::Field& AField) const {
  // Framework field numbers start at 1 and visible definitions start at 0. Calculated fields, with
  // a number of 0 or less, fail this check.
  const std::int32_t no = AField.FieldNo() - 1;
  const std::int32_t count = Cursor.FVisibleFieldDefs.Count();
  if (no < 0 || no >= count)
    throw EKVTException(kErrGetFieldDataNumber, kMessageTable[kMsgInvalidFieldNo], {no, count});
  return *Cursor.FVisibleFieldDefs.GetDef(no);
}

// Returns false for NULL, for an inactive dataset and when there is no active record. With a null
// Buffer the call only tests for NULL and copies nothing.
bool TKVTDataSet::GetFieldData(const dbf::Field& AField, std::byte* Buffer) {
  std::byte* record = GetActiveRecordBuffer();
  if (!Active() || record == nullptr) return false;
  TKVTCursor& c = cursor(kErrDataSetGetFieldDataNoCursor);
  // Calculated and lookup fields, and any field numbered below 1, live in the calculated area that
  // starts at FCalculatedFieldsOffset. Each slot there is one flag byte followed by the field's
  // DataSize bytes.
  if (AField.Kind() != dbf::FieldKind::Data || AField.FieldNo() < 1) {
    // A key buffer has no calculated area.
    if (State() == dbf::DataSetState::SetKey) return false;
    const std::int32_t size = AField.DataSize();
    const std::int64_t at = std::int64_t{c.FCalculatedFieldsOffset} + AField.Offset();
    // The flag byte and the data must both lie inside the record buffer. Example: offset 100,
    // field offset 8 and size 20 give at = 108, so the buffer needs at least 129 bytes.
    if (at < 0 || at + 1 + size > c.FRecordBufferSize)
      throw EKVTException(kErrGetCalcFieldData, kMessageTable[kMsgGetFieldData],
                          {AField.FieldNo(), AField.Offset(), size});
    const std::byte* slot = record + at;
    // A zero flag byte marks the calculated value as NULL; SetFieldData writes 0xFF for a set
    // value.
    if (slot[0] == std::byte{0}) return false;
    if (Buffer != nullptr) {
      // Text is copied up to and including its terminator. Every other type is copied as all size
      // bytes.
      const auto n = is_text(AField.DataType())
                         ? text_bytes(slot + 1, static_cast<std::size_t>(size),
                                      is_wide_text(AField.DataType()))
                         : static_cast<std::size_t>(size);
      std::memcpy(Buffer, slot + 1, n);
    }
    return true;
  }

  if (Buffer != nullptr) {
    // A plan cached per visible field lets plain fixed-width and 8-bit text fields skip
    // visible_def and the cursor's accessors. Every other field falls through to the general path.
    if (const SlotPlan* plan = slot_plan(c, AField)) {
      // plan->null_bit is the table field number, the same bit that the cursor's NULL test reads.
      if (IsFieldNull(record, plan->null_bit)) return false;
      const std::byte* slot = record + plan->offset;
      const auto size = static_cast<std::size_t>(plan->size);
      if (plan->kind == SlotPlan::Kind::Fixed) {
        std::memcpy(Buffer, slot, size);
      } else {
        // At most size - 1 characters and the terminator.
        const std::size_t len = plain_text_length(slot, size - 1);
        std::memcpy(Buffer, slot, len);
        Buffer[len] = std::byte{0};
      }
      return true;
    }
  }

  // The general path: the definition check raises for a bad field number, and each mapped type is
  // read at the engine's width and then converted to the framework's form.
  const TKVTFieldDef& def = visible_def(c, AField);
  const std::int32_t no = AField.FieldNo() - 1;
  switch (def.FAdvancedFieldType) {
    case aftSingle: {
      std::array<std::byte, 4> v{};
      // The cursor's GetFieldData returns false for NULL, and then Buffer is left untouched.
      if (!c.GetFieldData(no, v.data(), record)) return false;
      // A single widens to a double exactly.
      if (Buffer != nullptr) store<double>(Buffer, load<float>(v.data()));
      return true;
    }
    case aftExtended: {
      std::array<std::byte, 10> v{};
      if (!c.GetFieldData(no, v.data(), record)) return false;
      if (Buffer != nullptr) store<double>(Buffer, extended_to_double(v.data()));
      return true;
    }
    case aftDate: {
      std::array<std::byte, 4> v{};
      if (!c.GetFieldData(no, v.data(), record)) return false;
      if (Buffer != nullptr) {
        // trunc drops any fraction of a day. Adding kKVTDateDelta gives the framework's day
        // number, which narrow turns into the 32-bit form.
        const double days = std::trunc(KVTDateToDateTime(load<std::int32_t>(v.data())));
        store<std::int32_t>(Buffer,
                            narrow<std::int32_t>(static_cast<std::int64_t>(days) + kKVTDateDelta));
      }
      return true;
    }
    case aftTime: {
      std::array<std::byte, 4> v{};
      if (!c.GetFieldData(no, v.data(), record)) return false;
      if (Buffer != nullptr) {
        const double day = KVTTimeToDateTime(load<std::int32_t>(v.data()));
        // The fraction of a day becomes milliseconds, rounded to the nearest one. Example: 0.25
        // gives 21600000.
        store<std::int32_t>(Buffer, static_cast<std::int32_t>(std::round(day * kMsPerDay)));
      }
      return true;
    }
    case aftDateTime:
    case aftTimeStamp: {
      std::array<std::byte, sizeof(TKVTDateTime)> v{};
      if (!c.GetFieldData(no, v.data(), record)) return false;
      if (Buffer == nullptr) return true;
      const auto value = load<TKVTDateTime>(v.data());
      // A date-time is stored as a double of milliseconds. A time stamp goes through the
      // framework's own conversion into its 16-byte form.
      if (def.FAdvancedFieldType == aftDateTime)
        store<double>(Buffer, framework_date_time(value));
      else
        dbf::variant_to_field_buffer(ftTimeStamp, 0, Variant::Date(KVTDateTimeToDateTime(value)),
                                     Buffer);
      return true;
    }
    default:
      break;
  }
  // Every other type keeps the engine's bytes (a plain slot was read
  // above). A slot wider than the framework's form (never for the mapped
  // types) is cut to the form.
  const std::int32_t form = AField.DataSize();
  // If the engine slot fits the form, the cursor writes straight into Buffer. A null Buffer only
  // tests for NULL.
  if (Buffer == nullptr || def.FMemoryDataSize <= form) return c.GetFieldData(no, Buffer, record);
  // A wider slot is read whole into a temporary buffer, and only its first form bytes are copied
  // out.
  std::vector<std::byte> wide(static_cast<std::size_t>(def.FMemoryDataSize));
  if (!c.GetFieldData(no, wide.data(), record)) return false;
  std::memcpy(Buffer, wide.data(), static_cast<std::size_t>(form));
  // The last character unit of the cut text is overwritten with a terminator. Example: a wide form
  // of 20 bytes gets bytes 18 and 19 zeroed; a form of 1 byte with wide text gets only byte 0
  // zeroed.
  if (is_text(AField.DataType()) && form > 0) {
    const std::int32_t unit = is_wide_text(AField.DataType()) ? 2 : 1;
    std::memset(Buffer + std::max(0, form - unit), 0,
                static_cast<std::size_t>(std::min(form, unit)));
  }
  return true;
}

// Writes the framework's Buffer for a data field into Record. A null Buffer makes the field NULL
// through the cursor.
void TKVTDataSet::set_data_field(TKVTCursor& Cursor, dbf::Field& AField, const std::byte* Buffer,
                                 std::byte* Record) {
  if (Buffer != nullptr) {
    if (const SlotPlan* plan = slot_plan(Cursor, AField)) {
      std::byte* slot = Record + plan->offset;
      const auto size = static_cast<std::size_t>(plan->size);
      if (plan->kind == SlotPlan::Kind::Fixed) {
        // memmove copies correctly even if Buffer overlaps the slot.
        std::memmove(slot, Buffer, size);
      } else {
        // At most size - 1 characters and the terminator; an empty text
        // is NULL.
        const std::size_t len = plain_text_length(Buffer, size - 1);
        // Only the NULL bit is set; the slot's bytes are left as they were.
        if (len == 0) {
          SetFieldNull(Record, plan->null_bit, true);
          return;
        }
        std::memmove(slot, Buffer, len);
        slot[len] = std::byte{0};
      }
      // The NULL bit is cleared only after the slot holds the new value.
      SetFieldNull(Record, plan->null_bit, false);
      return;
    }
  }
  const TKVTFieldDef& def = visible_def(Cursor, AField);
  const std::int32_t no = AField.FieldNo() - 1;
  if (Buffer == nullptr) {
    Cursor.SetFieldData(no, nullptr, Record);
    return;
  }
  // Sixteen bytes is the widest engine form written here, the time stamp. The zero fill leaves
  // unused bytes defined.
  std::array<std::byte, kTimeStampSize> v{};
  switch (def.FAdvancedFieldType) {
    case aftSingle:
      // double_to_single raises ERangeError for a finite double that is too large for a single.
      store<float>(v.data(), double_to_single(load<double>(Buffer)));
      break;
    case aftExtended:
      double_to_extended(load<double>(Buffer), v.data());
      break;
    case aftDate: {
      // This reverses GetFieldData's date conversion. The subtraction is done in 64 bits, so it
      // cannot overflow for any 32-bit day number.
      const std::int64_t days = std::int64_t{load<std::int32_t>(Buffer)} - kKVTDateDelta;
      store<std::int32_t>(v.data(), DateTimeToKVTDate(static_cast<double>(days)));
      break;
    }
    case aftTime:
      // Milliseconds become a fraction of a day. Example: 43200000 / 86400000 = 0.5.
      store<std::int32_t>(v.data(), DateTimeToKVTTime(load<std::int32_t>(Buffer) / kMsPerDay));
      break;
    case aftDateTime:
      // Milliseconds become days on the framework's scale, and kKVTDateDelta moves them back to
      // the TDateTime scale.
      store<TKVTDateTime>(v.data(),
                          DateTimeToKVTDateTime(load<double>(Buffer) / kMsPerDay - kKVTDateDelta));
      break;
    case aftTimeStamp:
      DataConvert(AField, Buffer, v.data(), true);
      break;
    default: {
      // BLOB fields are reported with the framework's read-only message, because their data is
      // written through BLOB streams.
      if (IsBlobBaseFieldType(def.FBaseFieldType))
        dbf::DatabaseError(format_text(dbf::framework_message(dbf::FrameworkMessage::FieldReadOnly),
                                       {std::u16string_view(AField.DisplayName())}),
                           this);
      // The framework's bytes as they are (a plain slot was written
      // above); a slot wider than the form gets them zero-padded.
      const std::int32_t form = AField.DataSize();
      if (def.FMemoryDataSize <= form) {
        Cursor.SetFieldData(no, Buffer, Record);
      } else {
        // Example: a form of 8 bytes and a slot of 12 bytes copy the 8 bytes, and the last 4 bytes
        // stay zero.
        std::vector<std::byte> wide(static_cast<std::size_t>(def.FMemoryDataSize));
        std::memcpy(wide.data(), Buffer, static_cast<std::size_t>(std::max(form, 0)));
        Cursor.SetFieldData(no, wide.data(), Record);
      }
      return;
    }
  }
  Cursor.SetFieldData(no, v.data(), Record);
}

// Plans are cached per visible field in FSlotPlans and belong to one cursor. A different cursor
// clears the cache before any plan is built for it.
const TKVTDataSet::SlotPlan* TKVTDataSet::make_slot_plan(const TKVTCursor& Cursor,
                                                         const dbf::Field& AField) {
  const std::int32_t no = AField.FieldNo() - 1;
  // Calculated fields have numbers below 1, so they never get a plan.
  if (no < 0) return nullptr;
  if (FSlotPlanCursor != &Cursor) {
    FSlotPlans.clear();
    FSlotPlanCursor = &Cursor;
  }
  const auto at = static_cast<std::size_t>(no);
  if (at >= FSlotPlans.size()) {
    const std::int32_t count = Cursor.FVisibleFieldDefs.Count();
    // No plan is made for a number past the visible fields; the general path then raises through
    // visible_def.
    if (no >= count) return nullptr;  // the accessors raise for it
    // The cache is sized to the visible count once. The new entries are default plans, which the
    // check below treats as not yet built.
    FSlotPlans.resize(static_cast<std::size_t>(count));
  }
  SlotPlan& plan = FSlotPlans[at];
  const std::int32_t form = AField.DataSize();
  // A plan is rebuilt when it is new or when the framework's form size for the field has changed.
  if (plan.kind == SlotPlan::Kind::Unknown || plan.form != form) {
    plan = SlotPlan{};
    plan.kind = SlotPlan::Kind::General;
    plan.form = form;
    const TKVTFieldDef& def = *Cursor.FVisibleFieldDefs.GetDef(no);
    switch (def.FAdvancedFieldType) {
      case aftSingle: case aftExtended: case aftDate: case aftTime: case aftDateTime:
      case aftTimeStamp:
        break;  // converted between the forms
      default: {
        bool text = false;
        const TKVTFieldDef* slot_def =
            def.FMemoryDataSize <= form ? plain_slot(Cursor, def, form, text) : nullptr;
        if (slot_def == nullptr) break;
        plan.kind = text ? SlotPlan::Kind::Text : SlotPlan::Kind::Fixed;
        plan.offset = slot_def->FMemoryOffset;
        plan.size = slot_def->FMemoryDataSize;
        plan.null_bit = def.FFieldNoReference;
        // end is the number of record bytes the plan touches. Example: offset 40, size 8 and NULL
        // bit 3 give max(48, 0 + 1) = 48.
        plan.end = std::max(plan.offset + plan.size, plan.null_bit / 8 + 1);
        break;
      }
    }
  }
  // The buffer size is checked on every call, not only when the plan is built. A General plan
  // returns null, and the caller uses the accessors.
  if (plan.kind == SlotPlan::Kind::General || plan.end > Cursor.FRecordBufferSize) return nullptr;
  return &plan;
}

void TKVTDataSet::forget_slot_plans() noexcept {
  // The next make_slot_plan starts with an empty cache for whatever cursor it is given.
  FSlotPlans.clear();
  FSlotPlanCursor = nullptr;
}

void TKVTDataSet::SetFieldData(dbf::Field& AField, const std::byte* Buffer) {
  using S = dbf::DataSetState;
  const S s = State();
  // Writes are allowed only while a record is edited or inserted, a key is set, or calculated,
  // filter or new values are produced.
  if (s != S::Edit && s != S::Insert && s != S::SetKey && s != S::CalcFields && s != S::Filter &&
      s != S::NewValue && s != S::InternalCalc)
    throw EKVTException(kErrDataSetNotEditingForField, kMessageTable[kMsgNotEditing]);
  // In SetKey state only fields of the current index may be set, and this applies only when the
  // index field map is not empty.
  if (s == S::SetKey &&
      (AField.FieldNo() < 1 || (!FIndexFieldMap.empty() && !GetIsIndexField(AField))))
    throw EKVTException(kErrFieldNotInCurrentIndex, kMessageTable[kMsgNotInIndex],
                        {std::u16string_view(AField.DisplayName())});
  const bool data = AField.Kind() == dbf::FieldKind::Data && AField.FieldNo() >= 1;
  const bool calculating = s == S::CalcFields || s == S::InternalCalc;
  // The framework's own rule: read-only fields, and calculated fields
  // outside their computation, are not written.
  if ((!data && !calculating) || (AField.ReadOnly && !calculating && s != S::SetKey))
    dbf::DatabaseError(format_text(dbf::framework_message(dbf::FrameworkMessage::FieldReadOnly),
                                   {std::u16string_view(AField.DisplayName())}),
                       this);
  std::byte* record = GetActiveRecordBuffer();
  TKVTCursor& c = cursor(kErrDataSetSetFieldDataNoCursor);
  // The cursor is looked up first, so a missing cursor still raises even when there is no record
  // buffer.
  if (record == nullptr) return;
  FValuesChangedByEventHandler = true;
  if (!data) {
    const std::int32_t size = AField.DataSize();
    const std::int64_t at = std::int64_t{c.FCalculatedFieldsOffset} + AField.Offset();
    if (at < 0 || at + 1 + size > c.FRecordBufferSize)
      throw EKVTException(kErrGetCalcFieldData, kMessageTable[kMsgGetFieldData],
                          {AField.FieldNo(), AField.Offset(), size});
    std::byte* slot = record + at;
    // The flag byte is 0xFF for a value and 0 for NULL. The data bytes are cleared in both cases,
    // so a NULL slot holds no stale bytes.
    slot[0] = Buffer != nullptr ? std::byte{0xFF} : std::byte{0};
    std::memset(slot + 1, 0, static_cast<std::size_t>(size));
    if (Buffer != nullptr) {
      if (is_text(AField.DataType())) {
        // Cut to the field's size less the terminator, and terminated (the
        // slot was cleared).
        const bool wide = is_wide_text(AField.DataType());
        const std::size_t unit = wide ? 2 : 1;
        // room leaves one character unit for the terminator. Example: a wide field of 20 bytes
        // gives room 18; a 30-byte text gives n = 20, of which 18 bytes are copied, and bytes 18
        // and 19 stay zero from the memset.
        const std::size_t room = static_cast<std::size_t>(size) >= unit ? size - unit : 0;
        const std::size_t n = text_bytes(Buffer, room + unit, wide);
        // Dividing by unit and multiplying again never copies half of a wide character.
        std::memcpy(slot + 1, Buffer, std::min(n, room) / unit * unit);
      } else {
        std::memcpy(slot + 1, Buffer, static_cast<std::size_t>(size));
      }
    }
  } else {
    set_data_field(c, AField, Buffer, record);
  }
  // Producing calculated, filter or new values changes nothing visible, so the record is not
  // marked modified and no field change is sent.
  if (s == S::CalcFields || s == S::Filter || s == S::NewValue) return;
  SetModified(true);
  DataEvent(dbf::DataEvent::FieldChange, reinterpret_cast<std::intptr_t>(&AField));
  // After a data field changes during edit or insert, the calculated fields are recomputed from
  // the record.
  if (data && (s == S::Edit || s == S::Insert)) GetCalcFields(ActiveBuffer());
}

void TKVTDataSet::DataConvert(const dbf::Field& AField, const std::byte* Source, std::byte* Dest,
                              bool ToNative) const {
  // Only time stamps differ between the two forms. To the engine's form the framework's 16 bytes
  // become a TKVTDateTime; the other direction copies the 16 bytes unchanged.
  if (AField.DataType() == ftTimeStamp) {
    if (ToNative) {
      const TDateTime t = dbf::field_buffer_to_variant(ftTimeStamp, 0, Source).AsDouble();
      store<TKVTDateTime>(Dest, DateTimeToKVTDateTime(t));
    } else {
      std::memcpy(Dest, Source, kTimeStampSize);
    }
    return;
  }
  // Every other type is copied as DataSize bytes; a negative size copies nothing.
  std::memcpy(Dest, Source, static_cast<std::size_t>(std::max(0, AField.DataSize())));
}

// --- engine values --------------------------------------------------------------------

dbf::Field* TKVTDataSet::field_of_visible(std::int32_t VisibleNo) const {
  // A linear search that returns the first data field showing the visible field, or null when the
  // dataset has created no field for it.
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    dbf::Field& f = Fields(i);
    if (f.Kind() == dbf::FieldKind::Data && f.FieldNo() == VisibleNo + 1) return &f;
  }
  return nullptr;
}

namespace {

// The visible number of a field access (DirectAccess: the first visible
// field showing table field FieldNo), or -1.
std::int32_t visible_number(const TKVTCursor& c, std::int32_t FieldNo, bool DirectAccess) {
  // Without DirectAccess the number already is a visible number. With DirectAccess, the table
  // field number is mapped to the first visible field showing it.
  if (!DirectAccess) return FieldNo;
  for (std::int32_t i = 0; i < c.FVisibleFieldDefs.Count(); ++i)
    if (c.FVisibleFieldDefs.GetDef(i)->FFieldNoReference == FieldNo) return i;
  return -1;
}

const TKVTFieldDef* access_def(const TKVTCursor& c, std::int32_t FieldNo, bool DirectAccess) {
  // DirectAccess numbers index the table's definitions; all other numbers index the visible
  // definitions.
  const TKVTFieldDefs& defs = DirectAccess ? c.FFieldDefs : c.FVisibleFieldDefs;
  return FieldNo >= 0 && FieldNo < defs.Count() ? defs.GetDef(FieldNo) : nullptr;
}

}  // namespace

void TKVTDataSet::GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool DirectAccess,
                                bool CopyFlag) {
  TKVTCursor& c = cursor(kErrGetFieldValueNoCursor);
  std::byte* record = GetActiveRecordBuffer();
  // The cursor reads from the dataset's active record rather than from its own buffer.
  c.FCurrentRecordBuffer = record;
  const TKVTFieldDef* def = access_def(c, FieldNo, DirectAccess);
  if (record == nullptr) {
    // With no record the value becomes an empty value of the field's type, or of bftUnknown for a
    // bad field number.
    Value.Clear(def != nullptr ? def->FBaseFieldType : bftUnknown);
    return;
  }
  if (def != nullptr && IsBlobBaseFieldType(def->FBaseFieldType)) {
    // A BLOB with a framework field is read whole through a BLOB stream. Without such a field, the
    // cursor's own GetFieldValue handles it.
    const std::int32_t visible = visible_number(c, FieldNo, DirectAccess);
    dbf::Field* field = visible >= 0 ? field_of_visible(visible) : nullptr;
    if (field != nullptr) {
      Value.Clear(def->FBaseFieldType);
      // A null buffer asks only whether the field is NULL; a NULL field leaves the value cleared.
      if (!c.GetFieldData(visible, nullptr, record)) return;  // NULL
      TKVTBlobStream s(*field, bmRead);
      // The value's size is a 32-bit number: a larger (or damaged) size is
      // refused before anything is allocated.
      std::int64_t size = 0;
      EngineBuffer data = s.ReadWhole(INT32_MAX, size);
      // The value takes ownership of the buffer through release. An empty BLOB leaves the value
      // cleared.
      if (size > 0) Value.InternalSetBuffer(data.release(), static_cast<std::int32_t>(size));
      s.Close();
      return;
    }
  }
  c.GetFieldValue(Value, FieldNo, DirectAccess, CopyFlag);
}

void TKVTDataSet::SetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool DirectAccess) {
  TKVTCursor& c = cursor(kErrSetFieldValueNoCursor);
  const dbf::DataSetState s = State();
  std::byte* buffer = GetActiveRecordBuffer();
  if (buffer == nullptr || !(s == dbf::DataSetState::Edit || s == dbf::DataSetState::Insert ||
                             s == dbf::DataSetState::SetKey))
    dbf::DatabaseError(kMessageTable[kMsgNotEditing], this);
  c.FCurrentRecordBuffer = buffer;
  const TKVTFieldDef* def = access_def(c, FieldNo, DirectAccess);
  dbf::Field* field = nullptr;
  // NULL values, non-BLOB fields and BLOBs without a framework field all go through the cursor.
  if (!Value.IsNull() && def != nullptr && IsBlobBaseFieldType(def->FBaseFieldType)) {
    const std::int32_t visible = visible_number(c, FieldNo, DirectAccess);
    if (visible >= 0) field = field_of_visible(visible);
  }
  if (field != nullptr) {
    // A text is written up to its first zero character; BLOB data and
    // other values whole.
    std::int64_t bytes = Value.DataSize();
    if (!Value.IsBlob() && Value.IsStringDataType())
      bytes = std::int64_t{std::max(Value.StrLen(), 0)} * (Value.IsWideStringDataType() ? 2 : 1);
    TKVTBlobStream stream(*field, bmWrite);
    // With zero bytes the stream is only opened and closed.
    if (bytes > 0) SaveDataToStream(Value.PData(), bytes, stream, kErrSetBlobValue);
    stream.Close();
  } else {
    c.SetFieldValue(Value, FieldNo, DirectAccess, buffer);
  }
  FValuesChangedByEventHandler = true;
  SetModified(true);
}

// --- whole BLOB values ----------------------------------------------------------------------

std::optional<std::string> TKVTDataSet::GetBlobData(const dbf::Field& AField) {
  std::byte* record = GetActiveRecordBuffer();
  if (!Active() || record == nullptr) return std::nullopt;
  TKVTCursor& c = cursor(kErrDataSetGetFieldDataNoCursor);
  // Called only for its range check, which raises for a bad field number.
  visible_def(c, AField);
  if (!c.GetFieldData(AField.FieldNo() - 1, nullptr, record)) return std::nullopt;
  // The stream takes a non-const field, but only reads through it in bmRead mode.
  TKVTBlobStream s(const_cast<dbf::Field&>(AField), bmRead);
  std::int64_t size = 0;
  // The read is limited to what a std::string can hold.
  const EngineBuffer data = s.ReadWhole(static_cast<std::int64_t>(std::string().max_size()), size);
  s.Close();
  // An empty BLOB gives nullopt, the same result as NULL.
  if (size <= 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data.get()), static_cast<std::size_t>(size));
}

void TKVTDataSet::SetBlobData(dbf::Field& AField, std::string_view Data) {
  // Empty data makes the field NULL rather than writing an empty BLOB.
  if (Data.empty()) {
    SetFieldData(AField, nullptr);
    return;
  }
  // CreateBlobStream raises for a dataset that cannot be modified.
  std::unique_ptr<TKVTBlobStream> s = CreateBlobStream(AField, bmWrite);
  SaveDataToStream(Data.data(), static_cast<std::int64_t>(Data.size()), *s, kErrSetBlobValue);
  s->Close();
}

bool TKVTDataSet::IsWideMemoField(const dbf::Field& AField) const {
  const TKVTCursor& c = cursor(kErrWideMemoNoCursor);
  const std::int32_t no = AField.FieldNo();
  const std::int32_t count = c.FVisibleFieldDefs.Count();
  // Framework numbers start at 1. The error reports the 0-based number together with the visible
  // count.
  if (no < 1 || no > count)
    throw EKVTException(kErrWideMemoFieldNo, kMessageTable[kMsgInvalidFieldNo], {no - 1, count});
  return c.FVisibleFieldDefs.GetDef(no - 1)->FAdvancedFieldType == aftWideMemo;
}

std::u16string TKVTDataSet::GetWideMemoField(dbf::Field& AField) {
  if (!IsWideMemoField(AField))
    dbf::DatabaseError(format_text(kMessageTable[kMsgNotWideMemo], {AField.FieldName()}));
  std::unique_ptr<TKVTBlobStream> s;
  try {
    s = CreateBlobStream(AField, bmRead);
  } catch (const Exception&) {
    return {};
  }
  std::int64_t size = 0;
  const EngineBuffer data = s->ReadWhole(INT64_MAX, size);
  std::u16string out;
  if (size > 0) {
    // An odd trailing byte is dropped. Example: 7 bytes give 3 characters.
    const auto units = static_cast<std::size_t>(size / 2);
    out.resize(units);
    std::memcpy(out.data(), data.get(), units * 2);
    // The text is cut at its first zero character, so a stored terminator and anything after it
    // are left out.
    out.resize(std::u16string_view(out.c_str()).size());
  }
  s->Close();
  return out;
}

void TKVTDataSet::SetWideMemoField(dbf::Field& AField, std::u16string_view Value) {
  if (!IsWideMemoField(AField))
    dbf::DatabaseError(format_text(kMessageTable[kMsgNotWideMemo], {AField.FieldName()}));
  if (Value.empty()) {
    SetFieldData(AField, nullptr);
    return;
  }
  std::unique_ptr<TKVTBlobStream> s = CreateBlobStream(AField, bmWrite);
  // checked_mul guards the product of characters and 2 bytes per character.
  SaveDataToStream(Value.data(),
                   checked_mul(static_cast<std::int64_t>(Value.size()), std::int64_t{2}), *s,
                   kErrSetBlobValue);
  s->Close();
}

// --- BLOB streams ----------------------------------------------------------------------------

std::unique_ptr<TKVTBlobStream> TKVTDataSet::CreateBlobStream(dbf::Field& AField,
                                                              TBlobStreamMode Mode) {
  // A write stream needs the field's own dataset to allow modification.
  if (Mode != bmRead && !AField.GetDataSet().CanModify())
    throw EKVTException(kErrCreateBlobStreamReadOnly, kMessageTable[kMsgReadOnly]);
  auto s = std::make_unique<TKVTBlobStream>(AField, Mode);
  // Opening a write stream counts as a change to the record's values.
  if (Mode != bmRead) FValuesChangedByEventHandler = true;
  return s;
}

void TKVTDataSet::CloseBlob(const dbf::Field& AField) {
  TKVTCursor& c = cursor(kErrBlobNoCursor);
  c.FCurrentRecordBuffer = GetActiveRecordBuffer();
  // The cursor closes the BLOB of the visible field against the active record.
  c.InternalCloseBLOB(AField.FieldNo() - 1);
}

// --- visible records, sizes, projection -------------------------------------------------

void TKVTDataSet::DeleteVisibleRecords() {
  if (!Active()) throw EKVTException(kErrDeleteVisibleNotOpen, kMessageTable[kMsgNotOpened]);
  if (FReadOnly) throw EKVTException(kErrDeleteVisibleReadOnly, kMessageTable[kMsgReadOnly]);
  TKVTCursor& c = cursor(kErrDeleteVisibleNoCursor);
  // The dataset moves to the first record and gives the cursor that record's buffer before it
  // deletes.
  First();
  c.FCurrentRecordBuffer = GetActiveRecordBuffer();
  c.DeleteVisibleRecords();
  // The record shown is gone: show what is left.
  First();
}

void TKVTDataSet::UpdateVisibleRecords(const TKVTWideStringList& FieldNames,
                                       std::span<const TKVTVariant* const> Values) {
  if (!Active()) throw EKVTException(kErrUpdateVisibleNotOpen, kMessageTable[kMsgNotOpened]);
  if (FReadOnly) throw EKVTException(kErrUpdateVisibleReadOnly, kMessageTable[kMsgReadOnly]);
  TKVTCursor& c = cursor(kErrUpdateVisibleNoCursor);
  const std::int32_t n = FieldNames.Count();
  // A count mismatch is reported as an index out of bounds at the shorter length. Example: 3 names
  // and 2 values report index 2.
  if (static_cast<std::size_t>(n) != Values.size()) {
    const std::int32_t bad = std::min(n, static_cast<std::int32_t>(Values.size()));
    dbf::DatabaseError(
        format_text(dbf::framework_message(dbf::FrameworkMessage::ListIndexOutOfBounds), {bad}),
        this);
  }
  // The cursor takes table field numbers; the names are those shown.
  std::vector<std::int32_t> numbers;
  numbers.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    const std::u16string name = FieldNames.GetStrings(i);
    // Each name is looked up among the visible fields; an unknown name is reported as field not
    // found.
    const std::int32_t visible = c.FVisibleFieldDefs.GetDefNumberByName(name);
    if (visible < 0)
      dbf::DatabaseError(format_text(dbf::framework_message(dbf::FrameworkMessage::FieldNotFound),
                                     {std::u16string_view(name)}),
                         this);
    numbers.push_back(c.FVisibleFieldDefs.GetDef(visible)->FFieldNoReference);
  }
  First();
  c.FCurrentRecordBuffer = GetActiveRecordBuffer();
  c.UpdateVisibleRecords(numbers, Values);
  First();
}

std::int32_t TKVTDataSet::GetDiskRecordSize() {
  if (!Active()) throw EKVTException(kErrDiskRecordSizeNotOpen, kMessageTable[kMsgNotOpened]);
  const std::int32_t r = cursor(kErrDiskRecordSizeNoCursor).GetDiskRecordSize();
  // A size of zero or less is reported as an error instead of being returned.
  if (r <= 0) throw EKVTException(kErrDiskRecordSizeInvalid, kMessageTable[kMsgRecordSizeZero]);
  return r;
}

std::int32_t TKVTDataSet::GetOptimalPageSize() {
  if (!Active()) throw EKVTException(kErrOptimalPageSizeNotOpen, kMessageTable[kMsgNotOpened]);
  const std::int32_t r = cursor(kErrOptimalPageSizeNoCursor).GetDiskRecordSize();
  if (r <= 0) throw EKVTException(kErrOptimalPageSizeRecordSize, kMessageTable[kMsgRecordSizeZero]);
  return OptimalPageSizeFor(r);
}

// Takes as many whole records as fit in 65514 bytes and adds the header. Example: 100-byte records
// give 655 × 100 + 21 = 65521.
std::int32_t TKVTDataSet::OptimalPageSizeFor(std::int32_t DiskRecordSize) {
  if (DiskRecordSize <= 0)
    throw EKVTException(kErrOptimalPageSizeRecordSize, kMessageTable[kMsgRecordSizeZero]);
  // A record larger than a page's data area gets a page of its own size.
  if (DiskRecordSize > kMaxPageDataSize) return checked_add(DiskRecordSize, kPageHeaderSize);
  return kMaxPageDataSize / DiskRecordSize * DiskRecordSize + kPageHeaderSize;
}

void TKVTDataSet::ApplyProjection(const TKVTWideStringList& FieldNamesList,
                                  const TKVTWideStringList& AliasList) {
  // Both projection flags are cleared before any work, so a failure leaves no projection marked as
  // set.
  if (FHandle != nullptr) FHandle->FSettingProjection = false;
  FIsProjectionSet = false;
  const std::int32_t n = FieldNamesList.Count();
  // If the dataset's current field names already equal the aliases in order, the projection is in
  // place and nothing is reopened.
  if (FAdvFieldDefs.Count() == n && AliasList.Count() >= n) {
    bool same = true;
    for (std::int32_t i = 0; i < n && same; ++i)
      same = FAdvFieldDefs.Items(i).Name == AliasList.GetStrings(i);
    if (same) return;
  }
  TKVTCursor& c = cursor(kErrApplyProjectionNoCursor);
  // The cursor takes its new projection before the dataset reopens over it.
  c.ApplyProjection(FieldNamesList, &AliasList);
  // The dataset reopens over the same cursor, which it holds as an
  // external one meanwhile so that closing does not free it.
  const bool external = FHandle == FExternalHandle;
  std::unique_ptr<TKVTCursor> own = std::move(FOwnHandle);
  c.FSettingProjection = true;
  try {
    // The external handle is set both before Close and before Open, so the reopen uses this same
    // cursor.
    SetExternalHandle(&c);
    Close();
    SetExternalHandle(&c);
    Open();
  } catch (...) {
    c.FSettingProjection = false;
    if (!external) {
      // Closed for good: the cursor goes, and the reason it held with it.
      if (FHandle == &c) DestroyHandle();
      FExternalHandle = nullptr;
      own.reset();
      SetDBFlag(kDBFlagCursor, false);
    }
    throw;
  }
  c.FSettingProjection = false;
  // An owned cursor is released from the external slot and owned by the dataset again.
  if (!external) {
    FExternalHandle = nullptr;
    FOwnHandle = std::move(own);
  }
  // The projection flags are set only after the reopen succeeds.
  FIsProjectionSet = true;
  c.FIsProjectionSet = true;
}

}  // namespace kvt

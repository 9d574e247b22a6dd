#pragma once
// KVTSQLParams: the named parameter values of a prepared SQL statement.
// TKVTSQLParam is a TKVTVariant with a name; TKVTSQLParams is the ordered
// list of them that the statement layer and the query component fill, look
// up by name, copy, stream and hash (a changed hash tells the SQL processor
// that the parameters changed since its last open).
//
// Names are found by their case-insensitive name CRC alone (CalcNameCRC),
// never compared as texts: lookups ignore letter case, and two names with
// the same CRC are the same name.
//
// Stream form of a parameter (little-endian):
//  off    size  field   meaning                           loader's check
//   0      4    L       byte length of the name, Int32    0 <= L <= bytes left,
//                                                         else 11191
//   4      L    name    UTF-16LE units, no terminator     -
//   4 + L  ...  value   TKVTVariant's stream form         KVTVariant.h
// Stream form of the list: Count (Int32; 11189 on write, 11188 on read; a
// negative count, or more parameters than bytes left, is refused with
// 11188), then the parameters in list order.
//
// Ownership: the list owns its parameters; Items() borrows them for as long
// as the list holds them.
// Thread safety: one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/KVTList.h"
#include "engine/foundation/KVTVariant.h"

namespace kvt {

// Assign from a null source.
inline constexpr std::int32_t kErrSQLParamsAssignNilSource = 12092;
// The stream form: the count and a parameter's name (write, read).
inline constexpr std::int32_t kErrSQLParamsSaveCount = 11189;
inline constexpr std::int32_t kErrSQLParamsLoadCount = 11188;
inline constexpr std::int32_t kErrSQLParamsSaveName = 11193;
inline constexpr std::int32_t kErrSQLParamsLoadName = 11191;

class TKVTSQLParam : public TKVTVariant {
 public:
  TKVTSQLParam() noexcept : TKVTVariant(bftUnknown) {}
  // Wipes and frees the name.
  ~TKVTSQLParam() override;

  const std::u16string& Name() const noexcept { return FName; }
  // Wipes the old name (0xFF bytes), stores Value and its name CRC.
  void SetName(std::u16string_view Value);
  std::uint32_t NameCRC() const noexcept { return FNameCRC; }

  // The value, then (with AssignName, when Source is a parameter) the name.
  void Assign(const TKVTVariant* Source, bool CopyDataFlag, bool AssignName) override;
  // The stream form above: 11193 on a short name write, 11191 on a bad or
  // short name read, the value's codes otherwise.
  void SaveToStream(TKVTStream& Stream) const override;
  void LoadFromStream(TKVTStream& Stream) override;

 private:
  std::u16string FName;
  std::uint32_t FNameCRC = 0;
};

class TKVTSQLParams {
 public:
  TKVTSQLParams();
  TKVTSQLParams(const TKVTSQLParams&) = delete;
  TKVTSQLParams& operator=(const TKVTSQLParams&) = delete;
  ~TKVTSQLParams();

  std::int32_t Count() const noexcept { return FParamList.Count(); }
  // The parameter at Index; EKVTException 11611 outside 0 .. Count - 1.
  TKVTSQLParam* Items(std::int32_t Index) const;
  // Frees the parameter at Index and stores Value in its place (11610
  // outside 0 .. Count - 1; Value is then freed).
  void SetItems(std::int32_t Index, std::unique_ptr<TKVTSQLParam> Value);

  // Frees every parameter.
  void Clear() noexcept;
  // Appends a new null parameter of type bftUnknown without a name.
  TKVTSQLParam* AddCreated();
  // Copies Source's parameters (values and names). 12092 for a null Source.
  void Assign(const TKVTSQLParams* Source);

  // The first parameter whose name CRC is that of Name, or nullptr / -1.
  TKVTSQLParam* GetParamByName(std::u16string_view Name) const;
  std::int32_t GetParamIndexByName(std::u16string_view Name) const;
  std::int32_t FindByNameCRC(std::uint32_t NameCRC) const noexcept;

  // The stream form above. A load that fails keeps the parameters read so
  // far.
  void SaveToStream(TKVTStream& Stream) const;
  void LoadFromStream(TKVTStream& Stream);

  // Hash of the values in order (not of the names).
  std::uint32_t GetHashValue() const noexcept;

  // Null: no parameters; one: its value; more: a variant array from 0.
  Variant AsVariant() const;
  // Null clears the list; an array sets parameter k to element k (adding
  // parameters as needed); any other value goes to parameter 0.
  void SetAsVariant(const Variant& Value);

 private:
  TKVTList FParamList;  // owns the TKVTSQLParam objects it points to
};

}  // namespace kvt

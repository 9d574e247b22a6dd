#pragma once
// TFieldType: the field types of our dataset framework (the dataset
// components build on it). Declared here, at the bottom of the engine,
// because the type catalogue (field_types.h) maps the engine's types to
// them. The numbering is ours and is stored nowhere; ftUnknown is 0.
// Thread safety: a plain type.
#include <cstdint>

namespace kvt {

enum TFieldType : std::uint8_t {
  ftUnknown = 0,
  ftString,
  ftFixedChar,
  ftWideString,
  ftFixedWideChar,
  ftShortint,
  ftSmallint,
  ftInteger,
  ftLargeint,
  ftByte,
  ftWord,
  ftLongWord,
  ftAutoInc,
  ftFloat,
  ftExtended,
  ftCurrency,
  ftBoolean,
  ftDate,
  ftTime,
  ftDateTime,
  ftTimeStamp,
  ftBytes,
  ftVarBytes,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftWideMemo,
  ftGuid,
  ftBCD,
  ftFMTBcd,
  ftVariant,
};

}  // namespace kvt

// memory_database_stream: saving and loading in-memory databases and memory
// tables as byte streams. Integers are little-endian, Doubles IEEE binary64
// little-endian, wide strings an Int32 byte length then UTF-16LE text.
//
// Database stream:
//   size  field                                   write / read code
//   4     TableCount Int32                        11759 / 11760
//   ...   TableCount table streams, list order
//   ...   stored-function block (always written; read only when bytes
//         remain after the last table stream)       20352 / 20353
//
// Table stream:
//   size  field                     condition        write / read code
//   42    header (below)            always           10156 / 10160
//   4+L   TableName                 always           10157 / 10163
//   8     CreationDate Double       Version >= 5.0   11982 / 11980
//   16    TableState (u32 state, u8 metadata state,  11983 / 11981
//         u16 failure flags, u8 last operation,
//         Double last modification) Version >= 5.0
//   4+L   Comment                   Version >= 5.0   11962 / 11963
//   8     LastObjectId Int64        always           10416 / 10417
//   ...   table block: plain, or one compressed unit of CompressedSize
//
// Header (42 bytes):
//   off size field
//   0   4    Signature "KVS5"                         10161 when different
//   4   8    Version Double 7.0; a reader takes 1.020001 < V <= 7.0001
//            (10162 above or NaN, 10443 <= 1.0001, 10454 <= 1.010001,
//            10455 <= 1.020001)
//   12  8    RecordCount Int64, live records
//   20  8    UncompressedSize Int64 (0 when not compressed)
//   28  8    Reserved 0
//   36  4    CompressedSize Int32; the caller's BlockSize when not
//            compressed (not read back then)
//   40  1    CompressionAlgorithm 0 none, 1 zlib, 2 bzip2, 3 PPM
//   41  1    CompressionMode (0 is written as 1)
//
// Table block, in order: the sequence block (SaveSequencesToStream), the
// field definitions (always the 7.0 form), the constraint definitions, the
// index definitions with the table's memory page store, and, when
// RecordCount > 0, the record manager's state followed by RecordCount
// records in slot order. A record is its memory image (NULL fields zeroed)
// with an Int64 ItemPosition in the slot of every non-NULL BLOB field,
// followed by one BLOB item per such field in field order:
//   4 NumBlocks Int32, 8 UncompressedSize Int64, 8 DataSize Int64,
//   DataSize bytes of the value's compressed block chain.
// ItemPosition is where the item starts in the stream the block is written
// to (counted from the block's start when compressed). The reader does not
// seek to it: items are read in order right after their record, where the
// writer puts them, so a stream moved to another offset still loads.
#include "engine/tables/memory_database_stream.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/KVTCompression.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTObjectNameArray.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/le_bytes.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/schema/record_buffer.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/btree_walk.h"
#include "engine/tables/KVTIndexManager.h"
#include "engine/tables/KVTMemoryDatabaseData.h"
#include "engine/tables/KVTMemoryRecordManager.h"
#include "engine/tables/KVTMemoryTableData.h"

namespace kvt {

struct TKVTMemoryTableData::StreamHeader {
  char Signature[4] = {'K', 'V', 'S', '5'};
  double Version = kTableStreamVersion;
  std::int64_t RecordCount = 0;
  std::int64_t UncompressedSize = 0;
  std::int64_t Reserved = 0;
  std::int32_t CompressedSize = 0;
  std::uint8_t CompressionAlgorithm = acaNone;
  std::uint8_t CompressionMode = 1;
};

namespace {

constexpr std::int64_t kMaxObjectId = 4294967295LL;
// zlib cannot expand beyond about 1,030 : 1.
constexpr std::int64_t kZlibMaxRatio = 1032;

void save_double(double Value, TKVTStream& Stream, std::int32_t Code) {
  std::byte b[8];
  le_put(b, Value);
  SaveDataToStream(b, 8, Stream, Code);
}

double load_double(TKVTStream& Stream, std::int32_t Code) {
  std::byte b[8];
  LoadDataFromStream(b, 8, Stream, Code);
  return le_get<double>(b);
}

void encode_header(const TKVTMemoryTableData::StreamHeader& H, std::byte* bytes);

// Raises the code of a version the reader does not take; NaN compares
// false everywhere and ends in the first branch.
void check_version(double Version) {
  std::int32_t code = 0;
  if (!(Version <= 7.0001)) {
    code = kErrStreamVersionTooNew;
  } else if (Version <= 1.0001) {
    code = kErrStreamVersion10;
  } else if (Version <= 1.010001) {
    code = kErrStreamVersion101;
  } else if (Version <= 1.020001) {
    code = kErrStreamVersion102;
  } else {
    return;
  }
  RaiseKVTError(code, u"Invalid version number = %f. Should be %f",
                {Version, kTableStreamVersion});
}

std::u16string ascii_to_u16(const std::string& s) { return {s.begin(), s.end()}; }

bool is_text_type(TKVTBaseFieldType t) { return text_unit_size(t) > 0; }

}  // namespace

// --- the table stream: header ----------------------------------------------------

namespace {
void encode_header(const TKVTMemoryTableData::StreamHeader& H, std::byte* bytes) {
  std::memcpy(bytes, H.Signature, 4);
  le_put(bytes + 4, H.Version);
  le_put(bytes + 12, H.RecordCount);
  le_put(bytes + 20, H.UncompressedSize);
  le_put(bytes + 28, H.Reserved);
  le_put(bytes + 36, H.CompressedSize);
  bytes[40] = static_cast<std::byte>(H.CompressionAlgorithm);
  bytes[41] = static_cast<std::byte>(H.CompressionMode);
}

void decode_header(const std::byte* bytes, TKVTMemoryTableData::StreamHeader& H) {
  std::memcpy(H.Signature, bytes, 4);
  H.Version = le_get<double>(bytes + 4);
  H.RecordCount = le_get<std::int64_t>(bytes + 12);
  H.UncompressedSize = le_get<std::int64_t>(bytes + 20);
  H.Reserved = le_get<std::int64_t>(bytes + 28);
  H.CompressedSize = le_get<std::int32_t>(bytes + 36);
  H.CompressionAlgorithm = std::to_integer<std::uint8_t>(bytes[40]);
  H.CompressionMode = std::to_integer<std::uint8_t>(bytes[41]);
}

// Reads the 42 header bytes and checks signature and version.
void read_checked_header(TKVTStream& Stream, TKVTMemoryTableData::StreamHeader& H,
                         std::int32_t ReadCode) {
  std::byte b[kTableStreamHeaderSize];
  LoadDataFromStream(b, kTableStreamHeaderSize, Stream, ReadCode);
  decode_header(b, H);
  if (std::memcmp(H.Signature, kTableStreamSignature, 4) != 0) {
    std::u16string shown;
    for (std::size_t i = 0; i < kTableStreamHeaderSize && b[i] != std::byte{0}; ++i) {
      shown.push_back(static_cast<char16_t>(std::to_integer<std::uint8_t>(b[i])));
    }
    RaiseKVTError(kErrStreamSignature, u"Invalid signature = %s. Should be %s",
                  {shown, std::u16string(u"KVS5")});
  }
  check_version(H.Version);
}
}  // namespace

std::u16string ReadTableNameFromStream(TKVTStream& Stream) {
  const std::int64_t pos = Stream.Position();
  std::u16string name;
  try {
    TKVTMemoryTableData::StreamHeader h;
    read_checked_header(Stream, h, kErrReadTableNameHeader);
    LoadWideStringFromStream(name, Stream, kErrReadTableName);
  } catch (const Exception&) {
    name.clear();
  }
  Stream.SetPosition(pos);
  return name;
}

void TKVTMemoryTableData::write_stream_header(TKVTStream& Stream, const StreamHeader& Header) {
  std::byte b[kTableStreamHeaderSize];
  encode_header(Header, b);
  SaveDataToStream(b, kTableStreamHeaderSize, Stream, kErrStreamHeaderWrite);
  SaveWideStringToStream(FTableName, Stream, kErrStreamTableNameWrite);
  save_double(FCreationDate, Stream, kErrStreamCreationDateWrite);
  std::byte st[16];
  le_put(st, FTableState.TableState);
  st[4] = static_cast<std::byte>(FTableState.TableMetaDataState);
  le_put(st + 5, FTableState.TableFailureFlags);
  st[7] = static_cast<std::byte>(FTableState.LastTableOperation);
  le_put(st + 8, FTableState.LastModificationDate);
  SaveDataToStream(st, 16, Stream, kErrStreamTableStateWrite);
  SaveWideStringToStream(FComment, Stream, kErrStreamCommentWrite);
  save_le_to_stream<std::int64_t>(FDatabaseData->LastObjectId(), Stream,
                                  kErrStreamLastObjectIdWrite);
}

void TKVTMemoryTableData::read_stream_header(TKVTStream& Stream, StreamHeader& Header) {
  read_checked_header(Stream, Header, kErrStreamHeaderRead);
  std::u16string name;
  LoadWideStringFromStream(name, Stream, kErrStreamTableNameRead);
  double creation = FCreationDate;
  TKVTTableState state = FTableState;
  std::u16string comment;
  if (Header.Version >= 5.0) {
    creation = load_double(Stream, kErrStreamCreationDateRead);
    std::byte st[16];
    LoadDataFromStream(st, 16, Stream, kErrStreamTableStateRead);
    state.TableState = le_get<std::uint32_t>(st);
    state.TableMetaDataState = std::to_integer<std::uint8_t>(st[4]);
    state.TableFailureFlags = le_get<std::uint16_t>(st + 5);
    state.LastTableOperation = std::to_integer<std::uint8_t>(st[7]);
    state.LastModificationDate = le_get<double>(st + 8);
    LoadWideStringFromStream(comment, Stream, kErrStreamCommentRead);
  }
  const auto last_id = load_le_from_stream<std::int64_t>(Stream, kErrStreamLastObjectIdRead);
  if (last_id < 0 || last_id > kMaxObjectId) {
    raise_stream_read_error(Stream, kErrStreamLastObjectIdRead, 8, 8);
  }
  if (Header.RecordCount < 0 || Header.RecordCount > std::numeric_limits<std::int32_t>::max()) {
    throw ERangeError();
  }
  if (Header.CompressionAlgorithm > acaPPM) {
    raise_stream_read_error(Stream, kErrStreamHeaderRead, kTableStreamHeaderSize,
                            kTableStreamHeaderSize);
  }
  // Everything checked: the table takes the stream's identity.
  SetTableName(name);
  FCreationDate = creation;
  FTableState = state;
  FComment = comment;
  FDatabaseData->RaiseLastObjectId(last_id);
  FLoadedRecordCount = static_cast<std::int32_t>(Header.RecordCount);
}

// --- the table block ------------------------------------------------------------------

void TKVTMemoryTableData::write_table_block(TKVTStream& Target) {
  if (!FFieldManager || !FIndexManager) RaiseNilPointer(kErrStreamHeaderWrite);
  SaveSequencesToStream(Target);
  FFieldManager->EngineVersion = kTableStreamVersion;
  FFieldManager->SaveToStream(Target);
  if (FConstraintManager) {
    FConstraintManager->SaveToStream(Target);
  } else {
    TKVTConstraintDefs none;
    none.SaveToStream(Target);
  }
  FIndexManager->SaveToStream(Target);
  if (InternalGetRecordCount() > 0) save_records(Target);
}

void TKVTMemoryTableData::save_records(TKVTStream& Target) {
  TKVTMemoryRecordManager* rows = MemoryRecordManager();
  rows->SaveToStream(Target);
  const TKVTFieldDefs& defs = FieldDefs();
  const std::int32_t size = CalcRecordBufferSize();
  std::vector<std::byte> scratch(static_cast<std::size_t>(size));
  struct Item {
    std::byte head[kBLOBItemHeaderSize];
    const std::byte* data;
    std::int64_t size;
  };
  std::vector<Item> items;
  TKVTNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = scratch.data();
  for (;;) {
    rows->GetRecordBuffer(nav);
    if (nav.GetRecordResult != grrOK) break;
    // Canonical image: NULL fields hold zeros, texts nothing after their
    // terminator, so equal tables give equal streams.
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      const TKVTFieldDef* f = defs.GetDef(i);
      std::byte* at = scratch.data() + f->FMemoryOffset;
      if (IsFieldNull(scratch.data(), i)) {
        std::memset(at, 0, static_cast<std::size_t>(f->FMemoryDataSize));
      } else if (is_text_type(f->FBaseFieldType)) {
        const std::int32_t unit = text_unit_size(f->FBaseFieldType);
        std::int32_t end = 0;
        while (end + unit <= f->FMemoryDataSize) {
          bool zero = true;
          for (std::int32_t k = 0; k < unit; ++k) zero = zero && at[end + k] == std::byte{0};
          end += unit;
          if (zero) break;
        }
        std::memset(at + end, 0, static_cast<std::size_t>(f->FMemoryDataSize - end));
      }
    }
    if (!BLOBFieldsPresent()) {
      SaveDataToStream(scratch.data(), size, Target, kErrStreamRecordWrite);
      continue;
    }
    items.clear();
    std::int64_t offset = Target.Position() + size;
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      const TKVTFieldDef* f = defs.GetDef(i);
      if (!IsBlobBaseFieldType(f->FBaseFieldType) || IsFieldNull(scratch.data(), i)) continue;
      const auto* block = static_cast<const std::byte*>(blob_block_address(scratch.data(), *f));
      if (block == nullptr) RaiseNilPointer(kErrStreamBLOBNil);
      const std::int64_t data_size = EngineMemoryManager().GetMemoryBufferSize(block) - 12;
      if (data_size < 0) RaiseNilPointer(kErrStreamBLOBNil);
      Item item{};
      std::memcpy(item.head, block, 12);
      le_put(item.head + 12, data_size);
      item.data = block + 12;
      item.size = data_size;
      items.push_back(item);
      le_put(scratch.data() + f->FMemoryOffset, offset);
      offset += kBLOBItemHeaderSize + data_size;
    }
    SaveDataToStream(scratch.data(), size, Target, kErrStreamBLOBRecordWrite);
    for (const Item& item : items) {
      SaveDataToStream(item.head, kBLOBItemHeaderSize, Target, kErrStreamBLOBItemWrite);
      SaveDataToStream(item.data, item.size, Target, kErrStreamBLOBDataWrite);
    }
  }
}

// A memory stream grows by steps that copy what it holds; written record
// by record, a large table would be copied dozens of times. The block's
// size is known well enough beforehand (records, page images, bitmap; not
// the definitions or BLOB data), so the stream gets it as one step.
void TKVTMemoryTableData::presize(TKVTStream& Target) {
  auto* memory = dynamic_cast<TKVTMemoryStream*>(&Target);
  if (memory == nullptr || !FFieldManager) return;
  std::int64_t bytes = 64 * 1024;  // definitions, headers, small parts
  bytes += InternalGetRecordCount() * CalcRecordBufferSize();
  if (const TKVTMemoryRecordManager* rows = MemoryRecordManager()) {
    bytes += rows->AllocatedRecordCount() / 8;
  }
  bytes += std::int64_t{FPageManager->AllocatedPageCount()} * TKVTMemoryPageManager::kPageSize;
  memory->SetApproximateSize(memory->Position() + bytes);
}

void TKVTMemoryTableData::read_table_block(TKVTStream& Source, std::int64_t RecordCount) {
  CreateSequenceManager();
  LoadSequencesFromStream(Source);
  FFieldManager = std::make_unique<TKVTBaseFieldManager>(this, FSequenceManager.get());
  FFieldManager->EngineVersion = kTableStreamVersion;
  FFieldManager->LoadFromStream(Source);
  TKVTFieldDefs& fields = FFieldManager->FFieldDefs;
  fields.RecalcFieldOffsets();
  CheckFieldDefs(fields);
  FBLOBFieldsPresent = false;
  std::int32_t autoinc = 0;
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const TKVTFieldDef* f = fields.GetDef(i);
    if (IsBlobBaseFieldType(f->FBaseFieldType)) {
      FBLOBFieldsPresent = true;
      if (f->FBLOBBlockSize <= 0) {
        RaiseKVTError(kErrBlobBlockSizeZero, u"BLOB block size should be > 0 for field %s",
                      {f->Name()});
      }
    }
    if (f->IsAutoInc()) ++autoinc;
  }
  // Every autoincrement field needs its own sequence of the table.
  if (autoinc != FSequenceManager->FSequenceDefs.Count()) {
    raise_stream_read_error(Source, kErrSequenceBlockRead, 0, 0);
  }
  FConstraintManager = std::make_unique<TKVTBaseConstraintManager>(this);
  FConstraintManager->LoadFromStream(Source);
  FIndexManager = std::make_unique<TKVTIndexManager>(this);
  FIndexManager->LoadFromStream(Source);
  CheckIndexDefs(FIndexManager->FIndexDefs);
  // Always a new record manager: its layout is the loaded one.
  CreateRecordManager();
  if (RecordCount > 0) load_records(Source, RecordCount);
  check_loaded_indexes(RecordCount);
}

void check_loaded_index(TKVTIndexManager& Indexes, TKVTIndexDef& Def,
                        std::u16string_view TableName, std::int64_t RecordCount,
                        const std::function<bool(std::int32_t)>& PageInUse,
                        TKVTBTreePageAccess& Access, std::vector<bool>& PageTaken,
                        const LoadedIndexEntryCheck& CheckEntry) {
  const auto damaged = [&](const std::string& what) {
    RaiseKVTError(kErrStreamIndexDamaged, u"Error - index '%s' of table '%s' is damaged: %s",
                  {Def.Name(), std::u16string(TableName), what});
  };
  const std::int32_t root = Def.FRootPageNo;
  if (root == -1) {
    if (RecordCount > 0) damaged("no pages for " + std::to_string(RecordCount) + " rows");
    return;
  }
  if (!PageInUse(root)) damaged("root page " + std::to_string(root) + " is not in use");
  TKVTBTreeKeyRef key;
  {
    const std::shared_ptr<TKVTIndex> open = Indexes.OpenIndex(Def.ObjectID());
    const auto* tree = dynamic_cast<const TKVTBTreeIndex*>(open.get());
    if (tree == nullptr) damaged("not a B-tree index");
    key = tree->KeyRef();
    Indexes.CloseIndex(Def.ObjectID());
  }
  std::vector<std::byte> row_key(static_cast<std::size_t>(key.KeySize()));
  const BTreeWalkResult walk = walk_btree(
      Access, key, root,
      [&](const TKVTRecordID& id, const std::byte* entry_key) {
        return CheckEntry(id, entry_key, key, row_key.data());
      },
      1);
  if (!walk.ok()) damaged(walk.faults.front());
  if (walk.entries != RecordCount) {
    damaged(std::to_string(walk.entries) + " entries for " + std::to_string(RecordCount) +
            " rows");
  }
  for (const std::int32_t page : walk.pages) {
    const auto at = static_cast<std::size_t>(page);
    if (at >= PageTaken.size() || PageTaken[at]) {
      damaged("page " + std::to_string(page) + " belongs to another index");
    }
    PageTaken[at] = true;
  }
}

// The index pages came from the stream as raw bytes. Before any index
// operation reads them, each index is walked from its root over a copy of
// the store's pages: the root and every child in use, each page met once
// (no cycle, no page shared with another index), offsets inside the page,
// depth bounded, sibling links in order, keys in order, one entry per
// live row under that row's key and nothing else.
void TKVTMemoryTableData::check_loaded_indexes(std::int64_t RecordCount) {
  TKVTIndexDefs& defs = FIndexManager->FIndexDefs;
  if (defs.Count() == 0) return;
  const TKVTMemoryRecordManager* rows = MemoryRecordManager();
  const std::int32_t first = RecordCount > 0 ? rows->FirstRecordID() : 0;
  const std::int32_t last = RecordCount > 0 ? rows->LastRecordID() : -1;
  MemoryStorePageAccess access(*FPageManager);
  std::vector<bool> page_taken(static_cast<std::size_t>(FPageManager->AllocatedPageCount()));
  const auto in_use = [&](std::int32_t page) { return FPageManager->IsPageAllocated(page); };
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    std::vector<bool> slot_seen(static_cast<std::size_t>(last - first + 1));
    check_loaded_index(
        *FIndexManager, *defs.GetIndexDef(i), FTableName, RecordCount, in_use, access, page_taken,
        [&](const TKVTRecordID& id, const std::byte* entry_key, TKVTBTreeKeyRef& key,
            std::byte* row_key) -> std::string {
          const std::string rid =
              "(" + std::to_string(id.PageNo) + ", " + std::to_string(id.PageItemNo) + ")";
          if (id.PageItemNo != 0 || id.PageNo < first || id.PageNo > last ||
              rows->slot_flagged(id.PageNo)) {
            return "entry names no live row " + rid;
          }
          const auto at = static_cast<std::size_t>(id.PageNo - first);
          if (slot_seen[at]) return "second entry of row " + rid;
          slot_seen[at] = true;
          // The entry must be filed under its row's key, or seeks would
          // return the row for another value and its delete miss the entry.
          key.MakeKeyFromRecordBuffer(rows->slot_data(id.PageNo), row_key);
          if (key.CompareKeys(entry_key, row_key) != 0) {
            return "entry of row " + rid + " holds another key than the row";
          }
          return {};
        });
  }
}

void TKVTMemoryTableData::load_records(TKVTStream& Source, std::int64_t RecordCount) {
  TKVTMemoryRecordManager* rows = MemoryRecordManager();
  const TKVTFieldDefs& defs = FieldDefs();
  const std::int32_t size = CalcRecordBufferSize();
  // Every record needs at least its image: refuse counts (or, from damaged
  // field sizes, record images) the stream cannot hold before the record
  // manager reserves room for them, and again after its state.
  const auto check_room = [&] {
    if (RecordCount > stream_remaining(Source) / size) {
      const std::int64_t wanted = RecordCount > std::numeric_limits<std::int64_t>::max() / size
                                      ? std::numeric_limits<std::int64_t>::max()
                                      : RecordCount * size;
      raise_stream_read_error(Source, kErrStreamRecordRead, wanted, stream_remaining(Source));
    }
  };
  check_room();
  rows->LoadFromStream(Source, RecordCount);
  check_room();
  std::vector<std::byte> scratch(static_cast<std::size_t>(size));
  std::vector<EngineBuffer> blocks;
  std::int32_t pos = -1;
  for (std::int64_t r = 0; r < RecordCount; ++r) {
    LoadDataFromStream(scratch.data(), size, Source, kErrStreamRecordRead);
    blocks.clear();
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      const TKVTFieldDef* f = defs.GetDef(i);
      const bool null = IsFieldNull(scratch.data(), i);
      if (!null && is_text_type(f->FBaseFieldType)) {
        // A text must end inside its field.
        const std::int32_t unit = text_unit_size(f->FBaseFieldType);
        const std::byte* at = scratch.data() + f->FMemoryOffset;
        bool ended = false;
        for (std::int32_t k = 0; k + unit <= f->FMemoryDataSize && !ended; k += unit) {
          bool zero = true;
          for (std::int32_t u = 0; u < unit; ++u) zero = zero && at[k + u] == std::byte{0};
          ended = zero;
        }
        if (!ended) raise_stream_read_error(Source, kErrStreamRecordRead, size, size);
      }
      if (!IsBlobBaseFieldType(f->FBaseFieldType)) continue;
      if (null) {
        set_blob_block_address(nullptr, scratch.data(), *f);
        SetBLOBModified(false, scratch.data(), *f);
        continue;
      }
      std::byte head[kBLOBItemHeaderSize];
      LoadDataFromStream(head, kBLOBItemHeaderSize, Source, kErrStreamBLOBItemRead);
      const auto num_blocks = le_get<std::int32_t>(head);
      const auto uncompressed = le_get<std::int64_t>(head + 4);
      const auto data_size = le_get<std::int64_t>(head + 12);
      if (num_blocks < 0 || uncompressed < 0 || data_size < 0 ||
          data_size > stream_remaining(Source)) {
        raise_stream_read_error(Source, kErrStreamBLOBItemRead, kBLOBItemHeaderSize,
                                kBLOBItemHeaderSize);
      }
      EngineBuffer block = make_engine_buffer(data_size + 12);
      std::memcpy(block.get(), head, 12);
      LoadDataFromStream(block.get() + 12, data_size, Source, kErrStreamBLOBDataRead);
      set_blob_block_address(block.get(), scratch.data(), *f);
      SetBLOBModified(false, scratch.data(), *f);
      blocks.push_back(std::move(block));
    }
    rows->AddLoadedRecord(scratch.data(), pos);
    for (EngineBuffer& b : blocks) (void)b.release();  // the row owns them now
  }
  rows->EndLoadedRecords();
}

// --- saving and loading a table ---------------------------------------------------

void TKVTMemoryTableData::SaveTableToStream(TKVTStream& Stream,
                                            TKVTCompressionAlgorithm CompressionAlgorithm,
                                            std::uint8_t CompressionMode, std::int32_t BlockSize,
                                            bool SkipCheckIsTableOpened) {
  WriteLockGuard lock(table_data_lock());
  TKVTTableData::SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize,
                                   SkipCheckIsTableOpened);
  StreamHeader h;
  h.RecordCount = InternalGetRecordCount();
  h.CompressionAlgorithm = CompressionAlgorithm;
  h.CompressionMode = CompressionMode == 0 ? 1 : CompressionMode;
  h.CompressedSize = BlockSize;
  const std::int64_t header_pos = Stream.Position();
  write_stream_header(Stream, h);
  if (CompressionAlgorithm == acaNone) {
    presize(Stream);
    write_table_block(Stream);
  } else {
    TKVTMemoryStream block;
    presize(block);
    write_table_block(block);
    const std::int64_t n = block.GetSize();
    if (n > std::numeric_limits<std::int32_t>::max()) throw ERangeError();
    HeapBuffer out;
    std::int32_t out_size = 0;
    if (!CompressBuffer(CompressionAlgorithm, h.CompressionMode, block.Buffer(),
                        static_cast<std::int32_t>(n), out, out_size) ||
        out_size <= 0) {
      RaiseKVTError(kErrStreamCompress, u"Error - cannot compress table '%s' with algorithm %s",
                    {FTableName, ascii_to_u16(CompressionAlgorithmToStr(CompressionAlgorithm))});
    }
    h.CompressedSize = out_size;
    h.UncompressedSize = n;
    SaveDataToStream(out.data(), out_size, Stream, kErrStreamHeaderWrite);
  }
  // Only a complete table gets its final header: a failure above leaves the
  // first error to the caller.
  const std::int64_t end_pos = Stream.Position();
  Stream.SetPosition(header_pos);
  const std::int64_t at = Stream.Position();
  if (at != header_pos) {
    RaiseKVTError(kErrStreamHeaderPos, u"Cannot set stream position to %d. Position = %d, Size = %d",
                  {header_pos, end_pos, at});
  }
  write_stream_header(Stream, h);
  SetStreamPosition(Stream, kErrStreamHeaderPos, end_pos);
}

void TKVTMemoryTableData::LoadTableStream(TKVTStream& Stream, std::int64_t LoadLimit) {
  WriteLockGuard lock(table_data_lock());
  const std::u16string kept_name = FTableName;
  StreamHeader h;
  std::unique_ptr<TKVTMemoryStream> block;
  try {
    read_stream_header(Stream, h);
    if (h.CompressionAlgorithm != acaNone) {
      const std::int64_t left = stream_remaining(Stream);
      const std::int64_t limit = std::min<std::int64_t>(LoadLimit, 0x7FFFFFFF);
      bool bad = h.CompressedSize <= 0 || h.CompressedSize > left || h.UncompressedSize <= 0 ||
                 h.UncompressedSize > limit;
      if (!bad && h.CompressionAlgorithm == acaZLIB &&
          h.UncompressedSize > kZlibMaxRatio * h.CompressedSize + 64) {
        bad = true;
      }
      if (bad) raise_stream_read_error(Stream, kErrStreamHeaderRead, h.CompressedSize, left);
      std::vector<std::byte> packed(static_cast<std::size_t>(h.CompressedSize));
      LoadDataFromStream(packed.data(), h.CompressedSize, Stream, kErrStreamHeaderRead);
      HeapBuffer out;
      std::int32_t out_size = static_cast<std::int32_t>(h.UncompressedSize);
      if (!DecompressBuffer(static_cast<TKVTCompressionAlgorithm>(h.CompressionAlgorithm),
                            packed.data(), h.CompressedSize, out_size, out) ||
          out_size != h.UncompressedSize) {
        RaiseKVTError(kErrStreamBlockDamaged, u"Error - table block of table '%s' is damaged",
                      {FTableName});
      }
      block = std::make_unique<TKVTMemoryStream>();
      block->SetSize(out_size);
      std::memcpy(block->Buffer(), out.data(), static_cast<std::size_t>(out_size));
      block->SetPosition(0);
    }
  } catch (...) {
    SetTableName(kept_name);
    throw;
  }
  TKVTStream& source = block ? *block : Stream;
  try {
    read_table_block(source, h.RecordCount);
    if (block && block->Position() != block->GetSize()) {
      RaiseKVTError(kErrStreamBlockDamaged, u"Error - table block of table '%s' is damaged",
                    {FTableName});
    }
  } catch (...) {
    // No half-loaded table: rows and definitions go.
    if (auto* rows = MemoryRecordManager()) {
      rows->SetBlobBlockSink(nullptr);
      rows->release_blob_values();
    }
    {
      WriteLockGuard hold(undo_sync_);
      undo_.attach(nullptr, nullptr);
    }
    FRecordManager.reset();
    FIndexManager.reset();
    FConstraintManager.reset();
    FFieldManager.reset();
    FSequenceManager.reset();
    SetTableName(kept_name);
    throw;
  }
}

void TKVTMemoryTableData::LoadTableFromStream(TKVTCursor& Cursor, TKVTStream& Stream) {
  TKVTTableData::LoadTableFromStream(Cursor, Stream);
  auto* memory = dynamic_cast<TKVTMemoryDatabaseData*>(FDatabaseData);
  LoadTableStream(Stream, memory != nullptr ? memory->FStreamLoadLimit : 0x7FFFFFFF);
  Cursor.FComment = FComment;
}

// --- the database stream -----------------------------------------------------------

namespace {

// Checks a stored-function block at the stream's position and returns its
// bytes; the position ends after it.
std::vector<std::byte> read_stored_function_block(TKVTStream& Stream) {
  const std::int64_t start = Stream.Position();
  const auto count = load_le_from_stream<std::int32_t>(Stream, kErrStoredFunctionBlockRead);
  (void)load_le_from_stream<std::uint32_t>(Stream, kErrStoredFunctionBlockRead);
  if (count < 0 || std::int64_t{count} * 24 > stream_remaining(Stream)) {
    raise_stream_read_error(Stream, kErrStoredFunctionBlockRead, std::int64_t{count} * 24,
                            stream_remaining(Stream));
  }
  Stream.SetPosition(Stream.Position() + std::int64_t{count} * 24);
  TKVTObjectNameArray names;
  names.LoadFromStream(Stream);
  TKVTObjectNameArray texts;
  texts.LoadFromStream(Stream);
  if (names.Count() != count || texts.Count() != count) {
    raise_stream_read_error(Stream, kErrStoredFunctionBlockRead, count, names.Count());
  }
  const std::int64_t end = Stream.Position();
  std::vector<std::byte> bytes(static_cast<std::size_t>(end - start));
  Stream.SetPosition(start);
  LoadDataFromStream(bytes.data(), end - start, Stream, kErrStoredFunctionBlockRead);
  return bytes;
}

// An empty catalogue: Count 0, State 0, empty names and texts.
std::vector<std::byte> empty_stored_function_block() {
  std::vector<std::byte> b(24, std::byte{0});
  b[8] = std::byte{8};
  b[16] = std::byte{8};
  return b;
}

}  // namespace

void TKVTMemoryDatabaseData::SaveDatabaseToStream(TKVTBaseSession* /*Session*/, TKVTStream& Stream,
                                                  TKVTCompressionAlgorithm CompressionAlgorithm,
                                                  std::uint8_t CompressionMode,
                                                  std::int32_t BlockSize) {
  WriteLockGuard serial(stream_sync_);
  // The read lock stays taken while the tables are written, so none goes
  // away meanwhile; nothing below takes the database-data lock again.
  WithTableDataList([&](const std::vector<TKVTTableData*>& tables) {
    std::int32_t n = 0;
    for (const TKVTTableData* t : tables) n += t != nullptr ? 1 : 0;
    save_le_to_stream<std::int32_t>(n, Stream, kErrTableCountWrite);
    for (TKVTTableData* table : tables) {
      if (table == nullptr) continue;
      table->SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize, true);
    }
  });
  std::vector<std::byte> sf;
  if (FStoredFunctionsManager) {
    TKVTMemoryStream ms;
    FStoredFunctionsManager->Lock(false);
    try {
      FStoredFunctionsManager->Save(ms, false);
    } catch (...) {
      FStoredFunctionsManager->Unlock(false);
      throw;
    }
    FStoredFunctionsManager->Unlock(false);
    sf.assign(ms.Buffer(), ms.Buffer() + ms.GetSize());
  } else if (!FStoredFunctionBlock.empty()) {
    sf = FStoredFunctionBlock;
  } else {
    sf = empty_stored_function_block();
  }
  SaveDataToStream(sf.data(), static_cast<std::int64_t>(sf.size()), Stream,
                   kErrStoredFunctionBlockWrite);
}

void TKVTMemoryDatabaseData::LoadDatabaseFromStream(TKVTBaseSession* Session, TKVTStream& Stream) {
  WriteLockGuard serial(stream_sync_);
  const auto count = load_le_from_stream<std::int32_t>(Stream, kErrTableCountRead);
  // Each table stream takes at least its header and an empty name.
  if (count < 0 || std::int64_t{count} * (kTableStreamHeaderSize + 4) > stream_remaining(Stream)) {
    raise_stream_read_error(Stream, kErrTableCountRead, 4, 4);
  }
  for (std::int32_t i = 0; i < count; ++i) {
    // A fresh table data under the stream's name; an existing table of that
    // name is replaced only once the new one has loaded completely.
    auto table = std::make_unique<TKVTMemoryTableData>(this, 1000);
    table->LoadTableStream(Stream, FStreamLoadLimit);
    const std::u16string name = table->TableName();
    if (TKVTTableData* old = FindTableDataByName(name)) {
      // The drop takes the views that refer to the table with it.
      old->DeleteTable(Session, true, false);
      FreeTableData(old);
    }
    AddTableData(std::move(table));
  }
  if (Stream.Position() < Stream.GetSize()) {
    std::vector<std::byte> block = read_stored_function_block(Stream);
    if (EnsureStoredFunctionCatalogue() != nullptr) {
      TKVTMemoryStream ms;
      ms.Write(block.data(), static_cast<std::int64_t>(block.size()));
      ms.SetPosition(0);
      FStoredFunctionsManager->Lock(true);
      try {
        FStoredFunctionsManager->Load(ms, false);
      } catch (...) {
        FStoredFunctionsManager->Unlock(true);
        throw;
      }
      FStoredFunctionsManager->Unlock(true);
    } else {
      FStoredFunctionBlock = std::move(block);
    }
  }
}

}  // namespace kvt

/*
 * Writes a dataset's records as text files. Each export first probes for a record with has_record,
 * then opens an Output, visits every record through each_record with a RowReader, and turns each
 * field into text with value_text, whose Kind selects how each type is written. Output encodes
 * every line into the engine's code page, hands it to the atomic writer whenever 64 KiB have
 * gathered, and commit flushes the rest and commits; an exception before commit leaves the writer
 * uncommitted.
 */
#include "app/db/grid_export.h"

#include <bit>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "engine/components/database_file_ops.h"
#include "engine/components/framework/dataset.h"
#include "engine/components/framework/row_reader.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/code_page.h"
#include "platform/core/utf.h"
#include "engine/foundation/value_text.h"

namespace app {
namespace {

using kvt::dbf::DataSet;
using kvt::dbf::Field;

// Bytes gathered before each write to the stream.
constexpr std::size_t kFlushBytes = 64 * 1024;
const std::u16string kSeparator(51, u'-');

enum class Kind { Txt, Csv, Service };

std::u16string hex16(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(v));
  return std::u16string(text, text + 16);
}

std::u16string decimal(std::int64_t v) {
  const std::string text = std::to_string(v);
  return std::u16string(text.begin(), text.end());
}

// Any field whose name contains "ID" anywhere counts, such as "ModelID".
bool has_id(const Field& f) { return f.FieldName().find(u"ID") != std::u16string::npos; }

std::u16string value_text(const Field& f, Kind kind) {
  switch (f.DataType()) {
    case kvt::ftInteger:
      return decimal(f.AsInteger());
    case kvt::ftAutoInc:
      // Outside the service export an autoincrement field falls through to the placeholder.
      if (kind == Kind::Service) return decimal(f.AsInteger());
      break;
    case kvt::ftLargeint:
      if (kind == Kind::Service) break;
      // The signed value's bits are shown unsigned, so -1 gives "FFFFFFFFFFFFFFFF".
      if (has_id(f)) return hex16(static_cast<std::uint64_t>(f.AsLargeInt()));
      return decimal(f.AsLargeInt());
    case kvt::ftFloat: {
      const double v = f.AsFloat();
      if (kind == Kind::Service) return kvt::date_text(kvt::decode_date_time(v).day);
      // The double's raw bits, not its value: 1.0 gives "3FF0000000000000".
      if (has_id(f)) return hex16(std::bit_cast<std::uint64_t>(v));
      return kvt::date_time_text(v);
    }
    case kvt::ftString:
    case kvt::ftFixedChar:
    case kvt::ftWideString:
    case kvt::ftFixedWideChar:
      return f.AsWideString();
    case kvt::ftMemo:
    case kvt::ftWideMemo:
      if (kind == Kind::Service) return f.AsWideString();
      break;
    default:
      break;
  }
  // The placeholder for every type not returned above: "N/A" in CSV, "..." otherwise.
  return kind == Kind::Csv ? u"N/A" : u"...";
}

// Collects the file's text, encodes it and hands it to the atomic writer
// in blocks.
class Output {
 public:
  explicit Output(const std::string& FileName) : writer_(FileName) {}
  void line(std::u16string_view text) {
    bytes_ += kvt::engine_code_page().encode(text);
    bytes_ += "\r\n";
    if (bytes_.size() >= kFlushBytes) flush();
  }
  void commit() {
    flush();
    writer_.Commit();
  }

 private:
  void flush() {
    if (bytes_.empty()) return;
    const auto size = static_cast<std::int64_t>(bytes_.size());
    // A short write throws; errno is read at once so the message reports the failed write's error.
    if (writer_.Stream().Write(bytes_.data(), size) != size) {
      const int err = errno;
      throw kvt::EKVTException(kvt::kErrAtomicWriteFailed,
                               u"Cannot write file: '" + plat::utf8_to_utf16(writer_.Target()) +
                                   u"' Error code: " + decimal(err) + u". ErrorMessage: " +
                                   plat::utf8_to_utf16(std::strerror(err)));
    }
    bytes_.clear();
  }
  kvt::AtomicFileWriter writer_;
  std::string bytes_;
};

// Reading at most one row tells whether any exists; a closed dataset counts as having none.
bool has_record(DataSet& data) {
  if (!data.Active()) return false;
  kvt::dbf::RowReader reader(data);
  return reader.Read(std::nullopt, 1, [](const kvt::dbf::Bookmark&) {}) == 1;
}

// An index past the column list counts as hidden, so fields may outnumber columns.
bool visible(const std::vector<ExportColumn>& columns, std::int32_t i) {
  return i < static_cast<std::int32_t>(columns.size()) && columns[static_cast<std::size_t>(i)].Visible;
}

void each_record(DataSet& data, const std::function<void()>& visit) {
  kvt::dbf::RowReader reader(data);
  // INT32_MAX serves only as an upper bound, so every row is read.
  reader.Read(std::nullopt, INT32_MAX, [&](const kvt::dbf::Bookmark&) { visit(); });
}

}  // namespace

bool ExportTXT(DataSet& Data, const std::vector<ExportColumn>& Columns, const std::string& FileName) {
  if (!has_record(Data)) return false;
  Output out(FileName);
  out.line(kSeparator);
  each_record(Data, [&] {
    for (std::int32_t i = 0; i < Data.FieldCount(); ++i) {
      if (!visible(Columns, i)) continue;
      out.line(Columns[static_cast<std::size_t>(i)].Title + u" : " + value_text(Data.Fields(i), Kind::Txt));
    }
    out.line(kSeparator);
  });
  out.commit();
  return true;
}

bool ExportCSV(DataSet& Data, const std::vector<ExportColumn>& Columns, const std::string& FileName) {
  if (!has_record(Data)) return false;
  Output out(FileName);
  const std::int32_t last = Data.FieldCount() - 1;
  const auto write_line = [&](const std::function<std::u16string(std::int32_t)>& text) {
    std::u16string line;
    for (std::int32_t i = 0; i <= last; ++i) {
      if (!visible(Columns, i)) continue;
      line += text(i);
      // Tabs follow visible values other than the last field's: with three fields and the third
      // hidden, values a and b give "a\tb\t".
      if (i != last) line += u'\t';
    }
    out.line(line);
  };
  // The header line holds the titles of the visible columns, placed by the same rule.
  write_line([&](std::int32_t i) { return Columns[static_cast<std::size_t>(i)].Title; });
  each_record(Data, [&] {
    write_line([&](std::int32_t i) { return value_text(Data.Fields(i), Kind::Csv); });
  });
  out.commit();
  return true;
}

bool ExportServiceTXT(DataSet& Data, const std::string& FileName) {
  if (!has_record(Data)) return false;
  Output out(FileName);
  out.line(kSeparator);
  each_record(Data, [&] {
    // Columns are not consulted: every field is written under its own name.
    for (std::int32_t i = 0; i < Data.FieldCount(); ++i) {
      const Field& f = Data.Fields(i);
      out.line(f.FieldName() + u" : " + value_text(f, Kind::Service));
    }
    out.line(kSeparator);
  });
  out.commit();
  return true;
}

}  // namespace app

#pragma once
// grid_export: the database window's text exports without the window. Given
// an open dataset, the grid's columns (title and visibility, column i shows
// field i) and a file name, it writes the records as a "TXT" listing (one
// "title : value" line per visible value, records divided by a line of 51
// hyphens) or a "CSV" listing (a header of titles, then one tab-separated
// line per record; values are written as they are, unquoted, so a tab in a
// value adds a column, and a tab follows every value but the last field's,
// so a hidden last field leaves a trailing tab). The service export lists
// every field of a service table under its field name.
//
// Value texts by field type (the display handlers are not used):
//   32-bit integer, autoincrement  decimal
//   64-bit integer                 decimal; 16 upper-case hex digits when the
//                                  field name contains "ID"
//   float                          the engine's date-time text (the time is
//                                  left out at midnight); with "ID" in the
//                                  name the 16-digit hex bit pattern. The
//                                  service export writes the date only.
//   string types (and memos in the service export)  the text
//   other types                    "..." (TXT) or "N/A" (CSV)
// Files are 8-bit text in the engine's code page (Windows-1250; characters
// it lacks are replaced as its encoder replaces them) with CR LF line ends
// and no byte-order mark. A file is written through the atomic writer: a
// failed export raises the writer's engine error and leaves no partial file
// and any previous file of that name unchanged.
//
// The records are read through a RowReader from the first one, so the
// dataset's visible record does not move.
// Thread safety: the dataset's thread.
#include <string>
#include <vector>

namespace kvt::dbf {
class DataSet;
}

namespace app {

struct ExportColumn {
  std::u16string Title;
  bool Visible = true;
};

// Each returns false and writes nothing when the dataset has no record (or
// is closed); true when the file was written. FileName is the UTF-8 path.
// Columns beyond the list count as hidden.
bool ExportTXT(kvt::dbf::DataSet& Data, const std::vector<ExportColumn>& Columns,
               const std::string& FileName);
bool ExportCSV(kvt::dbf::DataSet& Data, const std::vector<ExportColumn>& Columns,
               const std::string& FileName);
bool ExportServiceTXT(kvt::dbf::DataSet& Data, const std::string& FileName);

}  // namespace app

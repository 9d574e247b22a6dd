// kvt_lang_build: the build steps of the language database.
//   kvt_lang_build <source.txt> <Lang.dat>
//     makes the database from the translation source (lang_source.h), texts
//     converted to the engine code page; a failure leaves no output file.
//   kvt_lang_build --append <Lang.dat> <executable>
//     appends the database to the executable (replacing one it carries
//     already); the executable keeps its permission bits. Run as the last
//     step of a program's build, after any strip.
// Errors go to stderr with exit status 1.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "app/lang/lang_source.h"
#include "app/lang/lang_table.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTTable.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/code_page.h"

namespace {

namespace fs = std::filesystem;

std::string ansi(const app::lang::SourceRow& row, const std::string& text) {
  const std::u16string wide = kvt::utf8_to_utf16(text);
  if (!kvt::engine_code_page().can_encode(wide))
    throw std::invalid_argument("line " + std::to_string(row.line) +
                                ": a text has characters the code page lacks");
  return kvt::engine_code_page().encode(wide);
}

void build(const fs::path& source, const fs::path& output) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + source.string());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto rows = app::lang::parse_lang_source(text);
  fs::remove(output);
  try {
    kvt::TKVTDatabase db(nullptr);
    app::lang::create_lang_database(db, output.u16string());
    db.Open();
    kvt::TKVTTable table;
    table.SetDatabaseName(app::lang::kDatabaseName);
    table.SetTableName(app::lang::kTableName);
    table.Open();
    for (const auto& row : rows) {
      try {
        app::lang::append_row(table, ansi(row, row.key), ansi(row, row.czech),
                              ansi(row, row.english), ansi(row, row.german));
      } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("line " + std::to_string(row.line) + ": " + e.what());
      }
    }
    table.Close();
    db.Close();
  } catch (...) {
    std::error_code ec;
    fs::remove(output, ec);
    throw;
  }
}

void append(const fs::path& database, const fs::path& executable) {
  if (!fs::is_regular_file(executable)) throw std::runtime_error("no executable " + executable.string());
  {
    // A program rebuilt in place may still carry the previous database.
    kvt::TKVTDatabase carried(nullptr);
    carried.SetDatabaseName("LangCarried");
    carried.SetDatabaseFileNameUnicode(executable.u16string());
    if (carried.IsKuvetraDatabaseFile()) carried.RemoveDatabaseFromExe();
  }
  kvt::TKVTDatabase db(nullptr);
  db.SetDatabaseName(app::lang::kDatabaseName);
  db.SetDatabaseFileNameUnicode(database.u16string());
  db.MakeExeDatabase(executable.string(), executable.string());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    kvt::KVTMainScope main_scope;
    if (argc == 3) {
      build(argv[1], argv[2]);
    } else if (argc == 4 && std::string(argv[1]) == "--append") {
      append(argv[2], argv[3]);
    } else {
      std::fprintf(stderr,
                   "usage: %s <source.txt> <Lang.dat>\n"
                   "       %s --append <Lang.dat> <executable>\n",
                   argv[0], argv[0]);
      return 2;
    }
  } catch (const kvt::Exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], kvt::utf16_to_utf8(e.message()).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}

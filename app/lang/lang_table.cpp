/*
 * Defines the language table's schema and writes its rows. create_lang_database makes a writable,
 * exclusive database file, binds a fresh table component to it through the database's session and
 * kDatabaseName, and has create_lang_table define the ID, key and three text columns plus the
 * case-insensitive key index before creating the table. append_row then checks sizes and posts one
 * row to an open table. text_field maps a language number to its column, for both the schema and
 * the rows.
 */
#include "app/lang/lang_table.h"

#include <stdexcept>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTTable.h"

namespace app::lang {

// Any number other than kCzech or kGerman, such as 0 or 4, gives LangEN.
std::u16string_view text_field(int language) {
  switch (language) {
    case kCzech:
      return u"LangCZ";
    case kGerman:
      return u"LangDE";
    default:
      return u"LangEN";
  }
}

void create_lang_table(kvt::TKVTTable& table) {
  table.SetTableName(kTableName);
  auto& fields = table.GetFieldDefs();
  // Cleared first so definitions already on the component are not added to.
  fields.Clear();
  fields.Add(u"ID", kvt::ftAutoInc);
  fields.Add(kKeyField, kvt::ftString, static_cast<std::int32_t>(kKeySize));
  for (int language : {kCzech, kEnglish, kGerman})
    fields.Add(text_field(language), kvt::ftString, static_cast<std::int32_t>(kTextSize));
  auto& indexes = table.GetIndexDefs();
  indexes.Clear();
  indexes.Add(kKeyIndex, kKeyField, kvt::dbf::ixCaseInsensitive);
  table.CreateTable();
}

void create_lang_database(kvt::TKVTDatabase& database, const std::u16string& path) {
  database.SetDatabaseName(kDatabaseName);
  database.SetInMemory(false);
  database.SetDatabaseFileNameUnicode(path);
  database.SetReadOnly(false);
  database.SetExclusive(true);
  database.CreateDatabase();
  // Bound after CreateDatabase through its session and the name set above.
  kvt::TKVTTable table;
  table.SetSessionName(database.SessionName());
  table.SetDatabaseName(kDatabaseName);
  create_lang_table(table);
  database.Close();
}

void append_row(kvt::TKVTTable& table, std::string_view key, std::string_view czech,
                std::string_view english, std::string_view german) {
  // Sizes count bytes. A 101-byte key, or any 1001-byte text, throws before Append, so no row is
  // left half filled.
  if (key.empty() || key.size() > kKeySize)
    throw std::invalid_argument("language key '" + std::string(key) + "' is empty or longer than " +
                                std::to_string(kKeySize) + " bytes");
  for (std::string_view text : {czech, english, german})
    if (text.size() > kTextSize)
      throw std::invalid_argument("text of language key '" + std::string(key) +
                                  "' is longer than " + std::to_string(kTextSize) + " bytes");
  table.Append();
  table.FieldByName(kKeyField).SetAsString(key);
  table.FieldByName(text_field(kCzech)).SetAsString(czech);
  table.FieldByName(text_field(kEnglish)).SetAsString(english);
  table.FieldByName(text_field(kGerman)).SetAsString(german);
  table.Post();
}

}  // namespace app::lang

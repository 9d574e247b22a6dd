#pragma once
// The language database's one table, without Qt, shared by the program's
// translation (lang_db.h) and the build tool that makes "Lang.dat" from the
// translation source (lang_build_tool.cpp).
//
// Table "MultiLang": ID (autoincrement), SrcCompName (the key, 100
// characters), LangCZ, LangEN, LangDE (1,000 characters each), index
// "BySrcCompName" on the key without regard to case, not unique. Texts are
// engine code-page bytes; an empty text means no translation.
// Thread safety: the thread that uses the components.
#include <cstddef>
#include <string>
#include <string_view>

namespace kvt {
class TKVTDatabase;
class TKVTTable;
}  // namespace kvt

namespace app::lang {

inline constexpr char kDatabaseName[] = "LangLSTdb";
inline constexpr char kLangFileName[] = "Lang.dat";
inline constexpr char16_t kTableName[] = u"MultiLang";
inline constexpr char16_t kKeyIndex[] = u"BySrcCompName";
inline constexpr char16_t kKeyField[] = u"SrcCompName";
inline constexpr std::size_t kKeySize = 100;
inline constexpr std::size_t kTextSize = 1000;

enum Language : int { kCzech = 1, kEnglish = 2, kGerman = 3 };

// The text column of a language (1..3); LangEN for anything else.
std::u16string_view text_field(int language);

// Creates the table on a closed table component whose database is named.
void create_lang_table(kvt::TKVTTable& table);

// Creates a new database file at `path` (replacing nothing: the caller
// removes an old one) holding the empty table; leaves `database`
// disconnected. The component's name is set to kDatabaseName.
void create_lang_database(kvt::TKVTDatabase& database, const std::u16string& path);

// Appends a row to the open table; texts are code-page bytes. Throws
// std::invalid_argument for an empty key, a key over kKeySize bytes or a
// text over kTextSize bytes (the engine would cut them).
void append_row(kvt::TKVTTable& table, std::string_view key, std::string_view czech,
                std::string_view english, std::string_view german);

}  // namespace app::lang

#pragma once
// TLangEmb: the program's language database and the translation of its
// windows and messages. The texts live in database "LangLSTdb", table
// "MultiLang" (lang_table.h): one row per key, one column per language
// (1 Czech, 2 English, 3 German). The database is opened from the program's
// own executable (appended to it: read-only and shared, so several running
// copies translate at once), else from "Lang.dat" beside the executable
// (writable and exclusive). Without either the program runs with the
// windows' designed Czech captions and message names.
//
// Keys: "<Window>.Caption"; "<Window>.<Control>.<Property>" for Caption,
// Hint, Text and EditLabel.Caption; "<Window>.<Control>.Items[i]" for combo
// and list box entries and grid column titles, ".Lines[i]" for memo lines;
// "Misc.<MessageName>" for messages. Keys match without regard to case.
// Controls whose names begin with "out" (any case) hold run-time output and
// get no keys.
//
// Boxes go through dialogs() (app/gui/dialogs.h); the fixed texts of the
// opening errors are English and not translated.
// Ownership: owns its database and table components. Thread safety: the
// GUI thread only; one process-wide instance made at start.
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "app/gui/widgets.h"

namespace kvt {
class TKVTDatabase;
class TKVTTable;
}  // namespace kvt

namespace app {

class TLangEmb {
 public:
  // Opens the database appended to `executable`, else "Lang.dat" in its
  // folder; CurrentLang is English. Needs the engine's components state
  // (KVTMainScope) for its life.
  explicit TLangEmb(const QString& executable = own_executable());
  ~TLangEmb();
  TLangEmb(const TLangEmb&) = delete;
  TLangEmb& operator=(const TLangEmb&) = delete;

  // The running program's path (/proc/self/exe).
  static QString own_executable();

  // Closes, then opens the executable's database (true) or "Lang.dat"
  // (false); failures are shown in a box and leave it closed.
  void OpenLangDatabase(bool bOpenAsExe);
  bool Connected() const;
  // True while the database open is the one appended to the executable.
  bool OpenedFromExecutable() const { return from_executable_; }
  QString LangFilePath() const;

  int CurrentLang() const { return current_lang_; }
  // 1 Czech, 2 English, 3 German; other values are refused (false).
  bool SetCurrentLang(int language);

  // The current language's text of a key, or empty.
  QString FindKey(const QString& KeyStr);
  // The message's text in the current language, else its name (the default
  // text is not used).
  QString LangMisc(const QString& DefaultText, const QString& Name);

  // Applies the texts of the windows' keys to them and their controls.
  void FillProps(const std::vector<Form*>& Forms);
  // FillProps for one window, only while the database is open.
  void FormShowLangUpdate(Form* form);

  // --- developer operations ---------------------------------------------------
  // A new empty "Lang.dat" (an old one is replaced), opened.
  void CreateNewEmptyDatabase();
  // Opens an existing "Lang.dat", else makes a new one.
  void CreateNewEmptyDatabaseIfnotExists();
  // Appends a row with the key and the Czech text unless the key has a text
  // in the current language already.
  void InsertNewTranslation(const QString& KeyStr, const QString& TransStr);
  // Sets the current language's text of the key's first row; false when
  // the key has no row.
  bool EditTranslation(const QString& KeyStr, const QString& TransStr);
  // The keys of the windows with their Czech texts, then the message
  // constants of "ConstStrings.pas" beside the executable, into "Lang.dat".
  void FillLangDB(const std::vector<Form*>& Forms);
  // The keys of one window (part of FillLangDB), in visiting order.
  void HarvestForm(Form* form);
  // Reads the message constants of a Pascal source and inserts each as
  // "Misc.<Name>" with its Czech text. Throws std::runtime_error when the
  // file cannot be read.
  void ImportMessageConstants(const QString& path);
  // A copy of the executable named "<name>.DB.exe" with "Lang.dat"
  // appended; an information box on success, an error box on failure.
  // Returns the copy's path, or empty on failure.
  QString ComposeExeDbFile();

 private:
  void open_table();
  QString key_text(const QString& key);

  QString executable_;
  std::unique_ptr<kvt::TKVTDatabase> database_;
  std::unique_ptr<kvt::TKVTTable> table_;
  int current_lang_ = 2;
  bool from_executable_ = false;
};

// The constant declarations of a Pascal unit of message texts: name and
// text, in file order ("Name='text';", continuation lines, "''" quotes,
// "'+...'" joins shown as "*|*").
struct MessageConstant {
  QString name;
  QString text;
};
std::vector<MessageConstant> parse_message_constants(const QStringList& lines);

// A path in single quotes, inner quotes doubled.
QString quoted_path(const QString& path);

}  // namespace app

/*
 * Implements the language database object: the constructor opens the database appended to the
 * executable, else "Lang.dat", and every later read goes through key_text for the current
 * language's column. database_ and table_ are shared by all methods, and from_executable_ decides
 * whether the table is opened read-only. Translation (FindKey, LangMisc, FillProps) needs an open
 * connection. The developer operations write rows through InsertNewTranslation (HarvestForm,
 * FillLangDB, ImportMessageConstants). ComposeExeDbFile closes everything, appends "Lang.dat" to a
 * copy of the executable, then reopens "Lang.dat".
 */
#include "app/lang/lang_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <stdexcept>

#include "app/gui/dialogs.h"
#include "app/gui/property_path.h"
#include "app/gui/text_convert.h"
#include "app/lang/lang_table.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTTable.h"
#include "engine/foundation/variant.h"

namespace app {

namespace {

// These strings serve both as key suffixes and as the Qt property names read and written on
// controls.
const QString kCaption = QStringLiteral("Caption");
const QString kHint = QStringLiteral("Hint");
const QString kText = QStringLiteral("Text");
const QString kEditLabelCaption = QStringLiteral("EditLabel.Caption");
const QString kItems = QStringLiteral("Items");
const QString kLines = QStringLiteral("Lines");

bool is_output_control(const QString& name) {
  return name.startsWith(QStringLiteral("out"), Qt::CaseInsensitive);
}

std::u16string wide(const QString& text) { return text.toStdU16String(); }

}  // namespace

// Example: a'b becomes 'a''b'.
QString quoted_path(const QString& path) {
  QString inner = path;
  inner.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// canonicalFilePath resolves the link to the real file and gives an empty string if it cannot.
QString TLangEmb::own_executable() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

TLangEmb::TLangEmb(const QString& executable) : executable_(executable) {
  database_ = std::make_unique<kvt::TKVTDatabase>(nullptr);
  database_->SetDatabaseName(lang::kDatabaseName);
  database_->SetInMemory(false);
  // A file name is set before the first open attempt, which replaces it anyway.
  database_->SetDatabaseFileNameUnicode(wide(LangFilePath()));
  table_ = std::make_unique<kvt::TKVTTable>();
  table_->SetDatabaseName(lang::kDatabaseName);
  table_->SetTableName(lang::kTableName);
  OpenLangDatabase(true);
  // When the executable carries no database, OpenLangDatabase(true) returns silently and the
  // object falls back to "Lang.dat".
  if (!Connected()) OpenLangDatabase(false);
  current_lang_ = lang::kEnglish;
}

TLangEmb::~TLangEmb() {
  try {
    table_->Close();
    // The table is closed before the database it belongs to, here and in every other close
    // sequence.
    database_->Close();
  } catch (...) {
    // Closing a read connection raises only from handlers; none are set.
  }
  table_.reset();
  database_.reset();
}

QString TLangEmb::LangFilePath() const {
  return QFileInfo(executable_).absoluteDir().filePath(QString::fromLatin1(lang::kLangFileName));
}

// Both must hold: an open database whose table failed to open still counts as not connected.
bool TLangEmb::Connected() const { return database_->Connected() && table_->Active(); }

bool TLangEmb::SetCurrentLang(int language) {
  if (language < lang::kCzech || language > lang::kGerman) return false;
  current_lang_ = language;
  return true;
}

void TLangEmb::open_table() {
  // Read-only follows from_executable_, so callers set that flag before calling this; the index is
  // chosen after Open, so FindKey searches by key.
  table_->SetReadOnly(from_executable_);
  table_->Open();
  table_->SetIndexName(lang::kKeyIndex);
}

void TLangEmb::OpenLangDatabase(bool bOpenAsExe) {
  const QString path = bOpenAsExe ? executable_ : LangFilePath();
  try {
    // Closing first lets the same components be reopened on another file.
    table_->Close();
    database_->Close();
    from_executable_ = bOpenAsExe;
    // The executable's copy is opened read-only and shared, while "Lang.dat" is opened writable
    // and exclusive.
    database_->SetReadOnly(bOpenAsExe);
    database_->SetExclusive(!bOpenAsExe);
    database_->SetDatabaseFileNameUnicode(wide(path));
    // The file is checked before Open, so a file without a database never reaches Open.
    if (!database_->IsKuvetraDatabaseFile()) {
      // An executable without a database is the normal case: no box.
      if (!bOpenAsExe)
        show_error(QStringLiteral("Database file ") + quoted_path(path) +
                   QStringLiteral(" does not exists!"));
      return;
    }
    database_->Open();
    open_table();
  } catch (const std::exception&) {
    // The program goes on without translations.
    try {
      // On failure both are closed again, leaving Connected() false.
      table_->Close();
      database_->Close();
    } catch (const std::exception&) {
    }
    show_error(QStringLiteral("Error opening database file ") + quoted_path(path));
  }
}

QString TLangEmb::key_text(const QString& key) {
  // Keys are matched as the engine's byte encoding of the text, not as Qt strings.
  const std::string bytes = to_ansi(key);
  // A key longer than the key column cannot be stored, so it has no row.
  if (bytes.empty() || bytes.size() > lang::kKeySize) return {};
  // This does not check the connection, so callers do; FindKey does.
  if (!table_->FindKey({kvt::Variant::String(bytes)})) return {};
  return from_ansi(table_->FieldByName(lang::text_field(current_lang_)).AsString());
}

QString TLangEmb::FindKey(const QString& KeyStr) {
  if (!Connected()) return {};
  return key_text(KeyStr);
}

// Example: Name "ErrNoFile" looks up "Misc.ErrNoFile" and returns "ErrNoFile" itself when there is
// no text.
QString TLangEmb::LangMisc(const QString& /*DefaultText*/, const QString& Name) {
  const QString text = FindKey(QStringLiteral("Misc.") + Name);
  return text.isEmpty() ? Name : text;
}

void TLangEmb::FillProps(const std::vector<Form*>& Forms) {
  if (!Connected()) return;
  for (Form* form : Forms) {
    if (form == nullptr) continue;
    // Every key of a window starts with its object name and a dot.
    const QString w = form->objectName() + QLatin1Char('.');
    if (const QString t = key_text(w + kCaption); !t.isEmpty()) form->set_caption(t);
    for (QObject* c : form->components()) {
      const QString name = c->objectName();
      if (is_output_control(name)) continue;
      const QString prefix = w + name + QLatin1Char('.');
      // A key for a property the control lacks changes nothing.
      for (const QString& property : {kCaption, kHint, kText, kEditLabelCaption}) {
        if (!has_property(c, property)) continue;
        if (const QString t = key_text(prefix + property); !t.isEmpty())
          write_property(c, property, t);
      }
      for (const QString& list : {kItems, kLines}) {
        const auto value = read_property(c, list);
        if (!value) continue;
        QStringList entries = value->toStringList();
        bool changed = false;
        // The list name is lowercased in these keys, e.g. "Main.cbMode.items[0]".
        const QString entry_key = prefix + list.toLower() + QLatin1Char('[');
        for (qsizetype i = 0; i < entries.size(); ++i) {
          const QString t = key_text(entry_key + QString::number(i) + QLatin1Char(']'));
          // Empty or unchanged texts leave the entry alone, so a list with nothing new is not
          // rewritten.
          if (t.isEmpty() || t == entries[i]) continue;
          entries[i] = t;
          changed = true;
        }
        if (!changed) continue;
        auto* skinned = qobject_cast<SkinComboBox*>(c);
        // The selection is saved before the items are replaced and set back afterwards.
        const int selected = skinned != nullptr ? skinned->currentIndex() : -1;
        write_property(c, list, entries);
        if (skinned != nullptr) skinned->setCurrentIndex(selected);
      }
    }
  }
}

void TLangEmb::FormShowLangUpdate(Form* form) {
  // Only the database's connection is checked here; FillProps then checks the table as well.
  if (database_->Connected()) FillProps({form});
}

void TLangEmb::CreateNewEmptyDatabase() {
  table_->Close();
  database_->Close();
  const QString path = LangFilePath();
  QFile::remove(path);
  // The old file is removed first, so the database is created anew rather than reopened.
  lang::create_lang_database(*database_, wide(path));
  // Cleared before open_table so the new table opens writable.
  from_executable_ = false;
  database_->SetReadOnly(false);
  database_->SetExclusive(true);
  database_->Open();
  open_table();
}

void TLangEmb::CreateNewEmptyDatabaseIfnotExists() {
  if (QFileInfo::exists(LangFilePath()))
    OpenLangDatabase(false);
  else
    CreateNewEmptyDatabase();
}

void TLangEmb::InsertNewTranslation(const QString& KeyStr, const QString& TransStr) {
  // The duplicate check looks only at the current language's text. The new row holds TransStr in
  // the Czech column and leaves the other two empty.
  if (!FindKey(KeyStr).isEmpty()) return;
  lang::append_row(*table_, to_ansi(KeyStr), to_ansi(TransStr), {}, {});
}

bool TLangEmb::EditTranslation(const QString& KeyStr, const QString& TransStr) {
  const std::string bytes = to_ansi(KeyStr);
  // Unlike key_text, an empty key is not refused here. Only the first row with this key is
  // changed.
  if (!Connected() || bytes.size() > lang::kKeySize ||
      !table_->FindKey({kvt::Variant::String(bytes)}))
    return false;
  table_->Edit();
  table_->FieldByName(lang::text_field(current_lang_)).SetAsString(to_ansi(TransStr));
  table_->Post();
  return true;
}

void TLangEmb::HarvestForm(Form* form) {
  const QString formName = form->objectName();
  const QString w = formName + QLatin1Char('.');
  // A caption equal to the object's name counts as not designed and gets no key; the same applies
  // to controls below.
  if (form->caption() != formName) InsertNewTranslation(w + kCaption, form->caption());
  for (QObject* c : form->components()) {
    const QString name = c->objectName();
    if (is_output_control(name)) continue;
    const QString prefix = w + name + QLatin1Char('.');
    if (const auto caption = read_property(c, kCaption); caption && caption->toString() != name)
      InsertNewTranslation(prefix + kCaption, caption->toString());
    if (const auto hint = read_property(c, kHint); hint && !hint->toString().isEmpty())
      InsertNewTranslation(prefix + kHint, hint->toString());
    const bool text_kind = qobject_cast<ComboBox*>(c) != nullptr || qobject_cast<Edit*>(c) != nullptr ||
                           qobject_cast<LabeledEdit*>(c) != nullptr || qobject_cast<Label*>(c) != nullptr;
    // Text is harvested only for combo boxes, edits, labelled edits and labels.
    if (const auto text = read_property(c, kText); text && text_kind)
      InsertNewTranslation(prefix + kText, text->toString());
    if (auto* memo = qobject_cast<Memo*>(c)) {
      const QStringList lines = memo->lines();
      // Harvesting stops at the first memo line equal to the control's name, so lines after it get
      // no keys.
      for (qsizetype i = 0; i < lines.size() && lines[i] != name; ++i)
        InsertNewTranslation(prefix + QStringLiteral("Lines[%1]").arg(i), lines[i]);
    }
    if (qobject_cast<ComboBox*>(c) != nullptr || qobject_cast<ListBox*>(c) != nullptr ||
        qobject_cast<DbGrid*>(c) != nullptr) {
      // A control without an Items property gives an empty list.
      const QStringList items = read_property(c, kItems).value_or(QVariant()).toStringList();
      for (qsizetype i = 0; i < items.size(); ++i)
        InsertNewTranslation(prefix + QStringLiteral("Items[%1]").arg(i), items[i]);
    }
  }
}

void TLangEmb::FillLangDB(const std::vector<Form*>& Forms) {
  CreateNewEmptyDatabaseIfnotExists();
  // Rows from the forms are already inserted when the message file read can throw.
  if (!Connected()) throw std::runtime_error("the language database is not open");
  for (Form* form : Forms)
    if (form != nullptr) HarvestForm(form);
  ImportMessageConstants(QFileInfo(executable_).absoluteDir().filePath(QStringLiteral("ConstStrings.pas")));
}

// Works in two passes. First, a line containing "='" not preceded by ':' starts a declaration, so
// ":=" assignments are skipped; lines starting with ', + or # are appended to the last
// declaration. Second, each declaration is cut into name and text. Example: "Msg1='Hello '+"
// followed by "'world';" joins to "Msg1='Hello '+'world';" and yields name "Msg1", text "Hello
// *|*world".
std::vector<MessageConstant> parse_message_constants(const QStringList& lines) {
  std::vector<QString> declarations;
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    const qsizetype eq = line.indexOf(QStringLiteral("='"));
    if (eq > 0 && line[eq - 1] != QLatin1Char(':')) {
      declarations.push_back(line);
    } else if (!declarations.empty() &&
               (line.startsWith(QLatin1Char('\'')) || line.startsWith(QLatin1Char('+')) ||
                line.startsWith(QLatin1Char('#')))) {
      declarations.back() += line;
    }
  }
  std::vector<MessageConstant> result;
  for (const QString& d : declarations) {
    const qsizetype eq = d.indexOf(QStringLiteral("='"));
    // A declaration cut short (no closing "';") is not a message.
    if (!d.endsWith(QStringLiteral("';"))) continue;
    // Skips "='" (eq + 2) and drops the closing "';". In the example: mid(6, 22 - 4 - 4 = 14)
    // gives "Hello '+'world".
    QString text = d.mid(eq + 2, d.size() - eq - 4);
    text.replace(QStringLiteral("''"), QStringLiteral("'"));
    // Each "'+" through the next quote, including any #codes in between, collapses to "*|*". In
    // the example, "'+'" at index 6 becomes "*|*", and the search resumes after it.
    for (qsizetype at = text.indexOf(QStringLiteral("'+")); at >= 0;
         at = text.indexOf(QStringLiteral("'+"), at)) {
      const qsizetype quote = text.indexOf(QLatin1Char('\''), at + 2);
      const qsizetype end = quote < 0 ? text.size() : quote + 1;
      text.replace(at, end - at, QStringLiteral("*|*"));
      at += 3;
    }
    // The name is everything before "='", trimmed.
    result.push_back({d.left(eq).trimmed(), text});
  }
  return result;
}

void TLangEmb::ImportMessageConstants(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    throw std::runtime_error("cannot read " + file_name_bytes(path));
  QStringList lines;
  QTextStream in(&file);
  while (!in.atEnd()) lines.push_back(in.readLine());
  for (const MessageConstant& m : parse_message_constants(lines))
    InsertNewTranslation(QStringLiteral("Misc.") + m.name, m.text);
}

QString TLangEmb::ComposeExeDbFile() {
  const QFileInfo exe(executable_);
  const QString suffix = exe.suffix();
  // Example: "prog.bin" gives "prog.DB.exe", and a suffix-less "kvt" gives "kvt.DB.exe".
  const QString base = suffix.isEmpty() ? exe.fileName() : exe.completeBaseName();
  const QString copy = exe.absoluteDir().filePath(base + QStringLiteral(".DB.exe"));
  const QString database = LangFilePath();
  const QString names = QStringLiteral("Database FileName = ") + quoted_path(database) +
                        QStringLiteral(", executable database FileName = ") + quoted_path(copy);
  bool ok = false;
  try {
    table_->Close();
    database_->Close();
    // QFile::copy does not overwrite, so an old copy is removed first.
    QFile::remove(copy);
    if (QFile::copy(executable_, copy)) {
      // The copy keeps the executable's permission bits, so it can still be run.
      QFile::setPermissions(copy, QFile::permissions(executable_));
      {
        kvt::TKVTDatabase carried(nullptr);
        carried.SetDatabaseName("LangLSTdbCopy");
        carried.SetDatabaseFileNameUnicode(wide(copy));
        // The copy may already carry a database, which is stripped before the new one is appended.
        if (carried.IsKuvetraDatabaseFile()) carried.RemoveDatabaseFromExe();
      }
      database_->SetReadOnly(false);
      database_->SetExclusive(true);
      database_->SetDatabaseFileNameUnicode(wide(database));
      // The database must be closed (done above) while it is appended to the copy.
      database_->MakeExeDatabase(file_name_bytes(copy), file_name_bytes(copy));
      ok = true;
    }
  } catch (const std::exception&) {
    ok = false;
  }
  // Reopened in every outcome, so afterwards the object works on "Lang.dat" even if it had been
  // opened from the executable.
  OpenLangDatabase(false);
  if (ok) {
    show_message(QStringLiteral("Executable database file created successfully.\n") + names);
    return copy;
  }
  show_error(QStringLiteral("Error creating executable database file.\n") + names);
  return {};
}

}  // namespace app

// The language database on real windows: this test program carries the
// built "Lang.dat" appended to itself (kvt_append_language_db), so it
// translates with it; a copy without one falls back to "Lang.dat" beside it
// and without either runs with the designed Czech texts and message names.
// The sample window is translated to Czech, English and German and back,
// with a screenshot per language; the harvest writes the window's keys.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <map>

#include "app/gui/dialogs.h"
#include "app/gui/tests/sample_form.h"
#include "app/gui/tests/window_test_util.h"
#include "app/gui/text_convert.h"
#include "app/lang/lang_db.h"
#include "app/lang/lang_source.h"
#include "app/lang/lang_table.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTTable.h"

// Global scope: GoogleTest finds this PrintTo for QString, a global type, by
// argument-dependent lookup.
// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace app {
namespace lang_db_test {
namespace {

class LangDb : public ::testing::Test {
 protected:
  // A copy of this program without its database in a folder of its own,
  // optionally with the built "Lang.dat" beside it.
  QString bare_copy(bool with_lang_dat) {
    const QString copy = dir_.filePath(QStringLiteral("zumek"));
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(TLangEmb::own_executable(), copy));
    kvt::TKVTDatabase carried(nullptr);
    carried.SetDatabaseName("Carried");
    carried.SetDatabaseFileNameUnicode(copy.toStdU16String());
    carried.RemoveDatabaseFromExe();
    EXPECT_FALSE(carried.IsKuvetraDatabaseFile());
    if (with_lang_dat) {
      EXPECT_TRUE(QFile::copy(QStringLiteral(KVT_LANG_DAT_PATH), dir_.filePath("Lang.dat")));
    }
    return copy;
  }

  kvt::KVTMainScope main_;
  RecordingDialogs boxes_;
  ScopedDialogs use_boxes_{boxes_};
  QTemporaryDir dir_;
};

// What the window shows: each keyed control's texts by key.
std::map<QString, QString> shown(const test::SampleForm& s) {
  std::map<QString, QString> m;
  m["Caption"] = s.form->caption();
  m["label"] = s.label->caption();
  m["button"] = s.button->caption();
  m["edit label"] = s.labeled->edit_label()->caption();
  m["memo"] = s.memo->lines().join('|');
  m["combo"] = s.combo->items().join('|');
  m["skin"] = s.skin->items().join('|');
  m["list"] = s.list->items().join('|');
  m["grid"] = s.grid->items().join('|');
  m["out"] = s.out->caption();
  return m;
}

TEST_F(LangDb, TheProgramTranslatesWithItsOwnDatabase) {
  TLangEmb lang;
  EXPECT_TRUE(lang.Connected());
  EXPECT_TRUE(lang.OpenedFromExecutable());
  EXPECT_TRUE(boxes_.texts().isEmpty());
  EXPECT_EQ(lang.CurrentLang(), 2);
  struct Case {
    int language;
    const char* name;
    QString expected;
  } cases[] = {
      {2, "MsgNoDevice", "No device"},
      {3, "MsgNoDevice", "Kein Gerät"},
      {1, "MsgNoDevice", "Žádné zařízení"},
      {2, "MsgDBFlightDateTime", "Date of flight"},
      {3, "MsgDBFlightDateTime", "Flugdatum"},
      {3, "MsgSampleNoGerman", "MsgSampleNoGerman"},  // no German text
      {2, "MsgNotInTheDatabase", "MsgNotInTheDatabase"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(lang.SetCurrentLang(c.language));
    EXPECT_EQ(lang.LangMisc(QStringLiteral("výchozí"), c.name), c.expected);
  }
  EXPECT_FALSE(lang.SetCurrentLang(4));
  // Keys match without regard to case: the harvest writes ".Items[", the
  // translation asks for ".items[".
  lang.SetCurrentLang(2);
  EXPECT_EQ(lang.FindKey("formsample.scomboboxeditmodeltype.ITEMS[0]"), "Glider");
  EXPECT_EQ(lang.FindKey(QString(150, 'k')), "");  // longer than any key
}

TEST_F(LangDb, ACopyWithoutADatabaseFallsBackToLangDatBesideIt) {
  TLangEmb lang(bare_copy(true));
  EXPECT_TRUE(lang.Connected());
  EXPECT_FALSE(lang.OpenedFromExecutable());
  EXPECT_TRUE(boxes_.texts().isEmpty());
  lang.SetCurrentLang(3);
  EXPECT_EQ(lang.LangMisc("", "MsgNoDevice"), "Kein Gerät");
}

TEST_F(LangDb, WithoutEitherTheDesignedTextsAndMessageNamesStay) {
  const QString copy = bare_copy(false);
  TLangEmb lang(copy);
  EXPECT_FALSE(lang.Connected());
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::Error);
  EXPECT_EQ(boxes_.boxes[0].text,
            "Database file " + quoted_path(QFileInfo(copy).absoluteDir().filePath("Lang.dat")) +
                " does not exists!");
  test::SampleForm s;
  const auto designed = shown(s);
  lang.FillProps({s.form.get()});
  lang.FormShowLangUpdate(s.form.get());
  EXPECT_EQ(shown(s), designed);
  EXPECT_EQ(lang.LangMisc(QStringLiteral("Žádné zařízení"), "MsgNoDevice"), "MsgNoDevice");

  // A "Lang.dat" that is no database: the same box; one that cannot be
  // opened (no language table in it): the opening error.
  QFile junk(QFileInfo(copy).absoluteDir().filePath("Lang.dat"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(5000, 'x'));
  junk.close();
  lang.OpenLangDatabase(false);
  EXPECT_FALSE(lang.Connected());
  EXPECT_TRUE(boxes_.boxes.back().text.endsWith(" does not exists!"));
  QFile::remove(junk.fileName());
  {
    kvt::TKVTDatabase empty(nullptr);
    empty.SetDatabaseName("EmptyLang");
    empty.SetDatabaseFileNameUnicode(junk.fileName().toStdU16String());
    empty.CreateDatabase();
  }
  lang.OpenLangDatabase(false);
  EXPECT_FALSE(lang.Connected());
  EXPECT_EQ(boxes_.boxes.back().text, "Error opening database file " + quoted_path(junk.fileName()));
}

TEST_F(LangDb, QuotedPathsDoubleInnerQuotes) {
  EXPECT_EQ(quoted_path("/a/b"), "'/a/b'");
  EXPECT_EQ(quoted_path("/pilot's/Lang.dat"), "'/pilot''s/Lang.dat'");
}

TEST_F(LangDb, TheSampleWindowTranslatesToEachLanguageAndBack) {
  TLangEmb lang;
  test::SampleForm s;
  s.out->set_caption("42");
  ASSERT_TRUE(test::show_and_wait(s.form.get()));
  const int selected = s.skin->currentIndex();
  std::map<int, std::map<QString, QString>> first;
  for (int language : {1, 2, 3, 1, 2, 3, 2}) {
    SCOPED_TRACE(language);
    lang.SetCurrentLang(language);
    lang.FormShowLangUpdate(s.form.get());
    const auto now = shown(s);
    if (first.count(language) == 0)
      first[language] = now;
    else
      EXPECT_EQ(now, first[language]);  // back to the same texts
    EXPECT_EQ(s.skin->currentIndex(), selected);
    EXPECT_EQ(s.combo->count(), 3);  // a key for entry 9 added nothing
    EXPECT_EQ(s.out->caption(), "42");
    EXPECT_EQ(s.memo->lines().size(), 2);
  }
  EXPECT_EQ(first[1]["label"], QString::fromUtf8("Název modelu"));
  EXPECT_EQ(first[2]["label"], "Model name");
  EXPECT_EQ(first[3]["label"], "Modellname");
  EXPECT_EQ(first[2]["Caption"], "Sample window");
  EXPECT_EQ(first[2]["button"], "Save");  // its EditLabel.Caption key is ignored: no such label
  EXPECT_EQ(first[3]["edit label"], "Pilotname");
  EXPECT_EQ(first[2]["skin"], "Glider|Motor plane|Electric");
  EXPECT_EQ(first[3]["grid"], "Datum|Flugzeit");
  // The second memo line has no key: it keeps its text.
  EXPECT_EQ(first[2]["memo"], QString::fromUtf8("First line|Druhý řádek"));

  const char* names[] = {"cs", "en", "de"};
  for (int language : {1, 2, 3}) {
    SCOPED_TRACE(language);
    lang.SetCurrentLang(language);
    lang.FormShowLangUpdate(s.form.get());
    QApplication::processEvents();
    const QImage picture = test::grab_drawn_window(s.form.get());
    ASSERT_FALSE(picture.isNull());
    test::save_screenshot(picture, QStringLiteral("lang_sample_") + names[language - 1]);
    const qreal ratio = picture.devicePixelRatio();
    EXPECT_EQ(picture.size() / ratio, s.form->size());
    for (QWidget* w : std::initializer_list<QWidget*>{s.label, s.button, s.labeled->edit_label(),
                                                       s.out}) {
      const QRect r(w->mapTo(s.form.get(), QPoint(0, 0)) * ratio, w->size() * ratio);
      EXPECT_TRUE(s.form->rect().contains(QRect(w->mapTo(s.form.get(), QPoint(0, 0)), w->size())));
      EXPECT_TRUE(test::has_ink(picture, r)) << w->objectName().toStdString();
    }
  }
}

// The rows of a language database file: key -> Czech text.
std::map<QString, QString> czech_rows(const QString& path) {
  kvt::TKVTDatabase db(nullptr);
  db.SetDatabaseName("Check");
  db.SetDatabaseFileNameUnicode(path.toStdU16String());
  db.Open();
  kvt::TKVTTable t;
  t.SetDatabaseName("Check");
  t.SetTableName(lang::kTableName);
  t.Open();
  std::map<QString, QString> rows;
  for (t.First(); !t.Eof(); t.Next())
    rows[from_ansi(t.FieldByName(lang::kKeyField).AsString())] =
        from_ansi(t.FieldByName(u"LangCZ").AsString());
  return rows;
}

TEST_F(LangDb, TheHarvestWritesTheWindowsKeysAndTheMessageConstants) {
  const QString copy = bare_copy(false);
  QFile pas(QFileInfo(copy).absoluteDir().filePath("ConstStrings.pas"));
  ASSERT_TRUE(pas.open(QIODevice::WriteOnly | QIODevice::Text));
  pas.write(QString::fromUtf8("unit ConstStrings;\ninterface\nconst\n"
                              "  MsgNoDevice='Žádné zařízení';\n"
                              "  MsgHodin='hod.';\n").toUtf8());
  pas.close();
  TLangEmb lang(copy);
  boxes_.boxes.clear();
  test::SampleForm s;
  s.out->set_caption("42");
  lang.SetCurrentLang(1);
  lang.FillLangDB({s.form.get()});
  EXPECT_TRUE(lang.Connected());
  // Harvested twice: nothing is added for a key with a text.
  lang.HarvestForm(s.form.get());
  const std::map<QString, QString> expected = {
      {"FormSample.Caption", QString::fromUtf8("Ukázkové okno")},
      {"FormSample.sLabelModel.Caption", QString::fromUtf8("Název modelu")},
      {"FormSample.sButtonSave.Caption", QString::fromUtf8("Uložit")},
      {"FormSample.sLabeledEditPilot.Text", ""},
      {"FormSample.sMemoInfo.Lines[0]", QString::fromUtf8("První řádek")},
      {"FormSample.sMemoInfo.Lines[1]", QString::fromUtf8("Druhý řádek")},
      {"FormSample.ComboBoxType.Text", "Letadlo"},
      {"FormSample.ComboBoxType.Items[0]", "Letadlo"},
      {"FormSample.ComboBoxType.Items[1]", QString::fromUtf8("Vrtulník")},
      {"FormSample.ComboBoxType.Items[2]", "Auto"},
      {"FormSample.sComboBoxEditModelType.Text", QString::fromUtf8("Motorový")},
      {"FormSample.sComboBoxEditModelType.Items[0]", QString::fromUtf8("Kluzák")},
      {"FormSample.sComboBoxEditModelType.Items[1]", QString::fromUtf8("Motorový")},
      {"FormSample.sComboBoxEditModelType.Items[2]", "Elektro"},
      {"FormSample.sListBoxColors.Items[0]", QString::fromUtf8("Červená")},
      {"FormSample.sListBoxColors.Items[1]", QString::fromUtf8("Zelená")},
      {"FormSample.sDBGridFlights.Items[0]", "Datum"},
      {"FormSample.sDBGridFlights.Items[1]", QString::fromUtf8("Čas letu")},
      {"Misc.MsgNoDevice", QString::fromUtf8("Žádné zařízení")},
      {"Misc.MsgHodin", "hod."},
  };
  lang.CreateNewEmptyDatabaseIfnotExists();  // opens the existing file
  lang.OpenLangDatabase(true);               // the copy carries none: closed
  EXPECT_EQ(czech_rows(lang.LangFilePath()), expected);
}

TEST_F(LangDb, MessageConstantsAreReadAsTheSourceWritesThem) {
  const auto parsed = parse_message_constants({
      "const",
      "  MsgA='Plain text';",
      "  MsgB='It''s quoted';",
      "  MsgSpaced = 'not read: the quote must follow the equals sign';",
      "  MsgC='First line'+#13#10+'second line';",
      "  MsgD='Continued '",
      "    +'over lines';",
      "  x := 'assignment, not a constant';",
      "  MsgE='cut short",
  });
  ASSERT_EQ(parsed.size(), 4u);
  const std::pair<QString, QString> expected[] = {{"MsgA", "Plain text"},
                                                  {"MsgB", "It's quoted"},
                                                  {"MsgC", "First line*|*second line"},
                                                  {"MsgD", "Continued *|*over lines"}};
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_EQ(parsed[i].name, expected[i].first);
    EXPECT_EQ(parsed[i].text, expected[i].second);
  }
}

TEST(LangSource, RowsAndTheErrorsThatNameTheirLine) {
  const auto rows = lang::parse_lang_source(
      "# comment\n"
      "\n"
      "Form1.Caption\tOkno\tWindow\tFenster\r\n"
      "Misc.MsgA\tJen česky\t\t\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].line, 3u);
  EXPECT_EQ(rows[0].german, "Fenster");  // the CR of a CRLF line is dropped
  EXPECT_EQ(rows[1].czech, "Jen česky");
  EXPECT_EQ(rows[1].english, "");
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"A\tB\tC\n", "line 1: expected 4 tab-separated fields, found 3"},
      {"A\tB\tC\tD\tE", "line 1: expected 4 tab-separated fields, found 5"},
      {"#\n\tB\tC\tD\n", "line 2: empty key"},
      {"Key.A\t\t\t\nKEY.a\t\t\t\n", "line 2: key 'KEY.a' given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      lang::parse_lang_source(c.text);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// The delivered texts: every key of the program has its Czech, English and
// German text (the sample window's keys and one sample message are the
// tests' own); questions end in a question mark, German addresses the
// user as "Sie" and each language names one thing one way.
TEST(LangSource, EveryProgramTextExistsInAllThreeLanguages) {
  QFile file(QStringLiteral(KVT_LANG_SOURCE_PATH));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const auto rows = lang::parse_lang_source(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  const QStringList question_starts = {"Do you", "Are you", "Chcete", "Opravdu", QString::fromUtf8("Möchten Sie")};
  const QRegularExpression familiar_german(QString::fromUtf8("\\b(du|dich|dir|dein\\w*|willst|möchtest)\\b"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::UseUnicodePropertiesOption);
  const QRegularExpression british_english(QStringLiteral("(synchronis|initialis|organis|recognis|colour|behaviour|favour|centre|cancell|dialogue|licence)"),
                                          QRegularExpression::CaseInsensitiveOption);
  // "ZuMEK" as the subject of a sentence without its article.
  const QRegularExpression bare_zumek(QString::fromUtf8("^ZuMEK [a-zäöüß]"));
  int program_rows = 0;
  for (const auto& row : rows) {
    const QString key = QString::fromStdString(row.key);
    if (key.startsWith("FormSample.") || key == "Misc.MsgSampleNoGerman") continue;
    ++program_rows;
    SCOPED_TRACE(row.key);
    EXPECT_FALSE(row.czech.empty());
    EXPECT_FALSE(row.english.empty());
    EXPECT_FALSE(row.german.empty());
    for (const std::string* text : {&row.czech, &row.english, &row.german}) {
      const QString t = QString::fromStdString(*text);
      for (const QString& start : question_starts) {
        if (t.startsWith(start)) {
          EXPECT_TRUE(t.endsWith(QLatin1Char('?'))) << *text;
        }
      }
    }
    EXPECT_FALSE(QString::fromStdString(row.german).contains(familiar_german)) << row.german;
    // One word for each thing: "der ZuMEK" in German, "aktualizace" for the
    // upgrade in Czech, American spelling in English.
    EXPECT_FALSE(QString::fromStdString(row.german).contains(bare_zumek)) << row.german;
    EXPECT_FALSE(QString::fromStdString(row.czech).contains("upgrad", Qt::CaseInsensitive)) << row.czech;
    EXPECT_FALSE(QString::fromStdString(row.english).contains(british_english)) << row.english;
  }
  EXPECT_GT(program_rows, 200);
  // The flight grid names each flight mode by one word in its time and its
  // threshold column.
  std::map<std::string, const lang::SourceRow*> by_key;
  for (const auto& row : rows) by_key[row.key] = &row;
  auto mode_word = [](const std::string& text) { return QString::fromStdString(text).split(' ').last(); };
  for (const char* mode : {"NoMove", "Normal", "3D"}) {
    const auto* time = by_key.at(std::string("Misc.MsgDBTime") + mode);
    const auto* threshold = by_key.at(std::string("Misc.MsgDBAccelTres") + mode);
    EXPECT_EQ(mode_word(time->czech), mode_word(threshold->czech)) << mode;
    EXPECT_EQ(mode_word(time->english), mode_word(threshold->english)) << mode;
    EXPECT_EQ(mode_word(time->german), mode_word(threshold->german)) << mode;
  }
}

TEST_F(LangDb, ComposedExecutableCarriesTheDatabaseAndReplacesAnOldOne) {
  const QString copy = bare_copy(true);
  // The copy is given this program's database first: the compose step cuts
  // it off before appending "Lang.dat".
  {
    kvt::TKVTDatabase db(nullptr);
    db.SetDatabaseName("Built");
    db.SetDatabaseFileNameUnicode(QStringLiteral(KVT_LANG_DAT_PATH).toStdU16String());
    db.MakeExeDatabase(file_name_bytes(copy), file_name_bytes(copy));
  }
  auto lang_ptr = std::make_unique<TLangEmb>(copy);
  TLangEmb& lang = *lang_ptr;
  ASSERT_TRUE(lang.OpenedFromExecutable());
  lang.OpenLangDatabase(false);
  lang.SetCurrentLang(1);
  ASSERT_TRUE(lang.EditTranslation("Misc.MsgNoDevice", QStringLiteral("Nic nepřipojeno")));
  EXPECT_FALSE(lang.EditTranslation("Misc.MsgNoSuchKey", "x"));
  boxes_.boxes.clear();
  const QString composed = lang.ComposeExeDbFile();
  ASSERT_EQ(composed, QFileInfo(copy).absoluteDir().filePath("zumek.DB.exe"));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::Information);
  EXPECT_TRUE(boxes_.boxes[0].text.startsWith("Executable database file created successfully.\n"
                                              "Database FileName = '"));
  EXPECT_TRUE(lang.Connected());
  EXPECT_FALSE(lang.OpenedFromExecutable());
  EXPECT_EQ(QFileInfo(composed).size(), QFileInfo(copy).size() - QFileInfo(KVT_LANG_DAT_PATH).size() +
                                            QFileInfo(lang.LangFilePath()).size());
  EXPECT_EQ(QFileInfo(composed).permissions(), QFileInfo(copy).permissions());
  lang_ptr.reset();  // one instance per process
  TLangEmb composed_lang(composed);
  EXPECT_TRUE(composed_lang.OpenedFromExecutable());
  composed_lang.SetCurrentLang(1);
  EXPECT_EQ(composed_lang.LangMisc("", "MsgNoDevice"), QString::fromUtf8("Nic nepřipojeno"));
}

}  // namespace
}  // namespace lang_db_test
}  // namespace app

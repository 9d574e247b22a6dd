#pragma once
// What the main window asks of the program's services, as two small
// interfaces: the language service (current language, translating a window,
// message texts) and the flight database with its synchronisation, and the
// view of the language database that the program hands in. The start-up
// hands in the services it created; until a service exists the
// window uses the stand-ins below (English message texts, no translation of
// controls; no flight data).
// Thread safety: the GUI thread only.
#include <QString>
#include <array>
#include <stdexcept>

namespace app {

class Form;
class Memo;

class MainWindowLanguage {
 public:
  virtual ~MainWindowLanguage() = default;
  // 1 Czech, 2 English, 3 German.
  virtual void SetCurrentLang(int lang) = 0;
  virtual int CurrentLang() const = 0;
  // Writes every keyed text of the window's controls in the current language.
  virtual void FormShowLangUpdate(Form& form) = 0;
  // The text of a message in the current language; its name when it has none.
  virtual QString LangMisc(const QString& name) const = 0;
};

// The main window's view of a language database: the program's TLangEmb,
// which this library does not link (the program and the tests name it).
// Borrows the database, which must outlive the view.
template <class LanguageDatabase>
class LanguageDatabaseView final : public MainWindowLanguage {
 public:
  explicit LanguageDatabaseView(LanguageDatabase& lang) : lang_(lang) {}
  void SetCurrentLang(int lang) override { lang_.SetCurrentLang(lang); }
  int CurrentLang() const override { return lang_.CurrentLang(); }
  void FormShowLangUpdate(Form& form) override { lang_.FormShowLangUpdate(&form); }
  QString LangMisc(const QString& name) const override { return lang_.LangMisc(QString(), name); }

 private:
  LanguageDatabase& lang_;
};

// The stand-in until the language database is in: English message texts for
// the messages the main window shows, the names of all others; translating
// a window changes nothing.
class EnglishMessages final : public MainWindowLanguage {
 public:
  void SetCurrentLang(int lang) override { lang_ = lang; }
  int CurrentLang() const override { return lang_; }
  void FormShowLangUpdate(Form&) override {}
  QString LangMisc(const QString& name) const override;

 private:
  int lang_ = 2;
};

// Raised by MainWindowFlightData::Init when another copy of the program
// holds the flight database file open; the file is left as it is.
class FlightDatabaseInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The flight database and the synchronisation, by the names of their units.
class MainWindowFlightData {
 public:
  virtual ~MainWindowFlightData() = default;
  // Installs the synchronisation's reply callbacks and opens (or creates)
  // the flight database; `log` receives the synchronisation log (may be null).
  // FlightDatabaseInUse when another copy of the program holds the file.
  virtual void Init(Memo* log) = 0;
  virtual int FlightsStored() const = 0;
  virtual void SetFlightsStored(int value) = 0;
  // The logger's flight count from its FRAM buffer; false when no counter
  // record is valid.
  virtual bool DecodeLastFlightPositon() = 0;
  virtual int LastFlightPosFRAM() const = 0;
  virtual void SetLastFlightPosDB(int value) = 0;
  virtual bool CheckIdZuMEKidExistsInDatabase(double created) = 0;
  virtual bool CheckIfZuMEKModelParamsChanged() = 0;
  virtual int GetStoredFlightsCount() = 0;
  virtual void InsertNewZuMEKModel() = 0;
  // Returns when every new flight is read or a step timed out.
  virtual void DoSynchronization() = 0;
  // Cancels a flight or model row that is being inserted (after an error).
  virtual void CancelPendingInsert() = 0;
  // Record counts of the models, batteries and flights tables.
  virtual std::array<int, 3> RecordCounts() = 0;
  // True when it repaired something.
  virtual bool CleanFlightDB() = 0;
  // The battery tag of the logger object's decoded record: whether its row
  // exists, whether the stored row differs, and storing it (insert or
  // update). Without battery data nothing is stored and nothing is found.
  virtual bool FindBatIDifExistsInDatabase() { return false; }
  virtual bool CheckIfNuVEKParamsChanged() { return false; }
  virtual void InsertNewZuMEKBattery() {}
};

}  // namespace app

#pragma once
// TFormDatabase: the database window. Four pages: models, batteries and
// flights, each a grid in three levels of detail (Basic, Normal, Expert)
// with its details and exports, the flights page with its search (model,
// time and battery conditions), total time, flights per model name in a
// grid and a bar chart; and the service page with a model's service
// records, their editors, commands and sums. The main window shows it
// modally from its open-database button.
//
// It reads the flight database through its queries (KVTQuery1..7, bound by
// database name) and edits the service database through the service
// database's table component; exports go through grid_export.h. Search
// texts paste a model name with its apostrophes doubled, and "Only model"
// with no model chosen runs no search. A stored column width of 0 means
// "not stored": the column keeps its automatic width.
//
// Files: UnitDatabaseForm.cpp (frame, pages, models and batteries, view
// modes, exports), UnitDatabaseForm_flights.cpp (search, totals, chart,
// battery colours and hint, service page).
// Ownership: owns its controls (Qt children) and its queries and data
// sources; borrows the services and the main window, which outlive it.
// Thread safety: the GUI thread only.
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/widgets.h"

class QDateEdit;
class QDateTimeEdit;

namespace kvt {
class TKVTQuery;
}
namespace kvt::dbf {
class DataSet;
class DataSource;
class Field;
}  // namespace kvt::dbf

namespace app {

class BarChart;
class MainWindowLanguage;
class StatusBar;
class TForm1;
class TZuMEKflightDb;
class TZuMEKserviceDb;

struct DatabaseWindowDeps {
  TZuMEKflightDb& flight_db;
  TZuMEKserviceDb& service_db;
  MainWindowLanguage& lang;
  TForm1& main;  // labels, date and time texts, the view modes
  // The name of the battery whose ID lies within one second of the value.
  std::function<std::u16string(double)> battery_name;
};

class TFormDatabase : public Form {
  Q_OBJECT
 public:
  explicit TFormDatabase(const DatabaseWindowDeps& deps, QWidget* parent = nullptr);
  ~TFormDatabase() override;

  // Panel 1 of the status bar (the main window writes the record counts).
  void set_status_text(const QString& text);
  QString status_text() const;
  // Applies the main window's stored widths; 0 means "not stored".
  void DBcolWidthRead();

  // --- pages and queries ---------------------------------------------------------
  void sPageControl3Change();
  void outButtonStartModelReadOutClick();
  void outButtonReadBattsClick();
  void sButton2Click();
  void ShowFlightsTotalTime();
  void ShowGroupedModelsChart();
  void sListBoxModelNamesServiceClick();
  // Sizes the grid's columns over `records` records; the records read.
  int AutoSizeGridColumns(DbGrid& grid, int records);

  // --- details, deletes, service commands ------------------------------------------
  void show_model_details();
  void show_battery_details();
  void sButtonDeleteModelClick();
  void sButtonDeleteBatteryClick();
  void sBitBtn1Click();
  void sBitBtn2Click();
  void sBitBtn3Click();
  void outDBGridServiceCellClick();
  void ClearServiceEditors();
  // The battery hint of the flights grid at a viewport point (mouse up).
  void outDBGridFlightsMouseUp(const QPoint& pos);

  // --- view modes -------------------------------------------------------------------
  // Grid 0 models, 1 batteries, 2 flights; mode 1 Basic, 2 Normal, 3 Expert.
  void apply_view_mode(int grid, int mode);
  int selected_view_mode(int grid) const;

  QString SQLcmd;
  QString HintFlightBattery;

  std::unique_ptr<kvt::TKVTQuery> KVTQuery1, KVTQuery2, KVTQuery3, KVTQuery4, KVTQuery5,
      KVTQuery6, KVTQuery7, KVTQueryService;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_models_page(QWidget* page);
  void build_batteries_page(QWidget* page);
  void build_flights_page(QWidget* page);
  void build_service_page(QWidget* page);
  void FormCreate();
  QString msg(const char* name) const;
  // The caption of a label of the main window, else `fallback`.
  QString main_label(const char* name, const QString& fallback) const;
  // The caption of a label of this window.
  QString own_caption(const char* name) const;
  void open_query(kvt::TKVTQuery& query, const QString& sql);
  void set_titles(DbGrid& grid, const QStringList& titles);
  void set_model_titles();
  void set_battery_titles();
  void set_flight_titles();
  void attach_model_formatters();
  void attach_battery_formatters();
  void attach_flight_formatters();
  void store_view_mode(int grid);
  void refresh_service_grid();
  void show_service_sums();
  void export_grid(kvt::dbf::DataSet& data, DbGrid& grid, const char* file_msg, bool csv);
  void export_service();
  void check_integer(Edit* edit);
  QString service_table_name() const;
  void fill_flight_lists();

  TZuMEKflightDb& flight_db_;
  TZuMEKserviceDb& service_db_;
  MainWindowLanguage& lang_;
  TForm1& main_;
  std::function<std::u16string(double)> battery_name_;

  std::unique_ptr<kvt::dbf::DataSource> DataSource1, DataSource3, DataSource5, DataSource7,
      DataSourceService;

  // Controls the code uses directly (children; found by name in tests).
  PageControl* sPageControl3_ = nullptr;
  TabSheet* sTabSheetModely_ = nullptr;
  TabSheet* sTabSheetBatteries_ = nullptr;
  TabSheet* sTabSeetFlights_ = nullptr;
  TabSheet* sTabSheetService_ = nullptr;
  StatusBar* sStatusBar1_ = nullptr;
  DbGrid* outDBGridModel_ = nullptr;
  DbGrid* outDBGridBatteries_ = nullptr;
  DbGrid* outDBGridFlights_ = nullptr;
  DbGrid* outDBGridGroupedModels_ = nullptr;
  DbGrid* outDBGridService_ = nullptr;
  BarChart* DBChart1_ = nullptr;
  std::array<std::array<RadioButton*, 3>, 3> view_radio_{};
  // Models page.
  Button *sButton1_ = nullptr, *sButton5_ = nullptr, *sButton6_ = nullptr,
         *sButtonDeleteModel_ = nullptr;
  Label *outsLabelFXModelName_ = nullptr, *outsLabelFXModelOlder_ = nullptr,
        *outsLabelFXModelFlightTime_ = nullptr, *outsLabelFXModelFlights_ = nullptr,
        *sLabelFXmodelInfoCost_ = nullptr, *sLabelFXmodelInfoWorkTime_ = nullptr;
  // Batteries page.
  Button *sButton4_ = nullptr, *sButton7_ = nullptr, *sButton8_ = nullptr,
         *sButtonDeleteBattery_ = nullptr;
  Label *outsLabelFXBatName_ = nullptr, *outsLabelFXBatStarts_ = nullptr,
        *outsLabelFXBatFlightTime_ = nullptr, *outsLabelFXBatOlder_ = nullptr;
  // Flights page.
  RadioButton *sRadioButtonAllModels_ = nullptr, *sRadioButtonModelCategory_ = nullptr,
              *sRadioButtonOnlyModel_ = nullptr;
  RadioButton *sRadioButtonNoTimeLimit_ = nullptr, *sRadioButtonYear_ = nullptr,
              *sRadioButtonDateRange_ = nullptr;
  ComboBox *sComboBoxModelCategory_ = nullptr, *sComboBox3_ = nullptr,
           *outsComboBoxModelName_ = nullptr, *outsComboBoxYear_ = nullptr,
           *sComboBox6_ = nullptr, *outsComboBoxBatName_ = nullptr;
  QDateTimeEdit *outsDateEdit1_ = nullptr, *outsDateEdit2_ = nullptr;
  GroupBox* sGroupBox1_ = nullptr;
  Button *sButton2_ = nullptr, *sButton9_ = nullptr, *sButton10_ = nullptr, *sButton11_ = nullptr;
  Label *outsLabelFXflightsCount_ = nullptr, *outsLabelFXFlightsTotalTime_ = nullptr;
  Edit* outsEdit4_ = nullptr;
  // Service page.
  ListBox *sListBoxModelNamesService_ = nullptr, *sListBoxModelIDHEXservice_ = nullptr;
  Panel *sPanel8_ = nullptr, *sPanel11_ = nullptr;
  QDateEdit* outsDateEditServiceDate_ = nullptr;
  Edit *outsEditSubject_ = nullptr, *outsEditCosts_ = nullptr, *outsEditTimeSpent_ = nullptr;
  ComboBox* sComboBoxType_ = nullptr;
  Memo* outsMemoComment_ = nullptr;
  Button *sBitBtn1_ = nullptr, *sBitBtn2_ = nullptr, *sBitBtn3_ = nullptr, *sButton3_ = nullptr;
  Label *outsLabelFXserviceNazevModelu_ = nullptr, *sLabelFXTotalCosts_ = nullptr,
        *outsLabelFXtotalWorkTime_ = nullptr;
};

}  // namespace app

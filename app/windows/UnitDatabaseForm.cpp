/*
 * Shows the flight database's models, batteries and flights, and the service records, in a
 * four-tab window. Seven queries run on the flight database, and one data source reads the service
 * actions table. KVTQuery2 and KVTQuery4 have no grid here and only compute totals for the detail
 * labels. Each show and each tab change reloads the current page: the query is reopened, display
 * formatters are attached, column titles are set from language texts and main-window labels, and
 * the view-mode radios hide columns and are stored back in the main window. Clicking a row fills
 * the detail labels, and the delete and export buttons act on the current record or the whole
 * grid.
 */
#include "app/windows/UnitDatabaseForm.h"

#include <QDateEdit>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "app/db/ZuMEKflightDatabase.h"
#include "app/db/ZuMEKserviceDatabase.h"
#include "app/db/grid_export.h"
#include "app/db/model_id.h"
#include "app/gui/bar_chart.h"
#include "app/gui/dialogs.h"
#include "app/gui/exception_boundary.h"
#include "app/gui/focus_exit.h"
#include "app/gui/hourglass.h"
#include "app/gui/number_text.h"
#include "app/gui/status_bar.h"
#include "app/gui/text_convert.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/database_form_internal.h"
#include "app/windows/main_window_services.h"
#include "engine/components/framework/data_link.h"
#include "engine/components/framework/dataset.h"
#include "engine/query/KVTQuery.h"
#include "platform/core/date_time.h"

namespace app {

using detail::add_button;
using detail::add_export_buttons;
using detail::add_values;
using detail::attach;
using detail::qs;

namespace {

// Visible columns of the three grids by view mode (Basic, Normal, Expert).
const std::vector<int> kModelColumns[3] = {
    {0, 1, 2}, {0, 1, 2, 5, 6}, {0, 1, 2, 4, 5, 6, 7, 8, 9, 10}};
// Indexes are column positions in the battery query. Going by set_battery_titles, Basic shows only
// Name, BATtype, Capacity and CellsSeries.
const std::vector<int> kBatteryColumns[3] = {
    {2, 5, 6, 7},
    {0, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 18},
    {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18}};
// set_flight_titles gives the flight grid 38 titles, so index 37 is its last column. Expert shows
// 33 of them, and Normal shows 18.
const std::vector<int> kFlightColumns[3] = {
    {0, 1, 2},
    {0, 1, 2, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 22, 23, 24, 25},
    {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27,
     30, 31, 32, 33, 34, 35, 36, 37}};
// The view modes apply only to grids with more columns than these.
constexpr int kMinColumns[3] = {5, 2, 5};

// The current local time, encoded like the stored UsedSince values that DateTimeDiff compares it
// with; 0.0 when the encoding gives nothing.
double now_value() { return plat::encode_date_time(plat::local_now()).value_or(0.0); }

}  // namespace

// Queries and sources are created before the pages, because each page builder binds its grid with
// set_data_source(*DataSourceN) and would otherwise dereference an empty pointer.
TFormDatabase::TFormDatabase(const DatabaseWindowDeps& deps, QWidget* parent)
    : Form(QStringLiteral("FormDatabase"), parent),
      flight_db_(deps.flight_db),
      service_db_(deps.service_db),
      lang_(deps.lang),
      main_(deps.main),
      battery_name_(deps.battery_name) {
  set_caption(QString::fromUtf8("Databáze"));
  // Each query only receives its name and its database here. None is opened, so the grids stay
  // empty until a page is shown.
  const auto make_query = [](std::unique_ptr<kvt::TKVTQuery>& q, const char* name, const char* db) {
    q = std::make_unique<kvt::TKVTQuery>();
    q->SetName(name);
    q->SetDatabaseName(db);
  };
  make_query(KVTQuery1, "KVTQuery1", kFlightDbName);
  make_query(KVTQuery2, "KVTQuery2", kFlightDbName);
  make_query(KVTQuery3, "KVTQuery3", kFlightDbName);
  make_query(KVTQuery4, "KVTQuery4", kFlightDbName);
  make_query(KVTQuery5, "KVTQuery5", kFlightDbName);
  make_query(KVTQuery6, "KVTQuery6", kFlightDbName);
  make_query(KVTQuery7, "KVTQuery7", kFlightDbName);
  make_query(KVTQueryService, "KVTQueryService", kServiceDbName);
  const auto make_source = [](std::unique_ptr<kvt::dbf::DataSource>& s, kvt::dbf::DataSet* data) {
    s = std::make_unique<kvt::dbf::DataSource>();
    s->SetDataSet(data);
  };
  make_source(DataSource1, KVTQuery1.get());
  make_source(DataSource3, KVTQuery3.get());
  make_source(DataSource5, KVTQuery5.get());
  make_source(DataSource7, KVTQuery7.get());
  // The service grid's source reads the service database's actions table itself, not a query of
  // this window.
  make_source(DataSourceService, service_db_.KVTTableActions.get());

  auto* layout = new QVBoxLayout(this);
  sPageControl3_ = new PageControl(QStringLiteral("sPageControl3"), this);
  layout->addWidget(sPageControl3_, 1);
  sTabSheetModely_ = new TabSheet(QStringLiteral("sTabSheetModely"), QString::fromUtf8("Modely"));
  sTabSheetBatteries_ = new TabSheet(QStringLiteral("sTabSheetBatteries"), QString::fromUtf8("Baterie"));
  sTabSeetFlights_ = new TabSheet(QStringLiteral("sTabSeetFlights"), QString::fromUtf8("Lety"));
  sTabSheetService_ = new TabSheet(QStringLiteral("sTabSheetService"), QString::fromUtf8("Servis"));
  for (TabSheet* s : {sTabSheetModely_, sTabSheetBatteries_, sTabSeetFlights_, sTabSheetService_})
    sPageControl3_->add_sheet(s);
  build_models_page(sTabSheetModely_);
  build_batteries_page(sTabSheetBatteries_);
  build_flights_page(sTabSeetFlights_);
  build_service_page(sTabSheetService_);
  sStatusBar1_ = new StatusBar(QStringLiteral("sStatusBar1"), this);
  layout->addWidget(sStatusBar1_);
  resize(1100, 700);
  // Connected only after the sheets were added, so a tab change caused by adding them runs no
  // query before FormCreate.
  connect_guarded(sPageControl3_, &QTabWidget::currentChanged, this, [this](int) { sPageControl3Change(); });
  // FormCreate touches buttons and view radios from all the pages, so every page must be built
  // first.
  FormCreate();
}

TFormDatabase::~TFormDatabase() {
  // The grids' models leave their sources before the sources and queries go.
  for (DbGrid* g : {outDBGridModel_, outDBGridBatteries_, outDBGridFlights_, outDBGridGroupedModels_,
                    outDBGridService_})
    g->setModel(nullptr);
  // Each grid's model is deleted by hand once it is detached. The queries go with their members
  // after this body, last in the chain of grid, source and query.
  for (DbGrid* g : {outDBGridModel_, outDBGridBatteries_, outDBGridFlights_, outDBGridGroupedModels_,
                    outDBGridService_})
    delete g->dataset_model();
  DataSourceService.reset();
  DataSource1.reset();
  DataSource3.reset();
  DataSource5.reset();
  DataSource7.reset();
}

QString TFormDatabase::msg(const char* name) const { return lang_.LangMisc(QString::fromLatin1(name)); }

// Gives an empty text when this window has no label of that name.
QString TFormDatabase::own_caption(const char* name) const {
  if (const auto* label = findChild<Label*>(QString::fromLatin1(name))) return label->caption();
  return {};
}

// Looks the label up among the main window's children, so a column can carry the caption the user
// sees there. When no such label exists, the field name passed as fallback (for example
// "UsedSince") is used.
QString TFormDatabase::main_label(const char* name, const QString& fallback) const {
  if (const auto* label = main_.findChild<Label*>(QString::fromLatin1(name))) return label->caption();
  return fallback;
}

// The text lives in panel 1 of the status bar.
void TFormDatabase::set_status_text(const QString& text) { sStatusBar1_->set_panel_text(1, text); }
QString TFormDatabase::status_text() const { return sStatusBar1_->panel_text(1); }

// --- building -------------------------------------------------------------------

void TFormDatabase::build_models_page(QWidget* page) {
  auto* layout = new QHBoxLayout(page);
  auto* left = new QVBoxLayout;
  layout->addLayout(left, 3);
  outDBGridModel_ = new DbGrid(QStringLiteral("outDBGridModel"), {}, page);
  outDBGridModel_->set_data_source(*DataSource1);
  left->addWidget(outDBGridModel_, 1);
  auto* right = new QVBoxLayout;
  layout->addLayout(right, 1);
  auto* details = new QGridLayout;
  right->addLayout(details);
  add_values(details,
             {{"sLabelFXdbModelName", "Model:", "outsLabelFXModelName", &outsLabelFXModelName_},
              {"sLabelFXdbModelAge", "Stáří:", "outsLabelFXModelOlder", &outsLabelFXModelOlder_},
              {"sLabelFXdbModelTime", "Nalétáno:", "outsLabelFXModelFlightTime", &outsLabelFXModelFlightTime_},
              {"sLabelFXdbModelFlights", "Letů:", "outsLabelFXModelFlights", &outsLabelFXModelFlights_},
              {"sLabelFXdbModelCosts", "Náklady:", "sLabelFXmodelInfoCost", &sLabelFXmodelInfoCost_},
              {"sLabelFXdbModelWork", "Práce:", "sLabelFXmodelInfoWorkTime", &sLabelFXmodelInfoWorkTime_}},
             QStringLiteral("-"), page);
  sButtonDeleteModel_ = add_button(right, "sButtonDeleteModel", "Smazat model", page);
  std::tie(sButton1_, sButton5_, sButton6_) = add_export_buttons(right, {"sButton1", "sButton5", "sButton6"}, page);
  right->addStretch(1);
  connect_guarded(outDBGridModel_, &QAbstractItemView::clicked, this, [this](const QModelIndex&) { show_model_details(); });
  connect_guarded(sButtonDeleteModel_, &QPushButton::clicked, this, [this] { sButtonDeleteModelClick(); });
  connect_guarded(sButton1_, &QPushButton::clicked, this,
                  [this] { export_grid(*KVTQuery1, *outDBGridModel_, "MsgModelyExportFileName", false); });
  connect_guarded(sButton5_, &QPushButton::clicked, this,
                  [this] { export_grid(*KVTQuery1, *outDBGridModel_, "MsgModelyExportFileNameCSV", true); });
}

void TFormDatabase::build_batteries_page(QWidget* page) {
  auto* layout = new QHBoxLayout(page);
  outDBGridBatteries_ = new DbGrid(QStringLiteral("outDBGridBatteries"), {}, page);
  outDBGridBatteries_->set_data_source(*DataSource3);
  layout->addWidget(outDBGridBatteries_, 3);
  auto* right = new QVBoxLayout;
  layout->addLayout(right, 1);
  auto* details = new QGridLayout;
  right->addLayout(details);
  add_values(details,
             {{"sLabelFXdbBatName", "Baterie:", "outsLabelFXBatName", &outsLabelFXBatName_},
              {"sLabelFXdbBatStarts", "Startů:", "outsLabelFXBatStarts", &outsLabelFXBatStarts_},
              {"sLabelFXdbBatTime", "Nalétáno:", "outsLabelFXBatFlightTime", &outsLabelFXBatFlightTime_},
              {"sLabelFXdbBatAge", "Stáří:", "outsLabelFXBatOlder", &outsLabelFXBatOlder_}},
             QStringLiteral("-"), page);
  sButtonDeleteBattery_ = add_button(right, "sButtonDeleteBattery", "Smazat baterii", page);
  std::tie(sButton4_, sButton7_, sButton8_) = add_export_buttons(right, {"sButton4", "sButton7", "sButton8"}, page);
  right->addStretch(1);
  connect_guarded(outDBGridBatteries_, &QAbstractItemView::clicked, this,
                  [this](const QModelIndex&) { show_battery_details(); });
  connect_guarded(sButtonDeleteBattery_, &QPushButton::clicked, this, [this] { sButtonDeleteBatteryClick(); });
  connect_guarded(sButton4_, &QPushButton::clicked, this,
                  [this] { export_grid(*KVTQuery3, *outDBGridBatteries_, "MsgBaterieExportFileName", false); });
  connect_guarded(sButton7_, &QPushButton::clicked, this,
                  [this] { export_grid(*KVTQuery3, *outDBGridBatteries_, "MsgBaterieExportFileNameCSV", true); });
}

// Columns keep the query's order, because the view-mode tables and the stored widths address them
// by position.
void TFormDatabase::FormCreate() {
  sPageControl3_->setCurrentWidget(sTabSheetModely_);
  for (DbGrid* g : {outDBGridModel_, outDBGridBatteries_, outDBGridFlights_, outDBGridGroupedModels_,
                    outDBGridService_})
    g->horizontalHeader()->setSectionsMovable(false);
  // The XLS buttons have no export.
  for (Button* b : {sButton6_, sButton8_, sButton11_}) b->setEnabled(false);
  // A stored 2 checks the Normal radio, a 3 the Expert one, and any other value the Basic one; a
  // stored 0 or 7 therefore shows as Basic.
  for (int g = 0; g < 3; ++g) {
    const int mode = main_.TableViewMode[static_cast<std::size_t>(g)];
    const int pick = mode == 2 ? 1 : (mode == 3 ? 2 : 0);
    view_radio_[static_cast<std::size_t>(g)][static_cast<std::size_t>(pick)]->setChecked(true);
  }
}

// Each show translates the texts first, then reloads whichever page is current.
void TFormDatabase::showEvent(QShowEvent* event) {
  Form::showEvent(event);
  guarded([this] {
    lang_.FormShowLangUpdate(*this);
    sPageControl3Change();
  })();
}

// --- view modes ------------------------------------------------------------------

int TFormDatabase::selected_view_mode(int grid) const {
  // The inverse of FormCreate's mapping: the Basic radio gives 1 and Normal gives 2. Expert, or no
  // radio checked, gives 3.
  const auto& radios = view_radio_[static_cast<std::size_t>(grid)];
  if (radios[0]->isChecked()) return 1;
  if (radios[1]->isChecked()) return 2;
  return 3;
}

// `grid` is 0 for models, 1 for batteries and 2 for flights, the same slots as TableViewMode. For
// example, the 11-column model grid in mode 2 shows columns 0, 1, 2, 5 and 6 and hides the other
// six.
void TFormDatabase::apply_view_mode(int grid, int mode) {
  DbGrid* grids[3] = {outDBGridModel_, outDBGridBatteries_, outDBGridFlights_};
  const std::vector<int>* tables[3] = {kModelColumns, kBatteryColumns, kFlightColumns};
  DbGrid& g = *grids[grid];
  // A grid at or below its minimum column count keeps its column visibility as it is; for example,
  // a battery grid with 2 columns is left untouched.
  if (g.column_count() <= kMinColumns[grid]) return;
  // Modes outside 1..3 are clamped, so 0 acts as Basic and 4 as Expert.
  const std::vector<int>& shown = tables[grid][std::clamp(mode, 1, 3) - 1];
  for (int c = 0; c < g.column_count(); ++c)
    g.set_column_visible(c, std::find(shown.begin(), shown.end(), c) != shown.end());
}

void TFormDatabase::store_view_mode(int grid) {
  // Stored in the main window, so the next FormCreate checks the same radio again.
  main_.TableViewMode[static_cast<std::size_t>(grid)] = selected_view_mode(grid);
}

// --- column widths ----------------------------------------------------------------

void TFormDatabase::DBcolWidthRead() {
  // Widths come from TableCustColWidth[grid][column] for at most 51 columns per grid. The grids
  // are indexed 0 to 4 in this order.
  DbGrid* grids[5] = {outDBGridModel_, outDBGridBatteries_, outDBGridFlights_, outDBGridGroupedModels_,
                      outDBGridService_};
  for (std::size_t g = 0; g < 5; ++g)
    for (int c = 0; c < std::min(grids[g]->column_count(), 51); ++c) {
      const int w = main_.TableCustColWidth[g][static_cast<std::size_t>(c)];
      // 0: no width was stored; the column keeps its own.
      if (w > 0) grids[g]->set_column_width(c, w);
    }
}

int TFormDatabase::AutoSizeGridColumns(DbGrid& grid, int records) { return grid.auto_size_columns(records); }

// --- queries ------------------------------------------------------------------------

void TFormDatabase::open_query(kvt::TKVTQuery& query, const QString& sql) {
  // The query is closed before its SQL text changes. Clear followed by Add leaves exactly one
  // statement, ended by "\n\r", and Open runs it.
  query.Close();
  query.SQL().Clear();
  query.SQL().Add((sql + QStringLiteral("\n\r")).toStdU16String());
  query.Open();
}

void TFormDatabase::set_titles(DbGrid& grid, const QStringList& titles) {
  // Titles are matched by position. A null entry keeps the column's own title, and entries past
  // the last column are ignored; the battery list's first two entries are null, so columns 0 and 1
  // keep their field names.
  for (int c = 0; c < std::min(grid.column_count(), static_cast<int>(titles.size())); ++c)
    if (!titles[c].isNull()) grid.set_column_title(c, titles[c]);
}

void TFormDatabase::set_model_titles() {
  // The order follows the model query's SELECT list: Name, UsedSince, Type, ID, IDHEX,
  // AddedStarts, AddedTime, then the four pilot fields.
  set_titles(*outDBGridModel_,
             {msg("MsgNewModelDefaultModelName"), main_label("sLabelFXeditModelDate", QStringLiteral("UsedSince")),
              main_label("sLabelFXeditModelType", QStringLiteral("Type")), QStringLiteral("ID"),
              QStringLiteral("IDHEX"), main_label("sLabelFXaddedStarts", QStringLiteral("AddedStarts")),
              main_label("sLabelFXaddedTime", QStringLiteral("AddedTime")), msg("MsgNewModelDefaultPilotName"),
              msg("MsgNewModelDefaultPilotResidence"), msg("MsgNewModelDefaultPilotEmail"),
              msg("MsgNewModelDefaultPilotPhone")});
}

void TFormDatabase::set_battery_titles() {
  // The captions of the battery-tag settings page; the discharged maximum
  // has no label there (its edit is hidden), so it keeps its field name.
  set_titles(*outDBGridBatteries_,
             {QString(), QString(), main_label("sLabelFXnuvekEditName", QStringLiteral("Name")),
              main_label("sLabelFXnuvekEditOwner", QStringLiteral("Owner")),
              main_label("sLabelFXnuvekEditRevision", QStringLiteral("HWversion")),
              main_label("sLabelFXnuvekEditType", QStringLiteral("BATtype")),
              main_label("sLabelFXnuvekEditCapacity", QStringLiteral("Capacity")),
              main_label("sLabelFXnuvekEditSeries", QStringLiteral("CellsSeries")),
              main_label("sLabelFXnuvekEditParallel", QStringLiteral("CellsParallel")),
              main_label("sLabelFXnuvekEditCharge", QStringLiteral("ChargeCurrent")),
              main_label("sLabelFXnuvekEditDischarge", QStringLiteral("DischargeCurrent")), QStringLiteral("Flags"),
              main_label("sLabelFXnuvekEditCharged", QStringLiteral("CapCharged")),
              main_label("sLabelFXnuvekEditDischarged", QStringLiteral("CapDischarged")),
              main_label("sLabelFXnuvekEditChargedMax", QStringLiteral("CapChargedMax")),
              QStringLiteral("CapDischargedMax"),
              main_label("sLabelFXnuvekEditUsedSince", QStringLiteral("UsedSinceDateTime")), QStringLiteral("Addr"),
              main_label("sLabelFXnuvekEditStarts", QStringLiteral("Starts"))});
}

// 38 titles in all: 7 flight fields, 8 battery colours, TimeOnUSB, 11 measurements and 11 model
// fields, one for each flight grid column in order.
void TFormDatabase::set_flight_titles() {
  QStringList t = {msg("MsgDBFlightDateTime"), msg("MsgNewModelDefaultModelName"), msg("MsgDBFlightTime"),
                   QStringLiteral("ID"), QStringLiteral("ModelID"), QStringLiteral("ModelIDHEX"),
                   msg("MsgDBFlightDateTime")};
  for (const char* n : {"MsgDBnuvekRed", "MsgDBnuvekPink", "MsgDBnuvekViolet", "MsgDBnuvekBlue", "MsgDBnuvekGreen",
                        "MsgDBnuvekOrange", "MsgDBnuvekYellow", "MsgDBnuvekWhite"})
    t.push_back(msg(n));
  t.push_back(QStringLiteral("TimeOnUSB"));
  for (const char* n : {"MsgDBTimeNoMove", "MsgDBTimeNormal", "MsgDBTime3D", "MsgDBAccelTresNoMove",
                        "MsgDBAccelTresNormal", "MsgDBAccelTres3D", "MsgDBAccelXGmax", "MsgDBAccelYGmax",
                        "MsgDBAccelZGmax", "MsgFlightVoltageMin", "MsgFlightVoltageMax"})
    t.push_back(msg(n));
  t << QStringLiteral("ID") << QStringLiteral("IDHEX") << msg("MsgNewModelDefaultModelName")
    << main_label("sLabelFXeditModelType", QStringLiteral("Type"))
    << main_label("sLabelFXeditModelDate", QStringLiteral("UsedSince")) << msg("MsgNewModelDefaultPilotName")
    << msg("MsgNewModelDefaultPilotResidence") << msg("MsgNewModelDefaultPilotEmail")
    << msg("MsgNewModelDefaultPilotPhone") << main_label("sLabelFXaddedStarts", QStringLiteral("AddedStarts"))
    << main_label("sLabelFXaddedTime", QStringLiteral("AddedTime"));
  set_titles(*outDBGridFlights_, t);
}


void TFormDatabase::attach_model_formatters() {
  attach(*KVTQuery1, u"UsedSince", &TZuMEKflightDb::DoubleToDateGetText);
  // The type text comes from flight_db_, so this formatter captures this, unlike the others, which
  // are passed as bare function addresses.
  attach(*KVTQuery1, u"Type", [this](kvt::dbf::Field& f, std::u16string& t, bool d) {
    flight_db_.ModelTypeToStrGetText(f, t, d);
  });
}

// ID, UsedSinceDateTime and BATtype are the only battery fields shown through formatters; the rest
// display as stored.
void TFormDatabase::attach_battery_formatters() {
  attach(*KVTQuery3, u"ID", &TZuMEKflightDb::ModelTypeToStrGetBatID, true);
  attach(*KVTQuery3, u"UsedSinceDateTime", &TZuMEKflightDb::DoubleToDateGetText);
  attach(*KVTQuery3, u"BATtype", &TZuMEKflightDb::BatteryTypeToStrGetText);
}

void TFormDatabase::attach_flight_formatters() {
  kvt::TKVTQuery& q = *KVTQuery5;
  // The model ID, the grouped model's ID, IDHEX and all eight battery slots share the battery-ID
  // formatter.
  for (const char16_t* n : {u"ModelID", u"tModels_ID", u"IDHEX", u"BatID0", u"BatID1", u"BatID2", u"BatID3",
                            u"BatID4", u"BatID5", u"BatID6", u"BatID7"})
    attach(q, n, &TZuMEKflightDb::ModelTypeToStrGetBatID, true);
  attach(q, u"FlightDateTime", &TZuMEKflightDb::DoubleToDateTimeGetText);
  attach(q, u"UsedSince", &TZuMEKflightDb::DoubleToDateGetText);
  attach(q, u"Type", [this](kvt::dbf::Field& f, std::u16string& t, bool d) {
    flight_db_.ModelTypeToStrGetText(f, t, d);
  }, true);
  attach(q, u"VoltageMin", &TZuMEKflightDb::VoltageToText);
  for (const char16_t* n : {u"FlightTime", u"TimeNoMove", u"TimeNormal", u"Time3D"})
    attach(q, n, &TZuMEKflightDb::DoubleToTimeGetText);
  for (const char16_t* n : {u"AccelTresNoMove", u"AccelTresNormal", u"AccelTres3D", u"AccelXGmax", u"AccelYGmax",
                            u"AccelZGmax"})
    attach(q, n, &TZuMEKflightDb::IntegerToGText);
}

// --- pages ---------------------------------------------------------------------------

void TFormDatabase::sPageControl3Change() {
  // Only the page now shown is reloaded; the other pages read their data again when they are
  // chosen.
  QWidget* page = sPageControl3_->currentWidget();
  if (page == sTabSheetModely_) {
    outButtonStartModelReadOutClick();
  } else if (page == sTabSheetBatteries_) {
    outButtonReadBattsClick();
  } else if (page == sTabSeetFlights_) {
    fill_flight_lists();
  } else if (page == sTabSheetService_) {
    // Names and IDHEX values come back as parallel lists and fill the two list boxes row for row.
    std::vector<std::u16string> names, ids;
    flight_db_.GetAllModelNamesWithIDHEX(names, ids);
    QStringList n, i;
    for (const auto& s : names) n.push_back(qs(s));
    for (const auto& s : ids) i.push_back(qs(s));
    sListBoxModelNamesService_->clear();
    sListBoxModelNamesService_->addItems(n);
    sListBoxModelIDHEXservice_->clear();
    sListBoxModelIDHEXservice_->addItems(i);
    // With no model, every service control is disabled. Otherwise the first model is selected and
    // its click handler fills the rest of the page.
    const bool any = !names.empty();
    for (QWidget* w : std::initializer_list<QWidget*>{sButton3_, sBitBtn1_, sBitBtn2_, sBitBtn3_, sPanel11_,
                                                      outsMemoComment_})
      w->setEnabled(any);
    if (any) {
      sListBoxModelNamesService_->setCurrentRow(0);
      sListBoxModelNamesServiceClick();
    }
  }
}

// Reloads the model grid in a fixed order: query, formatters, layout event, titles, view mode,
// then button states, detail labels and column sizes.
void TFormDatabase::outButtonStartModelReadOutClick() {
  open_query(*KVTQuery1,
             QStringLiteral("SELECT Name, UsedSince, Type, ID, IDHEX, AddedStarts, AddedTime, PilotName, "
                            "PilotResidence, PilotEmail, PilotPhone  FROM tModels ORDER BY Name GROUP BY ID;"));
  // The formatters go first: the grid reads its texts again after them.
  attach_model_formatters();
  KVTQuery1->DataEvent(kvt::dbf::DataEvent::LayoutChange);
  set_model_titles();
  apply_view_mode(0, selected_view_mode(0));
  store_view_mode(0);
  // On an empty result the export and delete buttons are disabled and the labels read "-" and
  // zeros. Otherwise the first record becomes current and its details are shown.
  const bool any = !KVTQuery1->IsEmpty();
  for (Button* b : {sButton1_, sButton5_, sButtonDeleteModel_}) b->setEnabled(any);
  if (!any) {
    outsLabelFXModelName_->set_caption(QStringLiteral("-"));
    for (Label* l : {outsLabelFXModelFlights_, outsLabelFXModelFlightTime_, outsLabelFXModelOlder_,
                     sLabelFXmodelInfoWorkTime_, sLabelFXmodelInfoCost_})
      l->set_caption(QStringLiteral("0"));
  } else {
    KVTQuery1->First();
    show_model_details();
  }
  AutoSizeGridColumns(*outDBGridModel_, 50);
}

// Works on whichever record KVTQuery1 is positioned on, and returns without change while that
// query is closed or empty.
void TFormDatabase::show_model_details() {
  kvt::TKVTQuery& q = *KVTQuery1;
  if (!q.Active() || q.IsEmpty()) return;
  outsLabelFXModelOlder_->set_caption(main_.DateTimeDiff(q.FieldByName(u"UsedSince").AsFloat(), now_value()));
  const std::int64_t idhex = q.FieldByName(u"IDHEX").AsLargeInt();
  // IDHEX is written into the SQL as an unsigned 32-bit number, so a stored -1 becomes 4294967295.
  const QString id_text = QString::number(static_cast<std::uint32_t>(idhex));
  // Flight time with the added minutes.
  open_query(*KVTQuery2, QStringLiteral("SELECT SUM(TimeNoMove)+SUM(TimeNormal) + SUM(Time3D) as FlightTime FROM "
                                        "tFlights WHERE ModelIDHEX=") + id_text + QStringLiteral(";"));
  const kvt::dbf::Field* ft = KVTQuery2->FindField(u"FlightTime");
  // A result without a FlightTime column counts as 0.
  const long long flight = ft == nullptr ? 0 : ft->AsLargeInt();
  // Flight times summing to 3600 with an AddedTime of 30 give 3600 + 1800 = 5400 to
  // GetHHMMSSstring.
  outsLabelFXModelFlightTime_->set_caption(
      main_.GetHHMMSSstring(flight + 60LL * q.FieldByName(u"AddedTime").AsInteger()));
  // Flight count with the added starts.
  open_query(*KVTQuery2, QStringLiteral("SELECT ID FROM tFlights WHERE ModelIDHEX=") + id_text + QStringLiteral(";"));
  // An AddedStarts of 5 and 12 matching flight rows show 17.
  outsLabelFXModelFlights_->set_caption(
      QString::number(q.FieldByName(u"AddedStarts").AsInteger() + KVTQuery2->RecordCount()));
  // KVTQuery2 serves both totals and is closed once they are read.
  KVTQuery2->Close();
  outsLabelFXModelName_->set_caption(qs(q.FieldByName(u"Name").AsWideString()));
  // Service cost and work time are looked up by the text id_hex builds from the model's ID.
  const std::u16string table = id_hex(q.FieldByName(u"ID").AsFloat(), 12);
  sLabelFXmodelInfoCost_->set_caption(
      currency_to_text(static_cast<double>(service_db_.GetServiceCostTotalForTable(table))));
  sLabelFXmodelInfoWorkTime_->set_caption(QString::number(service_db_.GetServiceTimeTotalForTable(table)) +
                                          QLatin1Char(' ') + msg("MsgHodin"));
}

// Reloads the battery grid in the same order as the model page: query, formatters, layout event,
// titles, view mode, buttons, details and column sizes.
void TFormDatabase::outButtonReadBattsClick() {
  open_query(*KVTQuery3, QStringLiteral("SELECT * FROM tBatteries GROUP BY ID ORDER BY Name;"));
  attach_battery_formatters();
  KVTQuery3->DataEvent(kvt::dbf::DataEvent::LayoutChange);
  set_battery_titles();
  apply_view_mode(1, selected_view_mode(1));
  store_view_mode(1);
  const bool any = !KVTQuery3->IsEmpty();
  for (Button* b : {sButton4_, sButton7_}) b->setEnabled(any);
  if (!any) {
    outsLabelFXBatName_->set_caption(QStringLiteral("-"));
    for (Label* l : {outsLabelFXBatStarts_, outsLabelFXBatFlightTime_, outsLabelFXBatOlder_})
      l->set_caption(QStringLiteral("0"));
  } else {
    sButtonDeleteBattery_->setEnabled(true);
    KVTQuery3->First();
    show_battery_details();
  }
  AutoSizeGridColumns(*outDBGridBatteries_, 50);
}

void TFormDatabase::show_battery_details() {
  kvt::TKVTQuery& q = *KVTQuery3;
  if (!q.Active() || q.IsEmpty()) return;
  outsLabelFXBatName_->set_caption(qs(q.FieldByName(u"Name").AsWideString()));
  outsLabelFXBatStarts_->set_caption(QString::number(q.FieldByName(u"Starts").AsInteger()));
  // Flights store battery IDs in the BatID0 to BatID7 columns, and Addr picks the column: a
  // battery with Addr 3 sums the flights whose BatID3 equals its ID as text.
  open_query(*KVTQuery4,
             QStringLiteral("SELECT SUM(TimeNoMove)+SUM(TimeNormal) + SUM(Time3D) as FlightTime FROM tFlights WHERE "
                            "BatID") +
                 QString::number(q.FieldByName(u"Addr").AsInteger()) + QStringLiteral("='") +
                 float_to_text(q.FieldByName(u"ID").AsFloat()) + QStringLiteral("';"));
  const kvt::dbf::Field* ft = KVTQuery4->FindField(u"FlightTime");
  // A result without a FlightTime column shows 0.
  outsLabelFXBatFlightTime_->set_caption(main_.GetHHMMSSstring(ft == nullptr ? 0 : ft->AsLargeInt()));
  KVTQuery4->Close();
  outsLabelFXBatOlder_->set_caption(
      main_.DateTimeDiff(q.FieldByName(u"UsedSinceDateTime").AsFloat(), now_value()));
}

// --- deletes ---------------------------------------------------------------------------

void TFormDatabase::sButtonDeleteModelClick() {
  kvt::TKVTQuery& q = *KVTQuery1;
  // Nothing is deleted while the query is closed or empty.
  if (!q.Active() || q.IsEmpty()) return;
  if (!ask_yes_no(msg("MsgConfirmModelDelete") + qs(q.FieldByName(u"Name").AsWideString()) + QStringLiteral("?")))
    return;
  // The ID is read before the query closes, because the closed query no longer gives its fields.
  const double id = q.FieldByName(u"ID").AsFloat();
  {
    ScopedHourglass busy;
    // The hourglass shows only while the delete runs. The reload below reopens the query,
    // refreshes the labels and sets the button states again.
    q.Close();
    if (!flight_db_.DeleteZuMEKModel(id)) show_message(QStringLiteral("Delete error"));
  }
  outButtonStartModelReadOutClick();
}

void TFormDatabase::sButtonDeleteBatteryClick() {
  kvt::TKVTQuery& q = *KVTQuery3;
  if (!q.Active() || q.IsEmpty()) return;
  if (!ask_yes_no(msg("MsgConfirmBatDelete") + qs(q.FieldByName(u"Name").AsWideString()) + QStringLiteral("?")))
    return;
  const double id = q.FieldByName(u"ID").AsFloat();
  // Closed before the delete, then reopened by the reload that follows.
  q.Close();
  if (!flight_db_.DeleteZuMEKbattery(id)) show_message(QStringLiteral("Delete error"));
  outButtonReadBattsClick();
}

// --- exports ------------------------------------------------------------------------------

void TFormDatabase::export_grid(kvt::dbf::DataSet& data, DbGrid& grid, const char* file_msg, bool csv) {
  // Cancelling the save dialog ends the export without a message.
  FileRequest request;
  request.filter = csv ? QStringLiteral("CSV file (*.csv)") : QStringLiteral("Text file (*.txt)");
  request.default_suffix = csv ? QStringLiteral("csv") : QStringLiteral("txt");
  request.file_name = msg(file_msg);
  const std::optional<QString> file = dialogs().save_file(request);
  if (!file) return;
  std::vector<ExportColumn> columns;
  // Each column goes out with its title and its visibility, so the file follows the titles and
  // view mode the user sees.
  for (int c = 0; c < grid.column_count(); ++c)
    columns.push_back({grid.column_title(c).toStdU16String(), grid.column_visible(c)});
  const std::string path = file_name_bytes(*file);
  const bool written = csv ? ExportCSV(data, columns, path) : ExportTXT(data, columns, path);
  // A failed write shows the empty-database message.
  show_message(msg(written ? "MsgExportFileSaved" : "MsgModelDBempty"));
}

// Writes the whole service actions table as text, whatever row the service grid shows.
void TFormDatabase::export_service() {
  FileRequest request;
  request.filter = QStringLiteral("Text file (*.txt)");
  request.default_suffix = QStringLiteral("txt");
  request.file_name = msg("MsgServiceExportFileName");
  const std::optional<QString> file = dialogs().save_file(request);
  if (!file) return;
  const bool written = ExportServiceTXT(*service_db_.KVTTableActions, file_name_bytes(*file));
  show_message(msg(written ? "MsgExportFileSaved" : "MsgModelDBempty"));
}

}  // namespace app

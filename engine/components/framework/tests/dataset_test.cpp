// The dataset's states, buffer ring and events, driven through a small
// fake cursor over a list of rows (ID, NAME): one table of operations with
// the hooks, events and link events each one causes, in order, and the
// record shown afterwards; then failing hooks, fields and calculated
// fields, and data links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/framework/data_link.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/framework/dataset.h"

namespace kvt::dbf {
namespace dataset_test {
namespace {

using Log = std::vector<std::string>;

// Record buffer of the fake: NULL bits (ID bit 0, NAME bit 1), ID int32,
// NAME 10 UTF-16 units + terminator, record id (6), flag (1).
constexpr std::int32_t kOffNulls = 0, kOffId = 1, kOffName = 5, kOffRecordId = 27,
                       kOffFlag = 33, kRecordSize = 34;
// NAME takes 10 UTF-16 units plus a terminator, which is 22 bytes, and the record id takes 6. So
// the offsets run on without gaps: 5 + 22 = 27, 27 + 6 = 33, and the flag byte ends the record at
// 34.
static_assert(kOffName + 22 == kOffRecordId && kOffRecordId + 6 == kOffFlag);

// A delete clears alive instead of erasing the row, so positions, and the record ids built from
// them, stay the same for the whole test.
struct Row {
  std::int32_t id;
  std::u16string name;
  bool alive = true;
};

// Each cursor hook works on rows_, with pos_ as the cursor: -1 is before the first row and
// rows_.size() is past the last. Each hook appends its name to the log, so the tests can check the
// order in which the base dataset calls them.
class FakeDataSet : public DataSet {
 public:
  explicit FakeDataSet(std::vector<Row> rows, Log& log) : rows_(std::move(rows)), log_(log) {}
  ~FakeDataSet() override { Close(); }

  std::vector<Row> rows_;
  // When set, InternalPost logs and then throws before rows_ is touched.
  bool fail_post = false;
  // A bookmark kept between a step's prepare and its act.
  std::optional<Bookmark> saved;

  // The live rows' ids and names.
  std::vector<std::pair<std::int32_t, std::u16string>> live() const {
    std::vector<std::pair<std::int32_t, std::u16string>> out;
    for (const Row& r : rows_)
      if (r.alive) out.emplace_back(r.id, r.name);
    return out;
  }

 protected:
  EngineBuffer AllocRecordBuffer() override { return make_engine_buffer(GetRecordBufferSize()); }
  std::int32_t GetRecordSize() override { return kRecordSize; }
  // The whole record is zeroed and then bits 0 and 1 are set, so a new record starts with both ID
  // and NAME NULL.
  void InternalInitRecord(std::byte* b) override {
    std::memset(b, 0, kRecordSize);
    b[kOffNulls] = std::byte{3};
    log_.push_back("InitRecord");
  }
  // Moves pos_ by mode and skips dead rows. Running past either end gives BOF or EOF and clamps
  // pos_ to -1 or n, so a later move the other way starts at that edge.
  GetResult GetRecord(std::byte* b, GetMode mode, bool) override {
    const int n = static_cast<int>(rows_.size());
    GetResult r = GetResult::OK;
    if (mode == GetMode::Next) {
      // For example, from pos_ 2 in a three-row table, ++ gives 3 == n, so the result is EOF and
      // pos_ stays at 3.
      do ++pos_; while (pos_ < n && !rows_[pos_].alive);
      if (pos_ >= n) pos_ = n, r = GetResult::EOF_;
    } else if (mode == GetMode::Prior) {
      do --pos_; while (pos_ >= 0 && !rows_[pos_].alive);
      if (pos_ < 0) pos_ = -1, r = GetResult::BOF;
    } else {
      // The current row, or the next live one after a delete.
      while (pos_ >= 0 && pos_ < n && !rows_[pos_].alive) ++pos_;
      // A current fetch after the last row was deleted lands here with EOF; the delete steps show
      // the base class then trying prior.
      if (pos_ < 0 || pos_ >= n) r = pos_ < 0 ? GetResult::BOF : GetResult::EOF_;
    }
    // The names are looked up by the enums' underlying values, so they must stay in the order of
    // GetMode and GetResult.
    static const char* modes[] = {"cur", "next", "prior"};
    static const char* results[] = {"OK", "BOF", "EOF", "Error"};
    log_.push_back(std::string("Get ") + modes[static_cast<int>(mode)] + "=" +
                   results[static_cast<int>(r)]);
    // A failed fetch leaves the buffer as it was.
    if (r != GetResult::OK) return r;
    // The buffer is cleared over GetRecordBufferSize rather than kRecordSize. Clearing the NULL
    // byte marks both fields non-NULL.
    std::memset(b, 0, static_cast<std::size_t>(GetRecordBufferSize()));
    const Row& row = rows_[pos_];
    std::memcpy(b + kOffId, &row.id, 4);
    std::memcpy(b + kOffName, row.name.data(), row.name.size() * 2);
    // The row's position becomes the item number of the record id. InternalSetToRecord,
    // InternalGotoBookmark and GetBookmarkData read it back from there.
    StoreRecordID(TKVTRecordID{1, static_cast<std::uint16_t>(pos_)}, b + kOffRecordId);
    b[kOffFlag] = std::byte{0};
    // Calculated fields are filled in for every record fetched.
    GetCalcFields(b);
    return r;
  }
  // Before the first row, so the next-fetch that follows lands on row 0, as the open step logs
  // First and then Get next.
  void InternalFirst() override { pos_ = -1, log_.push_back("First"); }
  void InternalLast() override {
    // Past the end, so a prior-fetch lands on the last live row.
    pos_ = static_cast<int>(rows_.size());
    log_.push_back("Last");
  }
  void InternalSetToRecord(std::byte* b) override {
    // The cursor is put back from the record id stored in a buffer. In the prior-after-EOF step
    // this logs SetToRecord 2, for the third row.
    pos_ = LoadRecordID(b + kOffRecordId).PageItemNo;
    log_.push_back("SetToRecord " + std::to_string(pos_));
  }
  void InternalGotoBookmark(const Bookmark& bm) override {
    pos_ = bm.RecordID().PageItemNo;
    log_.push_back("GotoBookmark " + std::to_string(pos_));
  }
  BookmarkFlag GetBookmarkFlag(const std::byte* b) override {
    return static_cast<BookmarkFlag>(b[kOffFlag]);
  }
  void SetBookmarkFlag(std::byte* b, BookmarkFlag v) override {
    b[kOffFlag] = static_cast<std::byte>(v);
  }
  void GetBookmarkData(const std::byte* b, Bookmark& d) override {
    // The 6 record-id bytes are the whole bookmark.
    d = Bookmark::FromBytes({b + kOffRecordId, 6});
  }
  void SetBookmarkData(std::byte* b, const Bookmark* d) override {
    // A null bookmark leaves the buffer's record id unchanged.
    if (d != nullptr) std::memcpy(b + kOffRecordId, d->Data(), 6);
  }
  void InternalOpen() override {
    log_.push_back("Open");
    // The definitions are rebuilt on every open. CreateFields makes default fields from them,
    // InternalClose destroys those fields, and so each reopen makes new ones.
    GetFieldDefs().Clear();
    GetFieldDefs().Add(u"ID", ftInteger);
    GetFieldDefs().Add(u"NAME", ftWideString, 10);
    CreateFields();
    BindFields();
  }
  void InternalClose() override {
    log_.push_back("Close");
    DestroyDefaultFields();
  }
  void InternalInitFieldDefs() override {}
  void InternalInsert() override { log_.push_back("Insert"); }
  void InternalEdit() override { log_.push_back("Edit"); }
  void InternalCancel() override { log_.push_back("Cancel"); }
  void InternalPost() override {
    log_.push_back("Post");
    if (fail_post) throw EDatabaseError(u"post refused");
    const std::byte* b = ActiveBuffer();
    Row row;
    std::memcpy(&row.id, b + kOffId, 4);
    // At most 10 units are read, stopping at the first zero unit, so a NULL or empty name comes
    // back as empty text.
    for (int i = 0; i < 10; ++i) {
      char16_t u;
      std::memcpy(&u, b + kOffName + 2 * i, 2);
      if (u == 0) break;
      row.name.push_back(u);
    }
    // The state is still Insert here. An insert appends the row and moves the cursor onto it, so
    // the Get cur that follows shows the new record.
    if (State() == DataSetState::Insert) {
      rows_.push_back(row);
      pos_ = static_cast<int>(rows_.size()) - 1;
    } else {
      rows_[pos_] = row;
    }
  }
  void InternalDelete() override {
    log_.push_back("Delete");
    // The row is only marked dead and pos_ stays on it. The next current-fetch then moves on to
    // the next live row.
    rows_[pos_].alive = false;
  }
  bool IsCursorOpen() override { return true; }
  // For data fields, FieldNo 1 maps to ID and FieldNo 2 maps to NAME through bit = FieldNo - 1;
  // other kinds go to the base class. The result is false when there is no active buffer or the
  // field's NULL bit is set.
  bool ReadFieldData(const Field& f, std::byte* out) override {
    if (f.Kind() != FieldKind::Data) return DataSet::ReadFieldData(f, out);
    const std::byte* b = GetActiveRecordBuffer();
    const int bit = f.FieldNo() - 1;
    if (b == nullptr || (static_cast<int>(b[kOffNulls]) >> bit & 1) != 0) return false;
    std::memcpy(out, b + (bit == 0 ? kOffId : kOffName), static_cast<std::size_t>(f.DataSize()));
    return true;
  }
  void WriteFieldData(Field& f, const std::byte* in) override {
    if (f.Kind() != FieldKind::Data) return DataSet::WriteFieldData(f, in);
    std::byte* b = GetActiveRecordBuffer();
    const int bit = f.FieldNo() - 1;
    // A null input sets the NULL bit and leaves the stored bytes as they are.
    if (in == nullptr) {
      b[kOffNulls] |= static_cast<std::byte>(1 << bit);
      return;
    }
    // The NULL bit is cleared first, so the field counts as non-NULL once its bytes are written.
    b[kOffNulls] &= static_cast<std::byte>(~(1 << bit));
    std::memcpy(b + (bit == 0 ? kOffId : kOffName), in, static_cast<std::size_t>(f.DataSize()));
  }

 private:
  int pos_ = -1;
  Log& log_;
};

// Writes each link event into the log, prefixed "L:".
class LogLink : public DataLink {
 public:
  explicit LogLink(Log& log) : log_(log) {}

 protected:
  void ActiveChanged() override { log_.push_back("L:Active"); }
  // f is set when one field changed and null for a whole-record change, as in the edit step's
  // L:Record.
  void RecordChanged(Field* f) override { log_.push_back(f ? "L:Field" : "L:Record"); }
  void DataSetChanged() override { log_.push_back("L:DataSetChange"); }
  void DataSetScrolled(std::int32_t) override { log_.push_back("L:Scroll"); }
  void EditingChanged() override { log_.push_back("L:Editing"); }
  void CheckBrowseMode() override { log_.push_back("L:CheckBrowseMode"); }
  void UpdateRecord() override { log_.push_back("L:UpdateRecord"); }

 private:
  Log& log_;
};

// A dataset with a source, a link and every event logged.
struct Rig {
  // log is declared before ds and link, so it already exists when their constructors take a
  // reference to it. It is also destroyed last, after ds has logged its closing.
  explicit Rig(std::vector<Row> rows) : ds(std::move(rows), log), link(log) {
    // Every dataset event writes its own name, so a step's log interleaves events with hook calls
    // and link events.
    for (auto [name, slot] : std::initializer_list<std::pair<const char*, DataSet::Event*>>{
             {"BeforeOpen", &ds.BeforeOpen}, {"AfterOpen", &ds.AfterOpen},
             {"BeforeClose", &ds.BeforeClose}, {"AfterClose", &ds.AfterClose},
             {"BeforeInsert", &ds.BeforeInsert}, {"AfterInsert", &ds.AfterInsert},
             {"BeforeEdit", &ds.BeforeEdit}, {"AfterEdit", &ds.AfterEdit},
             {"BeforePost", &ds.BeforePost}, {"AfterPost", &ds.AfterPost},
             {"BeforeCancel", &ds.BeforeCancel}, {"AfterCancel", &ds.AfterCancel},
             {"BeforeDelete", &ds.BeforeDelete}, {"AfterDelete", &ds.AfterDelete},
             {"BeforeScroll", &ds.BeforeScroll}, {"AfterScroll", &ds.AfterScroll},
             {"OnNewRecord", &ds.OnNewRecord}}) {
      *slot = [this, n = std::string(name)](DataSet&) { log.push_back(n); };
    }
    // The source joins the dataset and the link joins the source; from then on, link events reach
    // the log.
    source.SetDataSet(&ds);
    link.SetDataSource(&source);
  }
  Log log;
  FakeDataSet ds;
  DataSource source;
  LogLink link;
};

std::vector<Row> abc() { return {{1, u"a"}, {2, u"b"}, {3, u"c"}}; }

// Returns -1 on an empty dataset; otherwise it returns the ID of the visible record.
std::int32_t shown(DataSet& ds) {
  if (ds.IsEmpty()) return -1;
  return ds.FieldByName(u"id").AsInteger();
}

// One row of the table: the starting rows, an optional prepare, the act whose log is compared, and
// the state, visible ID, Bof, Eof and live ids expected afterwards.
struct Step {
  const char* name;
  std::vector<Row> rows;
  std::function<void(FakeDataSet&)> prepare;  // not logged
  std::function<void(FakeDataSet&)> act;
  Log log;
  DataSetState state;
  std::int32_t shown;  // ID of the visible record, -1 for none
  bool bof, eof;
  std::vector<std::int32_t> ids_after;  // the live rows afterwards
};

TEST(DataSetOrder, EachOperationCallsItsHooksAndEventsInOrder) {
  auto open = [](FakeDataSet& d) { d.Open(); };
  // Opens the dataset and then runs f, for steps that need to start from a moved or editing
  // dataset.
  auto open_then = [](std::function<void(FakeDataSet&)> f) {
    return [f](FakeDataSet& d) {
      d.Open();
      f(d);
    };
  };
  // In these logs, L:CheckBrowseMode opens every navigation and every start of an edit. A post or
  // cancel fetches the current record again before its After event. Last and GotoBookmark end in
  // L:DataSetChange rather than L:Scroll.
  const Step steps[] = {
      {"open", abc(), {}, open,
       {"BeforeOpen", "Open", "First", "Get next=OK", "AfterOpen", "L:Active"},
       DataSetState::Browse, 1, true, false, {1, 2, 3}},
      {"open empty", {}, {}, open,
       {"BeforeOpen", "Open", "First", "Get next=EOF", "AfterOpen", "L:Active"},
       DataSetState::Browse, -1, true, true, {}},
      {"next", abc(), open, [](FakeDataSet& d) { d.Next(); },
       {"L:CheckBrowseMode", "BeforeScroll", "Get next=OK", "AfterScroll", "L:Scroll"},
       DataSetState::Browse, 2, false, false, {1, 2, 3}},
      {"next at the last record", abc(), open_then([](FakeDataSet& d) { d.Last(); }),
       [](FakeDataSet& d) { d.Next(); },
       {"L:CheckBrowseMode"}, DataSetState::Browse, 3, false, true, {1, 2, 3}},
      {"prior after running off the end returns to the shown record first", abc(),
       open_then([](FakeDataSet& d) { d.Next(); d.Next(); d.Next(); }),
       [](FakeDataSet& d) { d.Prior(); },
       {"L:CheckBrowseMode", "BeforeScroll", "SetToRecord 2", "Get prior=OK", "AfterScroll",
        "L:Scroll"},
       DataSetState::Browse, 2, false, false, {1, 2, 3}},
      {"last", abc(), open, [](FakeDataSet& d) { d.Last(); },
       {"L:CheckBrowseMode", "BeforeScroll", "Last", "Get prior=OK", "AfterScroll",
        "L:DataSetChange"},
       DataSetState::Browse, 3, false, true, {1, 2, 3}},
      {"edit on an empty dataset inserts", {}, open, [](FakeDataSet& d) { d.Edit(); },
       {"L:CheckBrowseMode", "BeforeInsert", "InitRecord", "Insert", "L:Editing", "OnNewRecord",
        "L:DataSetChange", "AfterInsert"},
       DataSetState::Insert, -1, false, false, {}},
      {"edit", abc(), open, [](FakeDataSet& d) { d.Edit(); },
       {"L:CheckBrowseMode", "BeforeEdit", "Edit", "L:Editing", "L:Record", "AfterEdit"},
       DataSetState::Edit, 1, true, false, {1, 2, 3}},
      {"post of an edit", abc(),
       open_then([](FakeDataSet& d) { d.Edit(); d.FieldByName(u"ID").SetAsInteger(7); }),
       [](FakeDataSet& d) { d.Post(); },
       {"L:UpdateRecord", "BeforePost", "Post", "L:Editing", "Get cur=OK", "AfterPost",
        "L:DataSetChange"},
       DataSetState::Browse, 7, false, false, {7, 2, 3}},
      {"post of an insert shows the new record", abc(),
       open_then([](FakeDataSet& d) { d.Insert(); d.FieldByName(u"ID").SetAsInteger(9); }),
       [](FakeDataSet& d) { d.Post(); },
       {"L:UpdateRecord", "BeforePost", "Post", "L:Editing", "Get cur=OK", "AfterPost",
        "L:DataSetChange"},
       DataSetState::Browse, 9, false, false, {1, 2, 3, 9}},
      {"cancel of an unposted insert on an empty dataset", {},
       open_then([](FakeDataSet& d) { d.Insert(); d.FieldByName(u"ID").SetAsInteger(9); }),
       [](FakeDataSet& d) { d.Cancel(); },
       {"BeforeCancel", "Cancel", "L:Editing", "Get cur=EOF", "Get prior=BOF", "Get next=EOF",
        "AfterCancel", "L:DataSetChange"},
       DataSetState::Browse, -1, true, true, {}},
      {"cancel of an insert shows the record it began on", abc(),
       open_then([](FakeDataSet& d) { d.Next(); d.Insert(); }),
       [](FakeDataSet& d) { d.Cancel(); },
       {"BeforeCancel", "Cancel", "L:Editing", "Get cur=OK", "AfterCancel", "L:DataSetChange"},
       DataSetState::Browse, 2, false, false, {1, 2, 3}},
      {"next while editing posts first", abc(),
       open_then([](FakeDataSet& d) { d.Edit(); d.FieldByName(u"NAME").SetAsWideString(u"z"); }),
       [](FakeDataSet& d) { d.Next(); },
       {"L:CheckBrowseMode", "L:UpdateRecord", "L:UpdateRecord", "BeforePost", "Post",
        "L:Editing", "Get cur=OK", "AfterPost", "L:DataSetChange", "BeforeScroll",
        "Get next=OK", "AfterScroll", "L:Scroll"},
       DataSetState::Browse, 2, false, false, {1, 2, 3}},
      {"delete at the last record shows the one before", abc(),
       open_then([](FakeDataSet& d) { d.Last(); }), [](FakeDataSet& d) { d.Delete(); },
       {"L:CheckBrowseMode", "BeforeDelete", "Delete", "Get cur=EOF", "Get prior=OK",
        "AfterDelete", "L:DataSetChange"},
       DataSetState::Browse, 2, false, false, {1, 2}},
      {"delete of the only record empties", {{4, u"d"}}, open,
       [](FakeDataSet& d) { d.Delete(); },
       {"L:CheckBrowseMode", "BeforeDelete", "Delete", "Get cur=EOF", "Get prior=BOF",
        "Get next=EOF", "AfterDelete", "L:DataSetChange"},
       DataSetState::Browse, -1, true, true, {}},
      {"delete of an unposted insert cancels it", abc(),
       open_then([](FakeDataSet& d) { d.Insert(); }), [](FakeDataSet& d) { d.Delete(); },
       {"BeforeCancel", "Cancel", "L:Editing", "Get cur=OK", "AfterCancel", "L:DataSetChange"},
       DataSetState::Browse, 1, false, false, {1, 2, 3}},
      {"bookmark", abc(),
       open_then([](FakeDataSet& d) { d.Next(); d.saved = d.GetBookmark(); d.Last(); }),
       [](FakeDataSet& d) { d.GotoBookmark(*d.saved); },
       {"L:CheckBrowseMode", "BeforeScroll", "GotoBookmark 1", "Get cur=OK", "AfterScroll",
        "L:DataSetChange"},
       DataSetState::Browse, 2, false, false, {1, 2, 3}},
      {"links are silent while controls are disabled", abc(),
       open_then([](FakeDataSet& d) { d.DisableControls(); }),
       [](FakeDataSet& d) { d.Next(); d.Edit(); d.Cancel(); d.Next(); d.EnableControls(); },
       // (CheckBrowseMode still reaches the links: they must hand over their edits.)
       {"L:CheckBrowseMode", "BeforeScroll", "Get next=OK", "AfterScroll", "L:CheckBrowseMode",
        "BeforeEdit", "Edit", "AfterEdit", "BeforeCancel", "Cancel", "Get cur=OK", "AfterCancel",
        "L:CheckBrowseMode", "BeforeScroll", "Get next=OK", "AfterScroll", "L:DataSetChange"},
       DataSetState::Browse, 3, false, false, {1, 2, 3}},
      {"close", abc(), open, [](FakeDataSet& d) { d.Close(); },
       {"BeforeClose", "Close", "AfterClose", "L:Active"}, DataSetState::Inactive, -1, true,
       true, {1, 2, 3}},
  };
  // Each step gets a fresh rig. The log is cleared after prepare, so only the calls made by act
  // are compared.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Rig rig(s.rows);
    if (s.prepare) s.prepare(rig.ds);
    rig.log.clear();
    s.act(rig.ds);
    EXPECT_EQ(rig.log, s.log);
    EXPECT_EQ(rig.ds.State(), s.state);
    // The visible ID is read only from an open, browsing dataset, because after a close the
    // default fields are gone.
    if (rig.ds.Active() && s.state == DataSetState::Browse) {
      EXPECT_EQ(shown(rig.ds), s.shown);
    }
    EXPECT_EQ(rig.ds.Bof(), s.bof);
    EXPECT_EQ(rig.ds.Eof(), s.eof);
    std::vector<std::int32_t> ids;
    // Dead rows are left out, so ids_after shows what the table holds.
    for (const auto& r : rig.ds.live()) ids.push_back(r.first);
    EXPECT_EQ(ids, s.ids_after);
  }
}

TEST(DataSetOrder, AFailedPostStaysInEditWithTheChangesAndTheTableUnchanged) {
  Log log;
  FakeDataSet ds(abc(), log);
  ds.Open();
  ds.Edit();
  ds.FieldByName(u"NAME").SetAsWideString(u"new");
  // The flag is set only after the edit, so only the post fails. InternalPost throws before rows_
  // changes.
  ds.fail_post = true;
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(ds.State(), DataSetState::Edit);
  EXPECT_EQ(ds.FieldByName(u"NAME").AsWideString(), u"new");
  EXPECT_EQ(ds.live()[0].second, u"a");
  // With the flag off, the same edit now posts, which shows that the buffer kept its changes
  // through the failure.
  ds.fail_post = false;
  ds.Post();
  EXPECT_EQ(ds.live()[0].second, u"new");
}

TEST(DataSetOrder, WrongStatesAndMissingRecordsAreDatabaseErrors) {
  Log log;
  FakeDataSet ds({}, log);
  // The name becomes the "T1: " prefix of each message.
  ds.SetName("T1");
  auto text = [](auto&& f) {
    try {
      f();
    } catch (const EDatabaseError& e) {
      return e.message();
    }
    // Returned when f does not throw, so a missing error fails the comparison.
    return std::u16string(u"(none)");
  };
  EXPECT_EQ(text([&] { ds.Next(); }), u"T1: Cannot perform this operation on a closed dataset");
  ds.Open();
  EXPECT_EQ(text([&] { ds.Delete(); }), u"T1: Cannot perform this operation on an empty dataset");
  EXPECT_EQ(text([&] { ds.Post(); }), u"T1: Dataset not in edit or insert mode");
  // Item 5 sets pos_ past the end of the empty table, so the current-fetch returns EOF.
  EXPECT_EQ(text([&] { ds.GotoBookmark(Bookmark(TKVTRecordID{1, 5})); }), u"T1: Record not found");
  EXPECT_EQ(text([&] { ds.FieldByName(u"X"); }), u"T1: Field 'X' not found");
  // In the Browse state, writing to a field is refused.
  EXPECT_EQ(text([&] { ds.FieldByName(u"ID").SetAsInteger(1); }),
            u"T1: Dataset not in edit or insert mode");
  // Calculated fields can be added only while the dataset is closed.
  EXPECT_EQ(text([&] { ds.AddCalculatedField(u"C", ftInteger); }),
            u"T1: Cannot perform this operation on an open dataset");
}

TEST(DataSetFields, CalculatedFieldsAreComputedPerRecordAndReadOnlyOutsideTheirState) {
  Log log;
  FakeDataSet ds(abc(), log);
  // Added while the dataset is closed; they stay across Close and come after the table's fields
  // once Open makes those.
  Field& twice = ds.AddCalculatedField(u"TWICE", ftInteger);
  Field& label = ds.AddCalculatedField(u"LABEL", ftWideString, 8);
  int calls = 0;
  ds.OnCalcFields = [&](DataSet& d) {
    ++calls;
    EXPECT_EQ(d.State(), DataSetState::CalcFields);
    twice.SetAsInteger(d.FieldByName(u"ID").AsInteger() * 2);
    label.SetAsWideString(u"#" + d.FieldByName(u"NAME").AsWideString());
  };
  // Each calculated field takes one NULL byte plus its data: 1 + 4 for the integer, and 1 + 18 for
  // the text, which is 8 units plus a terminator at 2 bytes each.
  EXPECT_EQ(ds.CalcFieldsSize(), (1 + 4) + (1 + 18));
  ds.Open();
  ASSERT_EQ(ds.FieldCount(), 4);
  EXPECT_EQ(ds.Fields(0).FieldName(), u"ID");  // the table's fields come first
  ds.Next();
  // On the second record, ID 2 doubles to 4 and NAME "b" gives "#b".
  EXPECT_EQ(twice.AsInteger(), 4);
  EXPECT_EQ(label.DisplayText(), u"#b");
  // display is true for DisplayText and false for Text, as the two checks below show.
  label.OnGetText = [](Field&, std::u16string& t, bool display) { t = display ? u"<" + t + u">" : t; };
  EXPECT_EQ(label.DisplayText(), u"<#b>");
  EXPECT_EQ(label.Text(), u"#b");
  // A field change in edit recomputes them.
  ds.Edit();
  const int before = calls;
  // In Edit, each field write runs OnCalcFields once more.
  ds.FieldByName(u"ID").SetAsInteger(10);
  EXPECT_EQ(calls, before + 1);
  EXPECT_EQ(twice.AsInteger(), 20);
  // Outside the CalcFields state, a calculated field refuses writes.
  EXPECT_THROW(twice.SetAsInteger(1), EDatabaseError);
  ds.Cancel();
  // Cancel brings back the fetched record, so the value computed from ID 2 returns.
  EXPECT_EQ(twice.AsInteger(), 4);
  // NULL reads as zero and empty text; Required comes from the definitions.
  ds.Insert();
  // InitRecord set both NULL bits, so the new record starts with NULL fields.
  EXPECT_TRUE(ds.FieldByName(u"NAME").IsNull());
  EXPECT_EQ(ds.FieldByName(u"NAME").AsWideString(), u"");
  EXPECT_EQ(ds.FieldByName(u"ID").AsInteger(), 0);
  ds.Cancel();
  ds.Close();
  // Close destroyed ID and NAME; the two calculated fields remain.
  EXPECT_EQ(ds.FieldCount(), 2);  // default fields go, calculated ones stay
}

// A field of the same form takes the other's value (NULL included) without
// a detour through a value; any other pair is refused with nothing written,
// so the caller can fall back to Assign.
TEST(DataSetFields, TheFieldListVersionChangesWheneverFieldsAreMadeOrDestroyed) {
  Log log;
  FakeDataSet ds(abc(), log);
  // seen holds every version met so far. changed reports whether the current one is new, so a
  // version that returns to an earlier value counts as unchanged.
  std::vector<std::uint32_t> seen{ds.FieldListVersion()};
  const auto changed = [&] {
    const bool is_new = std::find(seen.begin(), seen.end(), ds.FieldListVersion()) == seen.end();
    seen.push_back(ds.FieldListVersion());
    return is_new;
  };
  ds.AddCalculatedField(u"C", ftInteger);
  EXPECT_TRUE(changed());
  ds.Open();  // the default fields are made
  EXPECT_TRUE(changed());
  ds.Next();
  ds.Edit();
  ds.FieldByName(u"ID").SetAsInteger(7);
  ds.Post();
  EXPECT_EQ(ds.FieldListVersion(), seen.back());  // records come and go, fields stay
  ds.Close();  // the default fields are destroyed
  EXPECT_TRUE(changed());
  ds.Open();
  EXPECT_TRUE(changed());
}

TEST(DataSetFields, FieldsOfOneFormCopyTheirValueAndOtherPairsAreRefused) {
  Log from_log, to_log;
  FakeDataSet from(abc(), from_log);
  FakeDataSet to({}, to_log);
  // LABEL holds 8 units against NAME's 10, so the two differ only in size.
  Field& label = to.AddCalculatedField(u"LABEL", ftWideString, 8);
  from.Open();
  to.Open();
  from.Next();
  // The insert gives the target a writable buffer to copy into.
  to.Insert();
  Field& id = to.FieldByName(u"ID");
  Field& name = to.FieldByName(u"NAME");
  EXPECT_TRUE(id.AssignSameForm(from.FieldByName(u"ID")));
  EXPECT_TRUE(name.AssignSameForm(from.FieldByName(u"NAME")));
  EXPECT_EQ(id.AsInteger(), 2);
  EXPECT_EQ(name.AsWideString(), u"b");
  EXPECT_FALSE(label.AssignSameForm(from.FieldByName(u"NAME")));  // other size
  EXPECT_FALSE(id.AssignSameForm(from.FieldByName(u"NAME")));     // other type
  // The refused copy left ID as it was.
  EXPECT_EQ(id.AsInteger(), 2);
  from.Insert();  // a record of NULLs
  EXPECT_TRUE(name.AssignSameForm(from.FieldByName(u"NAME")));
  EXPECT_TRUE(name.IsNull());
  from.Cancel();
  // After the cancel, from shows "b" again, so NAME is copied back before the post.
  EXPECT_TRUE(name.AssignSameForm(from.FieldByName(u"NAME")));
  to.Post();
  ASSERT_EQ(to.live().size(), 1u);
  // Only the copied values reach the table: ID 2 and name "b".
  EXPECT_EQ(to.live()[0], std::make_pair(std::int32_t{2}, std::u16string(u"b")));
}

TEST(DataSetLinks, ADisabledSourceAndALinkThatLeftHearNothing) {
  Rig rig(abc());
  rig.ds.Open();
  rig.log.clear();
  // Disabling the source deactivates the link. The link hears this once as L:Active and after that
  // hears nothing.
  rig.source.SetEnabled(false);
  EXPECT_EQ(rig.log, Log{"L:Active"});
  EXPECT_FALSE(rig.link.Active());
  rig.log.clear();
  rig.ds.Next();
  EXPECT_EQ(rig.log, (Log{"BeforeScroll", "Get next=OK", "AfterScroll"}));
  rig.source.SetEnabled(true);
  EXPECT_TRUE(rig.link.Active());
  // Leaving the source removes the link from it, as LinkCount 0 below confirms.
  rig.link.SetDataSource(nullptr);
  rig.log.clear();
  rig.ds.Next();
  EXPECT_EQ(rig.log, (Log{"BeforeScroll", "Get next=OK", "AfterScroll"}));
  EXPECT_EQ(rig.source.LinkCount(), 0);
}

}  // namespace
}  // namespace dataset_test
}  // namespace kvt::dbf

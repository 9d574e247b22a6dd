// What the differential tests against SQLite share: statement results in
// one text form on either side (running a text through the query component
// or through SQLite), a deterministic generator, and the reader of the
// ledger files that list the dialect's deliberate differences.
// Test-only; single-threaded like the tests that use it.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/query/KVTQuery.h"
#include "platform/core/utf.h"

namespace kvt::sql_peer {

// --- values in one text form ------------------------------------------------------------

// Numbers: integral values below 1e15 as integers, others with 9
// significant digits, so INTEGER 3 and FLOAT 3.0 read the same and the last
// bits of an average do not count.
inline std::string number_text(double x) {
  if (std::nearbyint(x) == x && std::fabs(x) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(x));
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", x);
  return buf;
}

struct Result {
  std::string error;               // empty: the statement ran
  std::int32_t code = 0;           // our engine's error code
  std::vector<std::string> names;  // column names
  std::vector<std::string> rows;   // values joined by "|"
};

inline std::string summary(const Result& r, bool with_names) {
  if (!r.error.empty()) return "error: " + r.error;
  std::string s;
  if (with_names) {
    s += "[";
    for (const std::string& n : r.names) s += n + ",";
    s += "] ";
  }
  s += std::to_string(r.rows.size()) + " rows:";
  for (std::size_t i = 0; i < r.rows.size() && i < 12; ++i) s += " (" + r.rows[i] + ")";
  if (r.rows.size() > 12) s += " ...";
  return s;
}

inline bool same(Result a, Result b, bool ordered, bool with_names) {
  if (!a.error.empty() || !b.error.empty()) return false;
  if (with_names) {
    for (auto* n : {&a.names, &b.names}) {
      for (std::string& s : *n) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
    }
    if (a.names != b.names) return false;
  }
  if (!ordered) {
    std::sort(a.rows.begin(), a.rows.end());
    std::sort(b.rows.begin(), b.rows.end());
  }
  return a.rows == b.rows;
}

// A small deterministic generator (the same numbers on every platform).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<std::uint32_t>(s_ >> 16);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(below(static_cast<int>(v.size())))]; }

 private:
  std::uint64_t s_;
};

// --- running a statement on either side -------------------------------------------------

inline Result run_sqlite(sqlite3* db, const std::string& sql) {
  Result r;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    r.error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return r;
  }
  for (int i = 0; i < sqlite3_column_count(st); ++i) r.names.push_back(sqlite3_column_name(st, i));
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i > 0) row += "|";
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL: row += "NULL"; break;
        case SQLITE_INTEGER: row += std::to_string(sqlite3_column_int64(st, i)); break;
        case SQLITE_FLOAT: row += number_text(sqlite3_column_double(st, i)); break;
        default: row += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      }
    }
    r.rows.push_back(row);
  }
  if (rc != SQLITE_DONE) r.error = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  return r;
}

inline Result run_ours(TKVTQuery& q, const std::string& sql) {
  Result r;
  try {
    q.SQL().SetText(utf8_to_utf16(sql));
    q.Open();
    for (std::int32_t i = 0; i < q.FieldCount(); ++i) {
      r.names.push_back(utf16_to_utf8(q.Fields(i).FieldName()));
    }
    TKVTVariant v;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (std::int32_t i = 0; i < q.FieldCount(); ++i) {
        if (i > 0) row += "|";
        q.GetFieldValue(v, i, false, false);
        if (v.IsNull()) {
          row += "NULL";
        } else if (v.IsIntegerDataType()) {
          row += std::to_string(v.AsInt64());
        } else if (v.IsNumericDataType()) {
          row += number_text(v.AsDouble());
        } else {
          row += utf16_to_utf8(v.AsWideString());
        }
      }
      r.rows.push_back(row);
    }
    q.Close();
  } catch (const EKVTException& e) {
    r.code = e.NativeError();
    r.error = std::to_string(e.NativeError()) + " " + utf16_to_utf8(e.message());
  } catch (const Exception& e) {
    r.error = utf16_to_utf8(e.message());
  }
  if (!r.error.empty()) q.Close();
  return r;
}

// --- the ledger -------------------------------------------------------------------------

// "[key]" lines open an entry; the lines after it until the next key say
// what differs and why. Lines starting with "#" are comments.
inline std::map<std::string, std::string> read_ledger(const char* path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::map<std::string, std::string> entries;
  std::string line, key;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') continue;
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      key = line.substr(1, line.size() - 2);
      EXPECT_EQ(entries.count(key), 0u) << "ledger key twice: " << key;
      entries[key];
    } else if (!key.empty() && !line.empty()) {
      entries[key] += line + "\n";
    }
  }
  for (const auto& [k, text] : entries) EXPECT_FALSE(text.empty()) << "ledger entry without words: " << k;
  return entries;
}

// A statement that shows a ledger entry: the error ours gives (0: ours
// runs), our text and SQLite's (nullptr: the same text).
struct LedgerProbe {
  const char* key;
  std::int32_t code;
  const char* ours;
  const char* lite;
  const char* lite_text() const { return lite != nullptr ? lite : ours; }
};

// Reads the ledger at path, runs `check` on each probe (under a trace of
// its text `ours`) and fails where a probe names a `key` the ledger lacks
// or an entry has no probe.
template <typename Probes, typename Check>
void check_ledger_probes(const char* path, const Probes& probes, const Check& check) {
  const std::map<std::string, std::string> ledger = read_ledger(path);
  std::set<std::string> probed;
  for (const auto& p : probes) {
    SCOPED_TRACE(p.ours);
    EXPECT_EQ(ledger.count(p.key), 1u) << "probe key not in the ledger: " << p.key;
    probed.insert(p.key);
    check(p);
  }
  for (const auto& [key, text] : ledger) {
    EXPECT_EQ(probed.count(key), 1u) << "ledger entry without a probe: " << key;
  }
}

// Text that reads the same in both dialects, or a pair.
struct Two {
  std::string ours, lite;
  Two() = default;
  Two(const std::string& both) : ours(both), lite(both) {}  // NOLINT: text for both sides
  Two(const char* both) : ours(both), lite(both) {}         // NOLINT
  Two(std::string o, std::string l) : ours(std::move(o)), lite(std::move(l)) {}
  Two& operator+=(const Two& b) {
    ours += b.ours;
    lite += b.lite;
    return *this;
  }
};
inline Two operator+(Two a, const Two& b) { return a += b; }

}  // namespace kvt::sql_peer

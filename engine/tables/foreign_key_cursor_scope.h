#pragma once
// foreign_key_cursor_scope: while one lives on a thread, the auxiliary
// cursors that foreign-key checks and actions open on other tables are
// handed back to a pool of the thread when a row is done and given out
// again to the next row of the same session, instead of being opened and
// closed once per row. The outermost scope of the thread closes them when
// it ends, so they live for one statement or one insert loop and are never
// held between statements. A pooled cursor whose table's definitions
// changed since it was opened is closed instead of given out again.
//
// Ownership: the outermost scope owns the pool and the cursors in it.
// Thread safety: the pool belongs to the thread that opened the scope.
#include <memory>

namespace kvt {

namespace table_data_internal {
struct foreign_key_cursor_pool;
}  // namespace table_data_internal

class foreign_key_cursor_scope {
 public:
  foreign_key_cursor_scope();
  ~foreign_key_cursor_scope();
  foreign_key_cursor_scope(const foreign_key_cursor_scope&) = delete;
  foreign_key_cursor_scope& operator=(const foreign_key_cursor_scope&) = delete;

 private:
  // Only in the outermost scope of the thread.
  std::unique_ptr<table_data_internal::foreign_key_cursor_pool> own_;
};

}  // namespace kvt

#pragma once
// TKVTCursorTable: a table component over a cursor another object owns (a
// statement's result rows): opened over it, it reads and navigates them;
// closing leaves the cursor to its owner.
// Ownership: borrows the cursor, which must outlive the open component.
// Thread safety: one thread at a time (the component's).
#include "engine/components/KVTTable.h"

namespace kvt::sql {

class TKVTCursorTable : public TKVTTable {
 public:
  // Closes first when open. The component's session and database names
  // must name the database the cursor's session works in.
  void OpenOver(TKVTCursor* Cursor) {
    Close();
    SetExternalHandle(Cursor);
    Open();
  }
};

}  // namespace kvt::sql

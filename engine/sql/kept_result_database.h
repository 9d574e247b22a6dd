#pragma once
// KeptResultDatabase: keeps the database of an operator's result tables
// open between the runs of a statement that runs again, so that the
// temporary database is not freed (with its engine session) after every
// run and made again for the next one.
// The database goes away when its session frees it (the session closes or
// is destroyed): the keeper is told and holds nothing from then on.
// Ownership: holds one reference of the session's database component; the
// session owns the component.
// Thread safety: as the statement that owns it, one thread at a time.
#include "engine/components/framework/dbf_component.h"

namespace kvt {

class TKVTDatabase;
class TKVTTable;

namespace sql {

class KeptResultDatabase : public dbf::Component {
 public:
  KeptResultDatabase();
  ~KeptResultDatabase() override;

  // Opens the database of Table once more and keeps it; nothing when one
  // is kept already or it cannot be opened (creating the table reports
  // that).
  void Hold(TKVTTable& Table);
  // Hands the kept database back.
  void Release() noexcept;
  bool Holds() const noexcept { return FDatabase != nullptr; }

 protected:
  void Notification(dbf::Component* AComponent, dbf::Operation Op) override;

 private:
  TKVTDatabase* FDatabase = nullptr;
};

}  // namespace sql
}  // namespace kvt

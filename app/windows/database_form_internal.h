#pragma once
// Shared by the two sources of the database window: text conversion and
// attaching a display formatter to a field by name.
#include <QString>
#include <functional>
#include <string>

#include "engine/components/framework/dataset.h"

namespace app::detail {

inline QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

// The formatter on the first field of that name, when the dataset has one;
// centred when asked.
inline void attach(kvt::dbf::DataSet& data, const char16_t* name,
                   std::function<void(kvt::dbf::Field&, std::u16string&, bool)> handler,
                   bool centred = false) {
  kvt::dbf::Field* f = data.FindField(name);
  if (f == nullptr) return;
  f->OnGetText = std::move(handler);
  if (centred) f->FieldAlignment = kvt::dbf::Alignment::Center;
}

}  // namespace app::detail

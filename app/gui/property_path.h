#pragma once
// Reading and writing a control's property by name, as the translation and
// the harvest do. A name may be a path through properties that hold objects:
// "EditLabel.Caption" is the Caption of the object in the EditLabel property.
// Only properties the control's class declares count; a name the class does
// not declare is "no such property" (nothing is written, no dynamic property
// is created).
// Thread safety: the GUI thread only.
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

namespace app {

// The object that holds the last property of `path` and that property's
// name, or nullptr when a step is missing or holds no object.
struct PropertyTarget {
  QObject* object = nullptr;
  QByteArray name;
};
PropertyTarget resolve_property(QObject* object, const QString& path);

// True when `path` names a declared property of `object`.
bool has_property(QObject* object, const QString& path);
// The value, or nothing when there is no such property.
std::optional<QVariant> read_property(QObject* object, const QString& path);
// Writes the value; false when there is no such property or it refuses it.
bool write_property(QObject* object, const QString& path, const QVariant& value);

}  // namespace app

/*
 * Walks a dotted path, reading each step but the last as a declared, readable property that holds
 * a QObject. It then checks that the last name is declared on the object reached. Reading and
 * writing resolve the path first and look the final property up again by name. Any missing step
 * yields an empty target, which callers treat as no property.
 */
#include "app/gui/property_path.h"

#include <QMetaProperty>

namespace app {

namespace {

// The declared property `name` of `object`, or an invalid one.
QMetaProperty declared(const QObject* object, const QByteArray& name) {
  const QMetaObject* meta = object->metaObject();
  const int index = meta->indexOfProperty(name.constData());
  return index < 0 ? QMetaProperty() : meta->property(index);
}

}  // namespace

PropertyTarget resolve_property(QObject* object, const QString& path) {
  if (object == nullptr || path.isEmpty()) return {};
  const QList<QByteArray> steps = path.toLatin1().split('.');
  QObject* current = object;
  for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
    const QMetaProperty step = declared(current, steps[i]);
    if (!step.isValid() || !step.isReadable()) return {};
    // A value that is no object, or a null object, ends the walk.
    QObject* next = step.read(current).value<QObject*>();
    if (next == nullptr) return {};
    current = next;
  }
  // An empty last name, as from a trailing dot ("A."), counts as no property.
  if (steps.back().isEmpty() || !declared(current, steps.back()).isValid()) return {};
  return {current, steps.back()};
}

bool has_property(QObject* object, const QString& path) {
  return resolve_property(object, path).object != nullptr;
}

std::optional<QVariant> read_property(QObject* object, const QString& path) {
  const PropertyTarget target = resolve_property(object, path);
  if (target.object == nullptr) return std::nullopt;
  return declared(target.object, target.name).read(target.object);
}

bool write_property(QObject* object, const QString& path, const QVariant& value) {
  const PropertyTarget target = resolve_property(object, path);
  if (target.object == nullptr) return false;
  const QMetaProperty property = declared(target.object, target.name);
  return property.isWritable() && property.write(target.object, value);
}

}  // namespace app

#pragma once
// The number -> object registry: every window, control, menu item and
// shortcut of the program is addressed by the number the program chose.
#include <QObject>
#include <QPointer>

void registry_set(int id, QObject* object);
QObject* registry_get(int id);
void registry_remove(int id);
void registry_clear();

template <typename T>
T* registry_as(int id) {
    return qobject_cast<T*>(registry_get(id));
}

/*
 * Maps program numbers to QObjects through QPointer, so registry_get gives null for an unknown
 * number and also for an object Qt has already deleted.
 */
#include "platform/gui/registry.h"

#include <map>

namespace {
std::map<int, QPointer<QObject>>& objects() {
    static std::map<int, QPointer<QObject>> m;
    return m;
}
}  // namespace

// Setting a number again replaces its entry.
void registry_set(int id, QObject* object) { objects()[id] = object; }

QObject* registry_get(int id) {
    auto it = objects().find(id);
    return it == objects().end() ? nullptr : it->second.data();
}

void registry_remove(int id) { objects().erase(id); }
void registry_clear() { objects().clear(); }

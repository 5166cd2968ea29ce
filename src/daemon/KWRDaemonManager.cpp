#include "daemon/KWRDaemonManager.h"

#include <map>
#include <set>

namespace {

struct Table {
  // Recursive: a manager's initManager asks for the managers it needs.
  std::recursive_mutex mutex;
  std::map<std::type_index, std::unique_ptr<KWRDaemonManager>> instances;
  std::vector<std::type_index> order;
  std::set<std::type_index> beingCreated;
};

Table& table() {
  static Table* t = new Table;  // managers live until the process ends
  return *t;
}

}  // namespace

KWRDaemonManager* KWRDaemonManager::instanceFor(std::type_index type, Factory factory) {
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.mutex);
  auto it = t.instances.find(type);
  if (it != t.instances.end()) return it->second.get();
  if (t.beingCreated.count(type) != 0) {
    // Two managers that need each other at creation: a mistake in the code, not in the input.
    throw std::logic_error(std::string("Manager created while it is being created: ") +
                           type.name());
  }
  t.beingCreated.insert(type);
  std::unique_ptr<KWRDaemonManager> manager;
  try {
    manager = factory();
    if (!manager->initManager()) manager.reset();
  } catch (...) {
    t.beingCreated.erase(type);
    throw;
  }
  t.beingCreated.erase(type);
  if (!manager) return nullptr;
  KWRDaemonManager* raw = manager.get();
  t.instances.emplace(type, std::move(manager));
  t.order.push_back(type);
  return raw;
}

KWRDaemonManager* KWRDaemonManager::existing(std::type_index type) {
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.mutex);
  auto it = t.instances.find(type);
  return it == t.instances.end() ? nullptr : it->second.get();
}

std::vector<std::type_index> KWRDaemonManager::allManagers() {
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.mutex);
  return t.order;
}

void KWRDaemonManager::destroyAllManagersForTesting() {
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.mutex);
  while (!t.order.empty()) {
    std::type_index type = t.order.back();
    // Taken out of the table first, so that a destructor asking for it finds nothing.
    std::unique_ptr<KWRDaemonManager> manager = std::move(t.instances[type]);
    t.instances.erase(type);
    t.order.pop_back();
    manager.reset();
  }
}

// Base of the daemon's managers: each manager class has exactly one instance, created on its
// first request (sharedInstance<T>()) and kept until the process ends. Managers find each other
// through sharedInstance, and each registers its message handlers, observers and timers when it
// is created (initManager).
//
// Managers are created and used on the main thread; the table itself may be read from any
// thread.
#ifndef TIDEMARK_DAEMON_KWRDAEMONMANAGER_H_
#define TIDEMARK_DAEMON_KWRDAEMONMANAGER_H_

#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <typeindex>
#include <vector>

class KWRDaemonManager {
 public:
  virtual ~KWRDaemonManager() = default;
  KWRDaemonManager(const KWRDaemonManager&) = delete;
  KWRDaemonManager& operator=(const KWRDaemonManager&) = delete;

  // The one instance of T, created (T's default constructor, then initManager) on the first
  // request. Null when initManager reports that the manager cannot work; a later request tries
  // again. Asking for the base class itself throws std::logic_error("Not valid to request the
  // abstract singleton.").
  template <typename T>
  static T* sharedInstance() {
    static_assert(std::is_base_of_v<KWRDaemonManager, T>);
    if constexpr (std::is_same_v<T, KWRDaemonManager>) {
      throw std::logic_error("Not valid to request the abstract singleton.");
    } else {
      return static_cast<T*>(
          instanceFor(typeid(T), [] { return std::unique_ptr<KWRDaemonManager>(new T()); }));
    }
  }
  // The instance of T if it exists already; never creates one.
  template <typename T>
  static T* existingInstance() {
    return static_cast<T*>(existing(typeid(T)));
  }

  // The classes that have an instance, in the order they were created.
  static std::vector<std::type_index> allManagers();

  // Ends every manager, the last created first. For tests, which build several daemons in one
  // process; the daemon itself never ends its managers.
  static void destroyAllManagersForTesting();

 protected:
  KWRDaemonManager() = default;
  // Registers handlers, observers and timers. False when the manager cannot work (it is then
  // dropped). Subclasses call the base's first.
  virtual bool initManager() { return true; }

 private:
  using Factory = std::unique_ptr<KWRDaemonManager> (*)();
  static KWRDaemonManager* instanceFor(std::type_index type, Factory factory);
  static KWRDaemonManager* existing(std::type_index type);
};

#endif  // TIDEMARK_DAEMON_KWRDAEMONMANAGER_H_

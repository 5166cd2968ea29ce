// Where the preferences document lives when the daemon communication manager does not fetch it
// through the daemon's port: inside the daemon, its preferences manager.
#ifndef TIDEMARK_SUPPORT_PREFERENCESSTORE_H_
#define TIDEMARK_SUPPORT_PREFERENCESSTORE_H_

#include "support/Value.h"

namespace tdm {

class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;
  // The whole document (a dictionary with "users", ...).
  virtual Dictionary preferences() const = 0;
  // Replaces the whole document (and announces the change).
  virtual void setPreferences(const Dictionary& preferences) = 0;
};

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_PREFERENCESSTORE_H_

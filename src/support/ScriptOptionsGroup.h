// Base of a script's option groups (backupOptions, prepOptions, ...): a dictionary of settings
// kept as it is stored in the script, with typed readers that answer a default for a setting
// that is missing or of the wrong type. Settings this build does not know are kept unchanged.
#ifndef TIDEMARK_SUPPORT_SCRIPTOPTIONSGROUP_H_
#define TIDEMARK_SUPPORT_SCRIPTOPTIONSGROUP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/Url.h"
#include "support/Value.h"

class KWRFileSystemObject;

namespace tdm {

class ScriptOptionsGroup {
 public:
  virtual ~ScriptOptionsGroup() = default;

  const Dictionary& values() const { return values_; }
  // True when no setting differs from its default: a script whose group is in this state
  // behaves as if it had no such group.
  bool isDefault() const;

  bool operator==(const ScriptOptionsGroup& other) const { return values_ == other.values_; }

 protected:
  ScriptOptionsGroup() = default;
  explicit ScriptOptionsGroup(Dictionary values) : values_(std::move(values)) {}

  // The defaults of the settings that have one; isDefault() compares with them. Settings
  // without a default count as set when they hold anything.
  virtual const Dictionary& defaults() const = 0;

  bool boolValue(std::string_view key) const;
  int64_t intValue(std::string_view key) const;
  Url urlValue(std::string_view key) const;
  std::shared_ptr<KWRFileSystemObject> descriptorValue(std::string_view key) const;

  void set(std::string_view key, Value value) { values_.set(key, std::move(value)); }
  void setURL(std::string_view key, const Url& url);
  void setDescriptor(std::string_view key, const std::shared_ptr<KWRFileSystemObject>& object);

  Dictionary values_;
};

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_SCRIPTOPTIONSGROUP_H_

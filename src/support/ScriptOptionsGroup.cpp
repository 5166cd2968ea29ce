/*
 * Implements the option group's typed readers and writers and its default test over the stored
 * dictionary values_. The boolean and integer readers fall back to the subclass's defaults().
 * isDefault walks each stored setting and compares it with its default or, when it has none, asks
 * whether it holds anything. The URL and descriptor writers remove the key for an empty value
 * instead of storing one.
 */
#include "support/ScriptOptionsGroup.h"

#include "support/KWRFileSystemObject.h"

namespace tdm {

namespace {

// Decides whether a setting without a default counts as set. Null, an empty string, data, array or
// dictionary, and false count as unset. Every other type counts as set, so a stored integer 0 does
// too.
bool holdsSomething(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return false;
    case Value::Type::String:
      return !value.asString().empty();
    case Value::Type::Data:
      return !value.asData().empty();
    case Value::Type::Array:
    case Value::Type::Dictionary:
      return value.size() > 0;
    case Value::Type::Boolean:
      return value.asBool();
    default:
      return true;
  }
}

// Equal as the typed readers would read them (a stored 1 is the default true).
bool sameSetting(const Value& stored, const Value& fallback) {
  // The stored value is read the way boolValue and intValue read it, with the fallback as the
  // reader's default, so a value of the wrong type reads as the fallback and matches it.
  if (fallback.isBool()) return stored.asBool(fallback.asBool()) == fallback.asBool();
  if (fallback.isInteger()) return stored.asInt(fallback.asInt()) == fallback.asInt();
  return stored == fallback;
}

}  // namespace

bool ScriptOptionsGroup::isDefault() const {
  const Dictionary& fallbacks = defaults();
  for (const auto& [key, value] : values_) {
    const Value* fallback = fallbacks.find(key);
    // Only keys present in values_ are visited, so a default whose key was never stored counts as
    // unchanged.
    if (fallback != nullptr ? !sameSetting(value, *fallback) : holdsSomething(value)) {
      return false;
    }
  }
  return true;
}

bool ScriptOptionsGroup::boolValue(std::string_view key) const {
  // A missing or wrongly typed stored value falls back to the value kept in defaults().
  return values_.get(key).asBool(defaults().get(key).asBool());
}

int64_t ScriptOptionsGroup::intValue(std::string_view key) const {
  return values_.get(key).asInt(defaults().get(key).asInt());
}

Url ScriptOptionsGroup::urlValue(std::string_view key) const {
  // defaults() is not consulted here; a string that fromString rejects gives an empty Url.
  return Url::fromString(values_.get(key).asString()).value_or(Url());
}

std::shared_ptr<KWRFileSystemObject> ScriptOptionsGroup::descriptorValue(
    std::string_view key) const {
  return KWRFileSystemObject::decode(values_.get(key));
}

void ScriptOptionsGroup::setURL(std::string_view key, const Url& url) {
  // Removing the key rather than storing an empty string keeps a cleared URL from making isDefault
  // report a change.
  if (url.empty()) {
    values_.remove(key);
  } else {
    values_.set(key, url.absoluteString());
  }
}

void ScriptOptionsGroup::setDescriptor(std::string_view key,
                                       const std::shared_ptr<KWRFileSystemObject>& object) {
  // A null object removes the key instead of storing an encoded empty value.
  if (object) {
    values_.set(key, encodeDescriptor(object));
  } else {
    values_.remove(key);
  }
}

}  // namespace tdm

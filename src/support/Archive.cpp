/*
 * Encodes objects to their dictionary form and to binary property list bytes, and decodes them
 * back through one process-wide map from class name to decoder. add() and decode() share that map
 * under a single mutex. decode() first registers the support library's own classes, exactly once,
 * so no caller has to do that beforehand.
 */
#include "support/Archive.h"

#include <map>
#include <mutex>

#include "support/PropertyList.h"

namespace tdm {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, ArchiveRegistry::Decoder, std::less<>> decoders;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: decoding may run during exit
  return *r;
}

void ensureSupportClasses() {
  static std::once_flag once;
  std::call_once(once, registerSupportArchiveClasses);
}

}  // namespace

Value encodeObject(const Archivable& object) {
  Dictionary form = object.encodeFields();
  form.set(kArchiveClassKey, object.archiveClassName());
  return Value(std::move(form));
}

std::string archive(const Archivable& object) {
  return plist::toBinary(encodeObject(object));
}

std::string archiveValue(const Value& value) {
  return plist::toBinary(value);
}

std::optional<Value> unarchiveValue(std::string_view bytes, std::string* error) {
  return plist::parse(bytes, error);
}

void ArchiveRegistry::add(const std::string& className, Decoder decoder) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A second add() for the same class name replaces the earlier decoder.
  r.decoders[className] = std::move(decoder);
}

std::shared_ptr<Archivable> ArchiveRegistry::decode(const Value& form, std::string* error) {
  ensureSupportClasses();
  if (!form.isDictionary()) {
    if (error != nullptr) *error = "archive is not a dictionary";
    return nullptr;
  }
  const std::string& className = form[kArchiveClassKey].asString();
  Decoder decoder;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.decoders.find(className);
    // The decoder is copied out and called only after the lock is released, so a decoder can
    // decode nested objects through decode() without blocking on this non-recursive mutex.
    if (it != r.decoders.end()) decoder = it->second;
  }
  if (!decoder) {
    if (error != nullptr) *error = "archive of unknown class \"" + className + "\"";
    return nullptr;
  }
  auto object = decoder(form.asDictionary());
  if (!object && error != nullptr) *error = "archive of class " + className + " is unusable";
  return object;
}

std::shared_ptr<Archivable> unarchive(std::string_view bytes, std::string* error) {
  auto form = plist::parse(bytes, error);
  if (!form) return nullptr;
  return ArchiveRegistry::decode(*form, error);
}

}  // namespace tdm

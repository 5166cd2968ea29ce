// Archives: an object's dictionary form with a "$class" key, stored as a binary property list.
// Both the keyed and the non-keyed archives of the wire formats use this form.
//
// Decoding goes through a registry from class name to a decoding function. The support
// library's own classes are registered on first use; other layers register theirs with
// ArchiveRegistry::add() before they decode.
#ifndef TIDEMARK_SUPPORT_ARCHIVE_H_
#define TIDEMARK_SUPPORT_ARCHIVE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/Value.h"

namespace tdm {

inline constexpr const char* kArchiveClassKey = "$class";

class Archivable {
 public:
  virtual ~Archivable() = default;
  // The class name written under "$class".
  virtual std::string archiveClassName() const = 0;
  // The object's fields; "$class" is added by encodeObject().
  virtual Dictionary encodeFields() const = 0;
};

// The dictionary form of an object, with "$class". Objects nest inside others in this form.
Value encodeObject(const Archivable& object);
// Binary property list of encodeObject().
std::string archive(const Archivable& object);

class ArchiveRegistry {
 public:
  // Returns null when the fields are unusable.
  using Decoder = std::function<std::shared_ptr<Archivable>(const Dictionary& fields)>;

  static void add(const std::string& className, Decoder decoder);
  // Decodes a dictionary form; null (and a reason) for an unknown class or unusable fields.
  static std::shared_ptr<Archivable> decode(const Value& form, std::string* error = nullptr);
};

std::shared_ptr<Archivable> unarchive(std::string_view bytes, std::string* error = nullptr);

// A plain value (a dictionary, an array...) travels as the binary property list of the value
// itself, with no "$class". Empty when the value cannot be serialised (a null at the top).
std::string archiveValue(const Value& value);
// Reads such an archive; nullopt (and a reason) for bytes that are not a property list.
std::optional<Value> unarchiveValue(std::string_view bytes, std::string* error = nullptr);

template <typename T>
std::shared_ptr<T> decodeObjectAs(const Value& form, std::string* error = nullptr) {
  auto object = std::dynamic_pointer_cast<T>(ArchiveRegistry::decode(form, error));
  if (!object && error != nullptr && error->empty()) *error = "archive holds another class";
  return object;
}

template <typename T>
std::shared_ptr<T> unarchiveAs(std::string_view bytes, std::string* error = nullptr) {
  auto object = std::dynamic_pointer_cast<T>(unarchive(bytes, error));
  if (!object && error != nullptr && error->empty()) *error = "archive holds another class";
  return object;
}

// Registers the support library's archivable classes (errors, scripts, descriptors, execution
// records). Called by the registry itself; safe to call more than once.
void registerSupportArchiveClasses();

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_ARCHIVE_H_

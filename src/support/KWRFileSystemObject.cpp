/*
 * Default behaviour shared by every descriptor kind: naming from url(), a mount that succeeds only
 * when the item is already reachable, equality by class name and identity key, and the numbered
 * error that media report for operations they lack. Subclasses supply url(), currentURL() and
 * identityKey(), and the rest is built on those.
 */
#include "support/KWRFileSystemObject.h"

#include <sys/stat.h>

#include "support/KWRError.h"

namespace {

// The engine's number for an operation that a medium does not implement.
constexpr int64_t kNotImplementedErrorNumber = 10000;

}  // namespace

std::string KWRFileSystemObject::name() const {
  return url().lastPathComponent();
}

bool KWRFileSystemObject::mount(std::shared_ptr<KWRError>* error) {
  // Nothing is mounted here: success means currentURL() already answers, so an item that is
  // present needs no work.
  if (!currentURL().empty()) return true;
  if (error != nullptr) {
    *error = unsupportedOperationError("mount", "the item is not there and cannot be mounted");
  }
  return false;
}

bool KWRFileSystemObject::unmount(std::shared_ptr<KWRError>* error) {
  if (error != nullptr) {
    *error = unsupportedOperationError("unmount", "unmounting this kind of item is not available");
  }
  return false;
}

int64_t KWRFileSystemObject::volumeNumber() const {
  tdm::Url current = currentURL();
  // -1 covers an absent item, a non-file URL, and a path that stat cannot reach.
  if (current.empty() || !current.isFileURL()) return -1;
  struct stat st;
  if (stat(current.path().c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_dev);
}

bool KWRFileSystemObject::isEqualTo(const KWRFileSystemObject& other) const {
  // The class name is compared too, so two kinds of descriptor whose keys happen to match still
  // differ.
  return archiveClassName() == other.archiveClassName() && identityKey() == other.identityKey();
}

std::shared_ptr<KWRFileSystemObject> KWRFileSystemObject::decode(const tdm::Value& form,
                                                                 std::string* error) {
  return tdm::decodeObjectAs<KWRFileSystemObject>(form, error);
}

std::shared_ptr<KWRError> KWRFileSystemObject::unsupportedOperationError(
    std::string_view operation, std::string_view reason) const {
  return KWRError::errorWithNumber(kNotImplementedErrorNumber,
                                   tdm::Dictionary{{"operation", std::string(operation)},
                                                   {"itemURL", url().absoluteString()},
                                                   {"reason", std::string(reason)}});
}

tdm::Value encodeDescriptor(const std::shared_ptr<KWRFileSystemObject>& descriptor) {
  if (!descriptor) return tdm::Value();
  return tdm::encodeObject(*descriptor);
}

// A descriptor: what a script stores to name one of its sources, its destination or another item
// it uses (an application to run, a watched volume). A descriptor says where the item is
// meant to be; currentURL() says where it can be used now, if anywhere.
//
// Descriptors are archivable; their dictionary form (with "$class") is also how scripts store
// them. Two descriptors are equal (isEqualTo) when they designate the same thing, whatever their
// other settings. A descriptor is a value: copy it with clone() before changing a shared one.
// Thread-safety: const operations may run concurrently; setters need exclusive access.
#ifndef TIDEMARK_SUPPORT_KWRFILESYSTEMOBJECT_H_
#define TIDEMARK_SUPPORT_KWRFILESYSTEMOBJECT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/Archive.h"
#include "support/Url.h"
#include "support/Value.h"

class KWRError;

class KWRFileSystemObject : public tdm::Archivable {
 public:
  ~KWRFileSystemObject() override = default;

  // Where the item is meant to be (a file URL, a server URL, a disc drive, a query).
  virtual tdm::Url url() const = 0;
  // Where the item can be used now; empty when it is not there (not mounted, not inserted,
  // deleted).
  virtual tdm::Url currentURL() const = 0;
  // The name shown to people: the item's last path component, a volume's mount-point name.
  virtual std::string name() const;

  // Makes the item reachable (mounts its volume, image or share). True when currentURL() is
  // then set. Media that are not supported yet fail with a KWRError that says so.
  virtual bool mount(std::shared_ptr<KWRError>* error = nullptr);
  // Releases what mount() made reachable. True on success.
  virtual bool unmount(std::shared_ptr<KWRError>* error = nullptr);

  // The device number of the volume that holds currentURL(); -1 when the item is not there.
  int64_t volumeNumber() const;

  // What the descriptor designates, as a string: equal keys mean the same item. Suitable as a
  // table key.
  virtual std::string identityKey() const = 0;
  bool isEqualTo(const KWRFileSystemObject& other) const;

  virtual std::shared_ptr<KWRFileSystemObject> clone() const = 0;

  // Decodes a dictionary form (with "$class"); null (and a reason) when it is not a descriptor.
  static std::shared_ptr<KWRFileSystemObject> decode(const tdm::Value& form,
                                                     std::string* error = nullptr);

 protected:
  // The error of an operation that needs a medium this build cannot handle yet.
  std::shared_ptr<KWRError> unsupportedOperationError(std::string_view operation,
                                                      std::string_view reason) const;
};

// A null descriptor is the dictionary form of nothing: a null value.
tdm::Value encodeDescriptor(const std::shared_ptr<KWRFileSystemObject>& descriptor);

#endif  // TIDEMARK_SUPPORT_KWRFILESYSTEMOBJECT_H_

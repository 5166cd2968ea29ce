// An owning handle on a reference-counted file-system object: it drops its reference when it
// goes away. adopt() takes over a reference the caller already owns (a copy... result or a new
// object); retained() takes a new one.
#ifndef TIDEMARK_ENGINE_FS_KWROBJECTREF_H_
#define TIDEMARK_ENGINE_FS_KWROBJECTREF_H_

#include <utility>

template <typename T>
class KWRObjectRef {
 public:
  KWRObjectRef() = default;
  static KWRObjectRef adopt(T* object) { return KWRObjectRef(object); }
  static KWRObjectRef retained(T* object) {
    if (object) object->retain();
    return KWRObjectRef(object);
  }
  KWRObjectRef(const KWRObjectRef& other) : object_(other.object_) {
    if (object_) object_->retain();
  }
  KWRObjectRef(KWRObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  KWRObjectRef& operator=(KWRObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~KWRObjectRef() {
    if (object_) object_->release();
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives up the reference without dropping it.
  T* leak() { return std::exchange(object_, nullptr); }

 private:
  explicit KWRObjectRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

#endif  // TIDEMARK_ENGINE_FS_KWROBJECTREF_H_

// The disk-image tools behind KWRDiskImageFileSystemObject: creating, mounting, growing,
// compressing and unmounting image files. The framework only states what it needs; the
// platform layer supplies the implementation and installs it as the default manager at program
// start (without one, every operation fails and says that disk images are not available).
//
// While a tool works, its progress is posted on the default notification centre as
// kStatusDidChangeNotification, on the working thread, with any of "message" (string),
// "isIndetermediate" (bool) and "advancement" (number, 0-100).
//
// Thread-safety: implementations serve one operation at a time per thread; forceStopTask() may
// be called from any thread and stops the tool that runs at that moment.
#ifndef TIDEMARK_SUPPORT_KWRHDIUTILITIES_H_
#define TIDEMARK_SUPPORT_KWRHDIUTILITIES_H_

#include <cstdint>
#include <functional>
#include <string>

class KWRHDIUtilities {
 public:
  static constexpr const char* kStatusDidChangeNotification = "KWRHDIUtilitiesStatusDidChanged";

  // Which image: the file "<name>.<extension>" in an existing folder, and how to treat it.
  struct Image {
    std::string folderPath;
    std::string name;
    bool compressed = false;  // the image is kept compressed (read-only) between runs
  };

  static KWRHDIUtilities* defaultManager();
  // Installs the implementation (not owned; it must outlive every use). Null uninstalls.
  static void setDefaultManager(KWRHDIUtilities* manager);
  // The output of the last tool that ran, for the error a failure reports; "" without a
  // manager.
  static std::string logs();

  virtual ~KWRHDIUtilities() = default;

  // Mounts the image read-only (a compressed image: its compressed form). The mount point, or
  // "" with the reason in logs().
  virtual std::string mountReadOnly(const Image& image) = 0;
  // Mounts the image so that it can be written, creating it when there is none. A compressed
  // image is written through its working copy, made from the compressed form when missing.
  // The mount point, or "" with the reason in logs().
  virtual std::string mountReadWrite(const Image& image) = 0;
  // Unmounts every mount of the image's files. True when none is left mounted.
  virtual bool unmount(const Image& image) = 0;
  // Grows the mounted writable image so that its volume holds `bytes`. True on success.
  virtual bool resize(const Image& image, uint64_t bytes) = 0;
  // Makes the compressed form from the mounted working copy. True on success; true with
  // nothing done for an image that is not kept compressed.
  virtual bool compress(const Image& image) = 0;
  // Stops the tool that runs now; its operation then fails.
  virtual void forceStopTask() = 0;
  // Asked while a tool runs, about five times a second (on the working thread): true stops the
  // tool as forceStopTask does. An empty check asks nothing.
  virtual void setStopCheck(std::function<bool()> check) = 0;
  virtual std::string lastLogs() const = 0;
};

#endif  // TIDEMARK_SUPPORT_KWRHDIUTILITIES_H_

// Turning descriptors into file-system objects, waiting for disks that are not there, and
// running the applications a script names.
#include <cctype>
#include <filesystem>
#include <memory>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRExecuteScriptOrAppObjectAction.h"
#include "engine/actions/KWRHDIUtilObjectActionMount.h"
#include "engine/actions/KWRHDIUtilObjectActionUmount.h"
#include "engine/actions/KWRObjectActionDeleteRight.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRMDObjectInfo.h"
#include "engine/fs/KWRMutableMDObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWRScriptController.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystemIdentityReader.h"
#include "platform/MountWatcher.h"
#include "platform/VolumeMounts.h"
#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRHDIUtilities.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRNetworkFileSystemObject.h"
#include "support/KWROpticalDiskFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/KWRSpotlightSmartFolderFileSystemObject.h"
#include "support/KWRSpotlightSmartFolderMutableFileSystemObject.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/MountTable.h"
#include "support/Paths.h"

namespace {

// Seconds the item-not-found alert waits, in waitForLocalFileSystemObject, for an item on
// removable media to appear.
constexpr double kWaitForDiskSeconds = 30;
// Seconds the volume-not-reachable alert waits in copyLocalObjectInfo for any unresolved item that
// is to be written to.
constexpr double kVolumeNotReachableSeconds = 60;
// Status code carried by the exception that executeFSObject raises, together with the caller's
// error number and KWRNSOSStatusErrorDomain.
constexpr int32_t kFileNotFoundCode = -43;

// Error info about an item: the archived descriptor under "itemData", or an empty dictionary when
// the descriptor is null, so every raise helper accepts a null item.
tdm::Dictionary itemData(const std::shared_ptr<KWRFileSystemObject>& descriptor) {
  tdm::Dictionary info;
  if (descriptor) info.set("itemData", tdm::Data{tdm::archive(*descriptor)});
  return info;
}

// Marked noreturn, so callers can end a path that must yield a value with it and need no return
// after it.
[[noreturn]] void raiseNotFound(const std::shared_ptr<KWRFileSystemObject>& descriptor) {
  throw new KWRCopyObjectException(KWRErrors::kItemNotFound, std::string(), 0,
                                   itemData(descriptor));
}

// Bytes go through unsigned char because toupper is undefined for negative char values; the upper
// case lets the prefix tests below match "ftp" and "FTP" alike.
std::string upperScheme(const KWRFileSystemObject& descriptor) {
  std::string scheme = descriptor.url().scheme();
  for (char& c : scheme)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return scheme;
}

// rfind from position 0 matches only at the start, so this is a prefix test: "SFTP" does not start
// with "FTP".
bool startsWithAny(const std::string& text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (text.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A path on a removable disk: below one of the folders where such disks are mounted (what
// "/Volumes" is elsewhere), not one of those folders itself.
bool isOnRemovableMedia(const std::string& path) {
  // The second test rejects any path that a root lies inside, so a root itself never counts as
  // being on removable media.
  for (const std::string& root : tdm::paths::removableMediaRoots()) {
    if (tdm::pathIsInside(path, root) && !tdm::pathIsInside(root, path)) return true;
  }
  return false;
}

// A saved search: a source that lists what the search finds now.
KWRFSObjectInfo* copySearchObjectInfo(const KWRSpotlightSmartFolderFileSystemObject& search) {
  // The search's setting chooses between keeping only the first item found for a name and keeping
  // every one under a new name.
  KWRMDObjectInfoConflictOptions conflicts =
      search.copyOnlyTheLatestFileWhenConflicts() ? kKWRMDKeepFirstOnly : kKWRMDKeepAllRenamed;
  KWRMDObjectInfo* source;
  // Searches built from editable conditions give their predicates and scope paths; any other
  // search gives its fixed predicate string and sources. The caller owns the returned object.
  if (auto* conditions =
          dynamic_cast<const KWRSpotlightSmartFolderMutableFileSystemObject*>(&search)) {
    source = new KWRMutableMDObjectInfo(conditions->fixedPredicates(), conditions->allScopePaths(),
                                        conflicts);
  } else {
    source = new KWRMDObjectInfo(search.fixedPredicateString(), search.sources(), conflicts);
  }
  source->setSearchName(search.name());
  return source;
}

}  // namespace

// The item may be null, as it is in the unavailable controller; the words go under "feature", next
// to any item data.
void KWRScriptController::raiseNotAvailable(const std::string& feature,
                                            const std::shared_ptr<KWRFileSystemObject>& item) {
  tdm::Dictionary info = itemData(item);
  info.set("feature", feature);
  throw new KWRCopyObjectException(KWRErrors::kFeatureNotAvailable, std::string(), 0,
                                   std::move(info));
}

// Dispatches on the descriptor's dynamic type: local and network items, saved searches, and disk
// images each get their own path. Optical disks raise not-available, and any other kind raises
// not-supported. A null descriptor gives null. The caller owns the result.
KWRFSObjectInfo* KWRScriptController::copyObjectInfoForFSObject(
    const std::shared_ptr<KWRFileSystemObject>& descriptor, bool openForReading, bool noWait) {
  if (!descriptor) return nullptr;
  if (dynamic_cast<KWRLocalFileSystemObject*>(descriptor.get()) != nullptr ||
      dynamic_cast<KWRNetworkFileSystemObject*>(descriptor.get()) != nullptr) {
    return copyLocalObjectInfo(descriptor, openForReading, noWait);
  }
  if (auto search =
          std::dynamic_pointer_cast<KWRSpotlightSmartFolderFileSystemObject>(descriptor)) {
    return copySearchObjectInfo(*search);
  }
  if (auto image = std::dynamic_pointer_cast<KWRDiskImageFileSystemObject>(descriptor)) {
    return copyDiskImageObjectInfo(image, openForReading);
  }
  if (dynamic_cast<KWROpticalDiskFileSystemObject*>(descriptor.get()) != nullptr) {
    raiseNotAvailable("CDs and DVDs", descriptor);
  }
  throw new KWRCopyObjectException(KWRErrors::kNotSupported);
}

KWRFSObjectInfo* KWRScriptController::copyLocalObjectInfo(
    const std::shared_ptr<KWRFileSystemObject>& descriptor, bool openForReading, bool noWait) {
  bool network = dynamic_cast<KWRNetworkFileSystemObject*>(descriptor.get()) != nullptr;
  // Servers reached through these protocols hold no file system to compare.
  if (network &&
      startsWithAny(upperScheme(*descriptor), {"FTP", "FTPS", "HTTPCURL", "HTTPSCURL"})) {
    return nullptr;
  }
  // For a local item, the volume the script recorded is mounted again first, so that currentURL
  // below can resolve.
  if (!network) mountRecordedVolume(descriptor);
  tdm::Url current = descriptor->currentURL();
  // An unresolved network volume is mounted here, and a successful mount joins mountedDrives_. A
  // not-supported error raises not-available. Any other failure goes on to the waits and then to
  // not-found.
  if (current.empty() && network) {
    std::shared_ptr<KWRError> error;
    if (descriptor->mount(&error)) {
      mountedDrives_.push_back(descriptor);
      current = descriptor->currentURL();
    } else if (error && error->code() == KWRErrors::kNotSupported) {
      raiseNotAvailable("mounting network volumes", descriptor);
    }
  }
  // Only items that are to be written wait for their volume. An absent item that is opened for
  // reading goes straight to not-found. After the 60 s alert, a local item under a removable-media
  // root gets a further 30 s alert, unless noWait is set.
  if (current.empty() && !openForReading) {
    // The item may come: a disk being connected, a volume being mounted by someone else.
    waitWithAlertForDescriptor(
        makeAlert(KWRErrors::kVolumeNotReachable, alertContext(), itemData(descriptor)), descriptor,
        kVolumeNotReachableSeconds);
    current = descriptor->currentURL();
    auto local = std::dynamic_pointer_cast<KWRLocalFileSystemObject>(descriptor);
    if (current.empty() && local && isOnRemovableMedia(local->path()) && !noWait) {
      waitForLocalFileSystemObject(local);
      current = descriptor->currentURL();
    }
  }
  if (current.empty()) raiseNotFound(descriptor);
  // If construction throws, the raw exception is adopted by KWRCopyObjectExceptionPtr and freed,
  // and not-found for this descriptor is raised in its place.
  try {
    return new KWRLocalFSObjectInfo(current.path());
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    raiseNotFound(descriptor);
  }
}

void KWRScriptController::mountRecordedVolume(
    const std::shared_ptr<KWRFileSystemObject>& descriptor) {
  // Acts only with a script, outside a dry run and when running as root. The identity comes from
  // the file systems the script recorded, keyed by the descriptor's absolute URL.
  if (!script_ || dryRun_ || !runningAsRoot_) return;
  std::optional<tdm::FileSystemIdentity> recorded = tdm::FileSystemIdentity::fromDictionary(
      script_->rootFileSystems().get(descriptor->url().absoluteString()));
  // Nothing is done without a recorded UUID, or when the recorded mount point is the root.
  if (!recorded || recorded->uuid.empty() || recorded->mountPoint == "/") return;
  std::string path = descriptor->url().path();
  if (!tdm::pathIsInside(path, recorded->mountPoint)) return;
  // The identity is read at the path, or at the mount point when the path gives none. If it
  // matches the recorded one, the disk is already in place.
  std::optional<tdm::FileSystemIdentity> current = tdm::readFileSystemIdentity(path);
  if (!current) current = tdm::readFileSystemIdentity(recorded->mountPoint);
  if (current && current->sameFileSystemAs(*recorded)) return;
  // The disk must be attached and mounted nowhere else: then it goes back where the script
  // saw it, on a mount point that is there and empty (a folder is never made for it, and
  // nothing mounted is covered).
  std::string device = tdm::deviceWithUUID(recorded->uuid);
  auto table = tdm::MountTable::read();
  // The disk must be attached (its device found by UUID), and the mount table must be readable and
  // must hold no entry with that device as its source.
  if (device.empty() || !table || table->lastEntryWithSource(device) != nullptr) return;
  const tdm::MountEntry* holder = table->entryContaining(recorded->mountPoint);
  if (holder != nullptr && holder->mountPoint == recorded->mountPoint) return;
  std::error_code ec;
  // The error_code forms make a missing or unreadable mount point count as unusable, not throw.
  if (!std::filesystem::is_directory(recorded->mountPoint, ec) ||
      !std::filesystem::is_empty(recorded->mountPoint, ec)) {
    return;
  }
  std::string error;
  // A failed mount is only logged: resolution goes on, and may still wait or raise not-found.
  if (!tdm::mountFileSystem(device, recorded->mountPoint, recorded->fsType, false, "", &error)) {
    tdm::log::log("Cannot mount {}: {}", recorded->description(), error);
    return;
  }
  tdm::log::log("Mounted {} for the run", recorded->description());
  mountedDrives_.push_back(descriptor);
  // The identity key maps to the mount point used, alongside the descriptor in mountedDrives_.
  mountedLocalVolumes_.set(descriptor->identityKey(), recorded->mountPoint);
}

KWRFSObjectInfo* KWRScriptController::copyDiskImageObjectInfo(
    const std::shared_ptr<KWRDiskImageFileSystemObject>& image, bool openForReading) {
  const auto& parent = image->parentFolder();
  // Images are not opened over file-transfer protocols.
  if (dynamic_cast<KWRNetworkFileSystemObject*>(parent.get()) != nullptr &&
      startsWithAny(upperScheme(*parent), {"FTP", "FTPS", "SFTP"})) {
    return nullptr;
  }
  // Raises disk-image-not-opened with the image tools' logs under "logs", as well as the item
  // data.
  auto cannotOpen = [&]() {
    tdm::Dictionary info = itemData(image);
    info.set("logs", KWRHDIUtilities::logs());
    throw new KWRCopyObjectException(KWRErrors::kDiskImageNotOpened, std::string(), 0,
                                     std::move(info));
  };
  tdm::Url current = image->currentURL();
  // A program without the image tools uses only images someone else mounted.
  if (current.empty() && KWRHDIUtilities::defaultManager() == nullptr) {
    raiseNotAvailable("disk images", image);
  }
  // For reading, the image's own mount() is used, and the image joins mountedDrives_ only if that
  // yields a URL.
  if (openForReading) {
    if (current.empty() && image->mount()) {
      current = image->currentURL();
      if (!current.empty()) mountedDrives_.push_back(image);
    }
    if (current.empty()) cannotOpen();
    return localObjectAt(current, image);
  }
  // A dry run cannot mount an image it must write to. Otherwise the mount runs as an action
  // through runToolAction, so the messaging channel reports it; case sensitivity comes from the
  // copy settings.
  if (dryRun_ && current.empty()) raiseNotAvailable("disk images in a dry run", image);
  auto* mount = new KWRHDIUtilObjectActionMount(image, copySettings_.params.caseSensitive != 0);
  adoptAction(mount);
  runToolAction(mount);
  current = mount->mountedURL();
  if (current.empty()) {
    // An empty URL after a stopped run is reported as kStopped, not as an image that could not be
    // opened.
    if (runIsStopped()) throw new KWRCopyObjectException(KWRErrors::kStopped);
    cannotOpen();
  }
  mountedDrives_.push_back(image);
  // For a compressed image, the finishing actions get two deletions (the shadow file and the
  // read-write file beside the image in its parent folder) and then the unmount, in that order.
  // The parent is resolved for writing with noWait set. If that resolution fails, its exception is
  // discarded and no finishing actions are added.
  if (image->compressed()) {
    // A stopped run leaves the compressed image as it was: its working copy, which the run
    // may have left half done, is unmounted and removed.
    KWRObjectRef<KWRFSObjectInfo> folder;
    try {
      folder = KWRObjectRef<KWRFSObjectInfo>::adopt(copyObjectInfoForFSObject(parent, false, true));
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr ignored(raw);
    }
    if (folder) {
      for (const char* extension : {KWRDiskImageFileSystemObject::kShadowExtension,
                                    KWRDiskImageFileSystemObject::kReadWriteExtension}) {
        auto item = KWRObjectRef<KWRFSObjectInfo>::adopt(
            new KWRLocalFSObjectInfo(folder.get(), image->diskImageName() + "." + extension));
        item->refreshInfo();
        auto* deletion = new KWRObjectActionDeleteRight(item.get());
        adoptAction(deletion);
        finishingActions_.push_back(deletion);
      }
      auto* unmount = new KWRHDIUtilObjectActionUmount(image);
      adoptAction(unmount);
      finishingActions_.push_back(unmount);
    }
  }
  return localObjectAt(current, image);
}

// The same conversion as at the end of copyLocalObjectInfo: a failure to build the object info
// becomes not-found for the descriptor.
KWRFSObjectInfo* KWRScriptController::localObjectAt(
    const tdm::Url& url, const std::shared_ptr<KWRFileSystemObject>& descriptor) {
  try {
    return new KWRLocalFSObjectInfo(url.path());
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    raiseNotFound(descriptor);
  }
}

void KWRScriptController::runToolAction(KWRObjectAction* action) {
  // The channel is read once, so the same channel is given the action before it runs and reports
  // it afterwards; with no channel, the action just runs.
  KWRUtilMessenging* channel = channel_;
  if (channel != nullptr) channel->setCurrentAction(action);
  action->run();
  if (channel != nullptr) channel->sendCopyAction(action);
}

void KWRScriptController::waitForLocalFileSystemObject(
    const std::shared_ptr<KWRLocalFileSystemObject>& descriptor) {
  waitWithAlertForDescriptor(
      makeAlert(KWRErrors::kItemNotFound, alertContext(), itemData(descriptor)), descriptor,
      kWaitForDiskSeconds);
}

// Returns dismissed at once when the descriptor already resolves. Otherwise the alert waits up to
// seconds, and any mount change that makes the descriptor resolve dismisses it early. Without a
// main run loop there is no watcher, and the alert waits the full time unless someone else
// dismisses it.
KWRAlertResult KWRScriptController::waitWithAlertForDescriptor(
    const std::shared_ptr<KWRUtilAlert>& alert,
    const std::shared_ptr<KWRFileSystemObject>& descriptor, double seconds) {
  // The watcher runs on the main thread's loop, which is free while this thread waits; it only
  // reads the descriptor and dismisses the alert.
  std::unique_ptr<tdm::MountWatcher> watcher;
  if (tdm::RunLoop* loop = services().mainRunLoop) {
    watcher =
        std::make_unique<tdm::MountWatcher>(*loop, [alert, descriptor](const tdm::MountEntry&) {
          if (!descriptor->currentURL().empty()) alert->dismiss();
        });
  }
  // A disk that came while the watcher was being set up is not waited for.
  if (!descriptor->currentURL().empty()) return KWRAlertResultDismissed;
  KWRAlertResult result = alert->waitForAlertResult(seconds);
  // Destroying the watcher ends its callbacks before the result is returned.
  watcher.reset();
  return result;
}

void KWRScriptController::executeFSObject(const std::shared_ptr<KWRFileSystemObject>& descriptor,
                                          int32_t errorNumber) {
  // Raises the caller's error number, with the descriptor's URL under "ApplicationPath" when there
  // is one.
  auto notFound = [&]() {
    tdm::Dictionary info;
    if (descriptor) info.set("ApplicationPath", descriptor->url().absoluteString());
    throw new KWRCopyObjectException(errorNumber, KWRNSOSStatusErrorDomain, kFileNotFoundCode,
                                     std::move(info));
  };
  if (!descriptor) notFound();
  tdm::Url current = descriptor->currentURL();
  if (current.empty() && descriptor->mount()) current = descriptor->currentURL();
  // Null, unresolved after one mount attempt, or not a file URL: each raises not-found.
  if (current.empty() || !current.isFileURL()) notFound();
  KWRObjectRef<KWRFSObjectInfo> item;
  try {
    item = KWRObjectRef<KWRFSObjectInfo>::adopt(new KWRLocalFSObjectInfo(current.path()));
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    notFound();
  }
  // Runs with the engine's rights (the script owner's), from its path alone.
  auto* action = new KWRExecuteScriptOrAppObjectAction(item.get(), errorNumber);
  adoptAction(action);
  runToolAction(action);
}

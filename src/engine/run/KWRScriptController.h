// Turns one script into engine objects and drives the kind-specific steps of a run for the main
// controller: resolving the sources and the destination (waiting for a removable disk that is
// not there), one preflight per source, the mass-deletion warning, the free-space check, the
// copy object, the post-run steps (application, chained script, sleep, shutdown) and unmounting.
// It also keeps the run's copy settings (made current for the file-system objects while the
// controller lives), the action queue, the finishing actions of a stopped run and the script's
// table of ignored error numbers.
//
// Exactly one controller exists in a run (sSharedInstance, set by the constructor, read only by
// the production components). The subclasses per script kind give the comparison
// (preflightWithSourceAndDestination) and extend the steps.
//
// Collaborators: the KWRRunServices given to the constructor by the main controller, and the
// channel and filter controller it gives once it has made them. The comparisons and the copy
// object this controller makes get theirs from runContext(), which hands them this controller
// as their action sink.
//
// Thread-safety: the run's steps are called on the main controller's worker thread. The ignore
// table, copyDestination() and adoptAction() may be used from any thread; actionFinished() is
// called from the channel's thread.
#ifndef TIDEMARK_ENGINE_RUN_KWRSCRIPTCONTROLLER_H_
#define TIDEMARK_ENGINE_RUN_KWRSCRIPTCONTROLLER_H_

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/actions/KWRActionQueue.h"
#include "engine/actions/KWRActionSink.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/reporting/KWRActionLedger.h"
#include "engine/reporting/KWRUtilAlert.h"
#include "engine/run/KWRRunContext.h"
#include "engine/run/KWRRunServices.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRReasonForLaunchingScript.h"
#include "support/Url.h"
#include "support/Value.h"

class KWRCopyObject;
class KWRDiskImageFileSystemObject;
class KWRFileSystemObject;
class KWRFSObjectInfo;
class KWRLocalFileSystemObject;
class KWRObjectAction;
class KWRPreflight;
class KWRScript;
class KWRUtilFilterController;
class KWRUtilMessenging;

class KWRScriptController : public KWRActionLedger, public KWRActionSink {
 public:
  static inline KWRScriptController* sSharedInstance = nullptr;

  // Takes the script owner's language for every text of the run (from the owner's "localeArray"
  // preference). A null script gives a controller with the initial settings of a run by this
  // process's user and no script (used by tests of the parts around it). The services come from
  // the main controller.
  explicit KWRScriptController(std::shared_ptr<KWRScript> script = nullptr, bool preview = false,
                               KWRReasonForLaunchingScript reason = KWRReasonUserWithoutTaskManager,
                               KWRRunServices services = {});
  virtual ~KWRScriptController();
  KWRScriptController(const KWRScriptController&) = delete;
  KWRScriptController& operator=(const KWRScriptController&) = delete;

  // The parts the main controller makes after this controller (see KWRRunServices); each must
  // outlive it. Given before prepare().
  void setChannel(KWRUtilMessenging* channel) { channel_ = channel; }
  void setFilterController(KWRUtilFilterController* filters) { filters_ = filters; }
  // What the comparisons and the copy object of the run are given: the run's parts, this
  // controller as their action sink, the script and the walk's options.
  KWRRunContext runContext();

  // Resolves every source and, with the first, the destination; pushes one preflight per source
  // onto the main controller's queue (which owns them); registers the roots with the filter
  // controller; then runs the preparation application when the script asks for one. Raises
  // 2000 for a source or destination that cannot be found (after waiting for it where it may
  // still come), 2004 for one that lies on another file system than the script recorded (a
  // disk that is not mounted), 1060 for media this build cannot use, 4000 for a preparation
  // application that cannot be run.
  virtual void prepare(std::deque<KWRPreflight*>* preflights);
  // After a successful run: records in the script the file systems of roots it had none for,
  // the post-execution application (4001 when it cannot be run), then the chained script, sleep
  // or shutdown through the daemon, then the owner's date of the last run.
  virtual void finish();
  // After the copy phase (also of a stopped run): compresses a disk-image destination.
  virtual void runFinished();
  // A new comparison of one source with the destination; the caller owns it. Each kind has its
  // own; the base raises 10000.
  virtual KWRPreflight* preflightWithSourceAndDestination(KWRFSObjectInfo* source,
                                                          KWRFSObjectInfo* destination);
  // Raises 3050 when the destination lacks the space the comparisons found necessary (unless
  // the destination accepts splitting over several media).
  virtual void checkAvailableSize();
  // After all comparisons: asks before deleting a large share of the scanned files (alert
  // 30000). Only "continue" (0), or an earlier "don't ask again", lets the deletions happen;
  // "stop" and a dismissal stop the run. Left unanswered, the run fails with 3060 unless the
  // script allows large deletions in unattended runs. Deleting all of a side's files (or the
  // script's confirmation share of them) is asked even when ignored and needs "continue".
  virtual void preflightEnded();
  // A new copy object for the queue; the caller owns it.
  virtual KWRCopyObject* prepareCopyPhase();
  // Unmounts what the run mounted, as the script's post-execution options say.
  virtual void unmountMountedDrives();
  // The resolved destination with a new reference (the caller releases it); null before it
  // is resolved.
  KWRFSObjectInfo* copyDestination() override;
  // Told of every finished action the channel counted.
  void actionFinished(KWRObjectAction* action) override;
  // True when each source folder is walked against a folder of its own name inside the
  // destination rather than against the destination itself.
  virtual bool createSourceSubfolders() const { return false; }
  virtual bool isOptical() const;
  // Told of each resolved source root, in order, before its comparison is made.
  virtual void setSource(KWRFSObjectInfo* source);
  // True when files read by the preflights should be scanned by an on-access scanner.
  virtual bool scansWithAntivirus() const;

  // The script's table of error numbers the user chose to ignore. It lives in the script
  // document (saved at once), so an ignored alert stays ignored in later runs.
  void setIgnoreError(int errorNumber, bool ignore) override;
  bool getIgnoreError(int errorNumber) const override;

  // A new file-system object for a descriptor (the caller owns it), or null for a server
  // reached by a protocol the engine cannot copy from. A local or server folder that is not
  // there is waited for unless openForReading (alert 30016, then, for a folder on a removable
  // disk and unless noWait, alert 2000 while watching for the disk); raises 2000 when it still
  // cannot be found, 1060 for media this build cannot use (discs, servers
  // that would have to be mounted) and 10000 for an unknown kind of descriptor. A disk
  // image is mounted (created for writing when missing); see copyDiskImageObjectInfo.
  KWRFSObjectInfo* copyObjectInfoForFSObject(const std::shared_ptr<KWRFileSystemObject>& descriptor,
                                             bool openForReading, bool noWait);
  // Runs the program a descriptor names (no shell, no arguments) and waits for it to end.
  // Raises errorNumber (domain OSStatus; code -43 with "ApplicationPath" when it cannot be
  // found, else the exit status) when it cannot be run or does not succeed.
  void executeFSObject(const std::shared_ptr<KWRFileSystemObject>& descriptor, int32_t errorNumber);
  // Shows alert 2000 for up to 30 seconds while watching the mounts on the main run loop;
  // returns as soon as the descriptor can be reached, or when the alert is answered.
  void waitForLocalFileSystemObject(const std::shared_ptr<KWRLocalFileSystemObject>& descriptor);

  // Whether the comparisons follow symbolic links (the backup option).
  bool resolveAliases() const { return resolveAliases_; }
  // The script being run; null for a controller without one.
  const std::shared_ptr<KWRScript>& script() const { return script_; }
  bool isPreview() const { return preview_; }
  // A dry run compares as a real run does but changes nothing anywhere: no probe in the
  // destination, no preparation application, no questions (what a real run would ask or refuse
  // is noted instead, see dryRunWarnings), no records of the run. Set before prepare().
  void setDryRun(bool dryRun);
  bool isDryRun() const { return dryRun_; }
  // What a real run would have asked or refused, as archived errors (any thread).
  void addDryRunWarning(int32_t number, tdm::Dictionary info);
  tdm::Array dryRunWarnings() const;
  KWRReasonForLaunchingScript reason() const { return reason_; }
  bool isRunningAsRoot() const { return runningAsRoot_; }
  // The copy parameters and buffer shared with the file-system objects.
  KWRCopySettings& copySettings() { return copySettings_; }
  // While on, the channel holds finished copy actions back until they are pushed (a disc
  // being written reports its actions once they are on the disc). Any thread.
  bool deferredReporting() const override { return deferredReporting_.load(); }
  void setDeferredReporting(bool on) override { deferredReporting_.store(on); }
  // Set by checkAvailableSize when the copy must be split over several media.
  bool needsSeveralMedia() const { return needsSeveralMedia_; }
  // What was mounted for the run, in order.
  const std::vector<std::shared_ptr<KWRFileSystemObject>>& mountedDrives() const {
    return mountedDrives_;
  }

  // The run's actions, filled by the preflights and run by the copy object.
  KWRActionQueue& actionQueue() override { return actionQueue_; }
  // Actions that undo what a stopped run started; run last pushed first.
  std::vector<KWRObjectAction*>& finishingActions() override { return finishingActions_; }
  // Keeps an action made during the run alive until the controller goes away: the queue and
  // the channel hold actions by pointer only. May be called from any thread.
  void adoptAction(KWRObjectAction* action) override;
  // What the run's alerts need: this controller's ignore table, and the main controller's
  // answer to an alert being shown.
  KWRAlertContext alertContext() { return {this, services_.alertShown}; }
  const KWRRunServices& services() const { return services_; }
  // The run's channel and filter controller; null until given (and for a controller used on
  // its own).
  KWRUtilMessenging* channel() const { return channel_; }
  KWRUtilFilterController* filterController() const { return filters_; }
  // True once the run is stopped (never for a controller used on its own).
  bool runIsStopped() const;

 protected:
  // Takes over the caller's reference (null allowed), releasing the previous destination.
  void setDestination(KWRFSObjectInfo* destination);
  // The error of a script that needs something this build cannot do yet.
  [[noreturn]] static void raiseNotAvailable(const std::string& feature,
                                             const std::shared_ptr<KWRFileSystemObject>& item);
  // Runs an action of the tools (mounting, compressing, repairing) as the channel's current
  // action and reports it as a finished copy action. Its fatal error leaves this call.
  void runToolAction(KWRObjectAction* action);
  // Shows the alert and waits for its answer, or until the descriptor can be reached (the
  // alert is then dismissed). Without a main run loop only the answer ends the wait.
  KWRAlertResult waitWithAlertForDescriptor(const std::shared_ptr<KWRUtilAlert>& alert,
                                            const std::shared_ptr<KWRFileSystemObject>& descriptor,
                                            double seconds);

  std::shared_ptr<KWRScript> script_;
  KWRActionQueue actionQueue_;
  std::vector<KWRObjectAction*> finishingActions_;
  bool resolveAliases_ = false;
  bool doNotDeleteAnything_ = false;
  bool needsSeveralMedia_ = false;

 private:
  bool dryRun_ = false;
  mutable std::mutex dryRunWarningsMutex_;
  tdm::Array dryRunWarnings_;
  // Raises 2004 when a local root lies on another file system than the script recorded for it
  // (its disk is not mounted); a root with no record yet is remembered for recording.
  void checkRootFileSystem(KWRFSObjectInfo* root,
                           const std::shared_ptr<KWRFileSystemObject>& descriptor);
  // Stores the file systems of roots that had none recorded (after a successful run).
  void recordRootFileSystems();
  // Saves the script document with its owner's rights (see tdm::ThreadFileAccess).
  bool saveScriptAsOwner(std::string* error);
  // A disk image: mounted for reading, or mounted (created when missing) for writing through
  // a mount action; raises 2021 with the tools' output when it cannot be opened, 5000 when a
  // stop ended the mounting.
  KWRFSObjectInfo* copyDiskImageObjectInfo(
      const std::shared_ptr<KWRDiskImageFileSystemObject>& image, bool openForReading);
  KWRFSObjectInfo* localObjectAt(const tdm::Url& url,
                                 const std::shared_ptr<KWRFileSystemObject>& descriptor);
  // A local root on a disk that is attached but not mounted (the script recorded its file
  // system): mounted where the script saw it, for the run (root only).
  void mountRecordedVolume(const std::shared_ptr<KWRFileSystemObject>& descriptor);
  KWRFSObjectInfo* copyLocalObjectInfo(const std::shared_ptr<KWRFileSystemObject>& descriptor,
                                       bool openForReading, bool noWait);
  void resolveDestination();
  // For a disk-image destination, the room on the volume that holds the image file; 0 when
  // the destination is no image or the room cannot be read.
  uint64_t roomBesideDiskImage();

  const KWRRunServices services_;
  KWRUtilMessenging* channel_ = nullptr;
  KWRUtilFilterController* filters_ = nullptr;
  bool runningAsRoot_;
  bool preview_;
  KWRReasonForLaunchingScript reason_;
  KWRCopySettings copySettings_;
  std::vector<std::shared_ptr<KWRFileSystemObject>> mountedDrives_;
  // Mount points of the local volumes the run mounted, by descriptor identity.
  tdm::Dictionary mountedLocalVolumes_;
  KWRFSObjectInfo* destination_ = nullptr;
  std::atomic<bool> deferredReporting_{false};
  // File systems of roots the script has no record of yet, by root URL.
  tdm::Dictionary newRootFileSystems_;
  std::mutex adoptedActionsMutex_;
  std::vector<std::unique_ptr<KWRObjectAction>> adoptedActions_;
  // Serialises changes of the ignore table (alerts may set it from the channel's thread).
  mutable std::mutex ignoreTableMutex_;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRSCRIPTCONTROLLER_H_

// What a run has to do and has done: action counts by kind and side, byte sizes, scan counts
// and the time spent in phases of unknown length. Published as one dictionary.
//
// Written by the channel's timer thread (to-do counts), the copy thread (done counts) and the
// preflight threads (scan counts), read by the message thread; every field is an atomic, so a
// reader may see a count one step behind but never a torn value.
//
// The channel applies the counting rules through countPublishedAction() and
// countFinishedAction(): an action weighs in the to-do counts when it counts in the statistics,
// and a failed one in the failure counts once per package (a failure inside a package stands
// for the package); an error the user chose to ignore moves nothing, and a disabled action
// (13000) adds its size to the errors without counting as a failure.
#ifndef TIDEMARK_ENGINE_REPORTING_KWRUTILSTATISTICS_H_
#define TIDEMARK_ENGINE_REPORTING_KWRUTILSTATISTICS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "support/Value.h"

class KWRObjectAction;

// Which counter of a KWActionCountByKind an action moves.
enum KWActionCountItem : int {
  KWCountCreatedLeft = 0,
  KWCountCreatedRight,
  KWCountDeletedLeft,
  KWCountDeletedRight,
  KWCountUpdatedLeft,
  KWCountUpdatedRight,
  KWCountLinkedLeft,
  KWCountLinkedRight,
};

struct KWActionCountByKind {
  std::atomic<uint32_t> counters[8] = {};

  void raise(KWActionCountItem item) { counters[item].fetch_add(1, std::memory_order_relaxed); }
  uint32_t get(KWActionCountItem item) const {
    return counters[item].load(std::memory_order_relaxed);
  }
  uint64_t sum() const;
  tdm::Dictionary propertyList() const;
};

class KWRUtilStatistics {
 public:
  static inline KWRUtilStatistics* sSharedInstance = nullptr;

  // Everything zero, the start date now, and an indeterminate phase running: a run begins
  // with work whose length is unknown.
  KWRUtilStatistics();
  ~KWRUtilStatistics();
  KWRUtilStatistics(const KWRUtilStatistics&) = delete;
  KWRUtilStatistics& operator=(const KWRUtilStatistics&) = delete;

  void startIndeterminatePhase();
  void stopIndeterminatePhase();
  bool isIndeterminatePhase() const;

  // The published dictionary; "indeterminateTime" includes a running phase up to now.
  // currentActionSizeCopied is what the action being run has copied so far.
  tdm::Dictionary copyPropertyListValue(uint64_t currentActionSizeCopied = 0) const;
  // Fraction of the run done: every action weighs as much as 32768 bytes of copying.
  double percentageDone(uint64_t currentActionSizeCopied = 0) const;

  // Counts an action a preflight published: one more action and, when it counts in the
  // statistics, its sizes and its to-do counter.
  void countPublishedAction(KWRObjectAction* action);
  // Counts an action the copy engine finished. isIgnored tells whether the user chose to
  // ignore an error number (may be empty: nothing is ignored). Returns whether the action is
  // to be logged and handed to the script controller: false for an action that does not count
  // and has no error, and for a failure in a package (or of a folder's information) that was
  // counted already.
  bool countFinishedAction(KWRObjectAction* action,
                           const std::function<bool(int32_t)>& isIgnored = {});

  std::atomic<uint32_t> scannedFiles{0};
  std::atomic<uint32_t> scannedDirectories{0};
  // The files met on each side (a pair counts on both): how much a side holds, against which
  // its deletions are weighed. Not published.
  std::atomic<uint32_t> scannedFilesLeft{0};
  std::atomic<uint32_t> scannedFilesRight{0};
  KWActionCountByKind actionsToDoOnFile;
  KWActionCountByKind actionsToDoOnDirectories;
  KWActionCountByKind actionsDoneOnFile;
  KWActionCountByKind actionsDoneOnDirectories;
  KWActionCountByKind errorDoneOnFile;
  KWActionCountByKind errorDoneOnDirectories;
  std::atomic<uint64_t> sizeToCopyLeft{0}, sizeToCopyRight{0};
  std::atomic<uint64_t> sizeToDeleteLeft{0}, sizeToDeleteRight{0};
  // The disk space the actions on the right take and free (holes of sparse files left out):
  // what the destination's free space is weighed against. Not published.
  std::atomic<uint64_t> spaceToCopyRight{0}, spaceToFreeRight{0};
  std::atomic<uint64_t> sizeCopiedLeft{0}, sizeCopiedRight{0};
  std::atomic<int64_t> sizeOfUnfinishedActionsCopied{0};
  std::atomic<uint64_t> sizeOfErrorsOnLeft{0}, sizeOfErrorsOnRight{0};
  std::atomic<uint32_t> numberOfActions{0};
  // Items left out because the script's owner may not read them (13003): reported, not errors.
  std::atomic<uint32_t> unreadableItems{0};
  // Device nodes a run by a user cannot make (13004): reported, not errors.
  std::atomic<uint32_t> skippedItems{0};

 private:
  double indeterminateTimeLocked(double now) const;

  // Raises, in the files or the folders counts, the counter the action chooses.
  static void raiseCounter(KWRObjectAction* action, KWActionCountByKind& files,
                           KWActionCountByKind& folders);
  void addSizeCopied(KWRObjectAction* action);
  // False when the failure belongs to a package or folder whose failure was counted already.
  bool firstFailureOf(KWRObjectAction* action);

  tdm::Date startDate_;
  std::mutex processedFoldersMutex_;
  // Packages and folders whose failures were counted.
  std::set<std::string> processedFolders_;
  mutable std::mutex phaseMutex_;  // guards the two fields below
  double indeterminateTime_ = 0;
  std::optional<double> phaseStart_;  // seconds, monotonic clock
};

#endif  // TIDEMARK_ENGINE_REPORTING_KWRUTILSTATISTICS_H_

// What a run has to do and has done: action counts by kind and side, byte sizes, scan counts
// and the time spent in phases of unknown length. Published as one dictionary.
//
// Written by the channel's timer thread (to-do counts), the copy thread (done counts) and the
// preflight threads (scan counts), read by the message thread; every field is an atomic, so a
// reader may see a count one step behind but never a torn value.
#ifndef TIDEMARK_ENGINE_REPORTING_KWRUTILSTATISTICS_H_
#define TIDEMARK_ENGINE_REPORTING_KWRUTILSTATISTICS_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "support/Value.h"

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

  std::atomic<uint32_t> scannedFiles{0};
  std::atomic<uint32_t> scannedDirectories{0};
  KWActionCountByKind actionsToDoOnFile;
  KWActionCountByKind actionsToDoOnDirectories;
  KWActionCountByKind actionsDoneOnFile;
  KWActionCountByKind actionsDoneOnDirectories;
  KWActionCountByKind errorDoneOnFile;
  KWActionCountByKind errorDoneOnDirectories;
  std::atomic<uint64_t> sizeToCopyLeft{0}, sizeToCopyRight{0};
  std::atomic<uint64_t> sizeToDeleteLeft{0}, sizeToDeleteRight{0};
  std::atomic<uint64_t> sizeCopiedLeft{0}, sizeCopiedRight{0};
  std::atomic<int64_t> sizeOfUnfinishedActionsCopied{0};
  std::atomic<uint64_t> sizeOfErrorsOnLeft{0}, sizeOfErrorsOnRight{0};
  std::atomic<uint32_t> numberOfActions{0};

 private:
  double indeterminateTimeLocked(double now) const;

  tdm::Date startDate_;
  mutable std::mutex phaseMutex_;  // guards the two fields below
  double indeterminateTime_ = 0;
  std::optional<double> phaseStart_;  // seconds, monotonic clock
};

#endif  // TIDEMARK_ENGINE_REPORTING_KWRUTILSTATISTICS_H_

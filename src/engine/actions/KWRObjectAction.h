// One planned step of a run on a left (source) and a right (destination) object: a copy, a
// deletion, a folder creation, a hard link... The comparison creates actions, the action queue
// runs them, and the messaging channel describes them to clients as property lists whose
// "displayedMessage" is a template: "%1$@" stands for the left displayed name ("sourceName"),
// "%2$@" for the right one ("destinationName").
//
// Ownership: an action holds one reference on each of its objects and owns its recorded error.
// The queue holds actions by pointer only; whoever created an action deletes it.
//
// Thread-safety: an action is built on a preflight thread and run on the copy thread, one thread
// at a time. The tag (the user's preview choice) and the real index may be read and written from
// the messaging thread at any time; the rest of an action is read there only while it is not the
// channel's current action, which the copy engine makes it before it runs it.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTION_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTION_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/Value.h"

class KWRFSObjectInfo;
struct KWActionCountByKind;

// Tag values of the preview.
inline constexpr int16_t KWRActionTagPerform = 0;
inline constexpr int16_t KWRActionTagDisabled = 1;

class KWRObjectAction {
 public:
  // Takes a reference on each object (either may be null).
  KWRObjectAction(KWRFSObjectInfo* left, KWRFSObjectInfo* right);
  virtual ~KWRObjectAction();
  KWRObjectAction(const KWRObjectAction&) = delete;
  KWRObjectAction& operator=(const KWRObjectAction&) = delete;

  // The kind sent as "type".
  virtual int getTypeId() = 0;
  // Borrowed; null when the side has no object.
  virtual KWRFSObjectInfo* getInfoLeft();
  virtual KWRFSObjectInfo* getInfoRight();
  // Called instead of run() when the action is withdrawn before it ran: undoes the planning
  // marks its constructor set.
  virtual void cancel();
  // Progress reported by the copy operations working for this action.
  virtual void increaseSizeCopiedBy(uint64_t count);
  virtual bool shouldCountInStats();
  virtual bool isDelete();
  virtual uint64_t sizeDeleted();
  virtual uint64_t sizeCopied();
  virtual uint64_t sizeToCopy();
  // The disk space the action takes and frees on the side it changes, which is less than the
  // sizes for sparse files: copies keep their holes where the destination volume can.
  virtual uint64_t spaceToCopy();
  virtual uint64_t spaceFreed();
  virtual uint64_t displayedSizeToCopy();
  virtual uint64_t displayedSizeCopied();
  // True when the action changes the right side.
  virtual bool isToRight();
  virtual bool rightObjectShouldBeDeletedDurngMove();
  // The non-fatal error the action met, borrowed; null when none.
  virtual KWRCopyObjectException* getError();
  // Takes ownership; null clears the error.
  virtual void setError(KWRCopyObjectException* error);
  // True when the action notices a stop by itself (a copy loop), so that a stop only needs to
  // set the flag.
  virtual bool canHandleStop() const;
  // The message template: "com.norvane.tidemark <type>" unless the kind has its own.
  virtual std::string copyDisplayedMessage();
  // The name of the agent's picture for the kind; empty when none.
  virtual std::string getActionAttributedStringFileName();
  // The queue the action goes to: 0 file deletions, 1 folder deletions, 2 everything else,
  // 3 folder information.
  virtual int weight();
  // "leftURL", "rightURL", "displayedMessage", "sourceName", "destinationName", "type",
  // "sizeCopied", "trueSizeCopied", "sizeToCopy", "rightIsDir", "leftIsDir", in this order,
  // each only when it has a value.
  virtual tdm::Dictionary copyPropertyListValue();
  // The property list plus "AttrStringFileName", "OtherPossibleActions" (the choices the user
  // has, each with its "tag") and "realIndex".
  virtual tdm::Dictionary copyPreviewPropertyListValue();
  // Runs the action unless the user disabled it (error 13000, code 4002). A fatal error
  // (below 10000) leaves run(); any other is recorded (getError) and run() returns normally.
  virtual void run();
  // Whether the object of each side stands for an item of a destination database when the
  // actions are replayed on it.
  virtual bool replaceRightItemWithDatabase();
  virtual bool replaceLeftItemWithDatabase();
  // True for one part of a file split over several media.
  virtual bool isSplitted();
  virtual bool isThisActionDoneOnDirectories();
  // Points *counter at the counter of `counters` that this action moves when it is performed;
  // leaves it null when the action moves none.
  virtual void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                                std::atomic<uint32_t>** counter);
  // The work itself; raises the failure.
  virtual void internalRun();

  // The stable identifier of the action in previews, assigned on first request from one
  // process-wide counter starting at 1.
  uint64_t getRealIndex();
  int16_t tag() const { return tag_.load(std::memory_order_relaxed); }
  void setTag(int16_t tag) { tag_.store(tag, std::memory_order_relaxed); }
  // Where the action sink that keeps the action put it (see KWRActionSink::adoptAction).
  uint32_t sinkSlot() const { return sinkSlot_; }
  void setSinkSlot(uint32_t slot) { sinkSlot_ = slot; }

 protected:
  // Replaces the right object (taking over the caller's reference), for actions whose work
  // makes the right object designate another item.
  void adoptRight(KWRFSObjectInfo* object);
  // Raises error 10000: the action cannot do this.
  [[noreturn]] static void notImplemented();
  // For itemToUpdateForActionCountByKind: the counter at position `item` (KWActionCountItem).
  static void selectCounter(KWActionCountByKind* counters, std::atomic<uint32_t>** counter,
                            int item);
  // A message template in the user's language.
  static std::string messageTemplate(std::string_view text);

 private:
  KWRObjectRef<KWRFSObjectInfo> left_;
  KWRObjectRef<KWRFSObjectInfo> right_;
  KWRCopyObjectExceptionPtr error_;
  std::atomic<int16_t> tag_{KWRActionTagPerform};
  uint32_t sinkSlot_ = UINT32_MAX;
  std::atomic<uint64_t> realIndex_{0};
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTION_H_

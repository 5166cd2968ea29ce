/*
 * Default behaviour shared by every action kind: the base keeps the left and right objects and the
 * recorded error, and answers the size, direction and counting questions with neutral values that
 * kinds override. run() is the entry the queue calls: it turns a disabled action into a skip
 * error, otherwise calls internalRun(), and then sorts whatever was raised into fatal errors,
 * which propagate, and others, which stay on the action. The property-list methods build the
 * dictionaries sent to clients, and the preview one adds the user's choices and the real index
 * that getRealIndex assigns lazily.
 */
#include "engine/actions/KWRObjectAction.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "support/KWRError.h"
#include "support/KWRErrorNumbers.h"
#include "support/Localization.h"

namespace {

// Last index handed out; it starts at 0, so the first action asking gets 1 and 0 stays free to
// mean unassigned in realIndex_.
std::atomic<uint64_t> sLastRealIndex{0};

}  // namespace

KWRObjectAction::KWRObjectAction(KWRFSObjectInfo* left, KWRFSObjectInfo* right)
    : left_(KWRObjectRef<KWRFSObjectInfo>::retained(left)),
      right_(KWRObjectRef<KWRFSObjectInfo>::retained(right)) {}

KWRObjectAction::~KWRObjectAction() = default;

void KWRObjectAction::notImplemented() {
  throw new KWRCopyObjectException(KWRErrors::kNotSupported);
}

KWRFSObjectInfo* KWRObjectAction::getInfoLeft() {
  return left_.get();
}

KWRFSObjectInfo* KWRObjectAction::getInfoRight() {
  return right_.get();
}

void KWRObjectAction::selectCounter(KWActionCountByKind* counters, std::atomic<uint32_t>** counter,
                                    int item) {
  *counter = &counters->counters[item];
}

std::string KWRObjectAction::messageTemplate(std::string_view text) {
  return KWRLocalizedString(text);
}

// adopt takes over the caller's reference, whereas the constructor adds one of its own.
void KWRObjectAction::adoptRight(KWRFSObjectInfo* object) {
  right_ = KWRObjectRef<KWRFSObjectInfo>::adopt(object);
}

void KWRObjectAction::cancel() {}
void KWRObjectAction::increaseSizeCopiedBy(uint64_t) {}
bool KWRObjectAction::shouldCountInStats() {
  return false;
}
bool KWRObjectAction::isDelete() {
  return false;
}
uint64_t KWRObjectAction::sizeDeleted() {
  return 0;
}
uint64_t KWRObjectAction::sizeCopied() {
  return 0;
}
uint64_t KWRObjectAction::sizeToCopy() {
  return 0;
}
uint64_t KWRObjectAction::spaceToCopy() {
  // Space defaults to the sizes, so a kind that only overrides sizeToCopy or sizeDeleted gets the
  // same space figure.
  return sizeToCopy();
}
uint64_t KWRObjectAction::spaceFreed() {
  return sizeDeleted();
}
uint64_t KWRObjectAction::displayedSizeToCopy() {
  return sizeToCopy();
}
uint64_t KWRObjectAction::displayedSizeCopied() {
  return sizeCopied();
}
bool KWRObjectAction::isToRight() {
  return true;
}
bool KWRObjectAction::rightObjectShouldBeDeletedDurngMove() {
  return false;
}

KWRCopyObjectException* KWRObjectAction::getError() {
  return error_.get();
}

// The earlier error held by error_ is dropped; passing null leaves no error.
void KWRObjectAction::setError(KWRCopyObjectException* error) {
  error_.reset(error);
}

bool KWRObjectAction::canHandleStop() const {
  return false;
}

std::string KWRObjectAction::copyDisplayedMessage() {
  // A kind of type 42 with no template of its own would show "com.norvane.tidemark 42".
  return "com.norvane.tidemark " + std::to_string(getTypeId());
}

std::string KWRObjectAction::getActionAttributedStringFileName() {
  return {};
}

int KWRObjectAction::weight() {
  // 2 is the queue for everything that is neither a deletion nor folder information.
  return 2;
}

tdm::Dictionary KWRObjectAction::copyPropertyListValue() {
  tdm::Dictionary plist;
  KWRFSObjectInfo* left = getInfoLeft();
  KWRFSObjectInfo* right = getInfoRight();
  if (left) {
    tdm::Url url = left->copyURL();
    // An object whose URL is empty adds no URL key; its name and folder flag are still added
    // below.
    if (!url.empty()) plist.set("leftURL", url.absoluteString());
  }
  if (right) {
    tdm::Url url = right->copyURL();
    if (!url.empty()) plist.set("rightURL", url.absoluteString());
  }
  // Always present, even for an action with no objects, such as the disk-image actions.
  plist.set("displayedMessage", copyDisplayedMessage());
  if (left) plist.set("sourceName", left->copyDisplayedName());
  if (right) plist.set("destinationName", right->copyDisplayedName());
  plist.set("type", getTypeId());
  plist.set("sizeCopied", displayedSizeCopied());
  plist.set("trueSizeCopied", sizeCopied());
  plist.set("sizeToCopy", displayedSizeToCopy());
  if (right) plist.set("rightIsDir", right->isDirectory());
  if (left) plist.set("leftIsDir", left->isDirectory());
  return plist;
}

tdm::Dictionary KWRObjectAction::copyPreviewPropertyListValue() {
  tdm::Dictionary plist = copyPropertyListValue();
  plist.set("AttrStringFileName", getActionAttributedStringFileName());
  // Copied before OtherPossibleActions and realIndex are added, so the perform choice carries the
  // kind's picture name but does not contain itself.
  tdm::Dictionary perform = plist;
  perform.set("tag", KWRActionTagPerform);
  tdm::Dictionary disable{{"AttrStringFileName", "Disable"}, {"tag", KWRActionTagDisabled}};
  plist.set("OtherPossibleActions", tdm::Array{perform, disable});
  plist.set("realIndex", getRealIndex());
  return plist;
}

void KWRObjectAction::run() {
  try {
    if (tag() == KWRActionTagDisabled) {
      // Thrown into run's own catch: 13000 is not below 10000, so it is recorded on the action
      // like any other non-fatal error instead of leaving run().
      throw new KWRCopyObjectException(KWRErrors::kSkippedByRule, KWRNSOSStatusErrorDomain,
                                       KWRInterruptedByUserOSCode, std::nullopt, getInfoLeft());
    }
    internalRun();
  } catch (KWRCopyObjectException* raw) {
    // Takes ownership of the thrown pointer; release then hands it either to the caller (fatal) or
    // to setError, so it is never freed twice.
    KWRCopyObjectExceptionPtr error(raw);
    if (error->isFatal()) throw error.release();
    setError(error.release());
  }
}

// The side taken by the database follows the direction, so a kind only needs to override
// isToRight.
bool KWRObjectAction::replaceRightItemWithDatabase() {
  return isToRight();
}

bool KWRObjectAction::replaceLeftItemWithDatabase() {
  return !isToRight();
}

bool KWRObjectAction::isSplitted() {
  return false;
}

bool KWRObjectAction::isThisActionDoneOnDirectories() {
  return false;
}

void KWRObjectAction::itemToUpdateForActionCountByKind(KWActionCountByKind*,
                                                       std::atomic<uint32_t>** counter) {
  *counter = nullptr;
}

void KWRObjectAction::internalRun() {
  // Kinds that do real work override this; reaching it raises 10000.
  notImplemented();
}

uint64_t KWRObjectAction::getRealIndex() {
  uint64_t index = realIndex_.load(std::memory_order_acquire);
  if (index != 0) return index;
  // Only the messaging thread assigns indexes; the exchange keeps the first one should two
  // threads ever ask at once.
  uint64_t fresh = sLastRealIndex.fetch_add(1, std::memory_order_relaxed) + 1;
  uint64_t expected = 0;
  // The first caller's CAS stores its fresh number, say 5; a racing caller's CAS fails, it returns
  // the 5 now in expected, and its own number is never used.
  if (realIndex_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  return expected;
}

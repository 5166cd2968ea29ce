/*
 * Moves the left item into the right item's parent folder under the right item's name, then makes
 * the right object designate the moved item when moveTo yields one. Moves of both directions use
 * the left-update counter.
 */
#include "engine/actions/KWRObjectActionMoveBase.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/reporting/KWRUtilStatistics.h"

void KWRObjectActionMoveBase::itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                                               std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountUpdatedLeft);
}

void KWRObjectActionMoveBase::internalRun() {
  KWRFSObjectInfo* target = getInfoRight();
  auto folder = KWRObjectRef<KWRFSObjectInfo>::adopt(target->copyParent());
  std::string name = target->name();
  KWRFSObjectInfo* moved = nullptr;
  getInfoLeft()->moveTo(folder.get(), name, &moved, this);
  // When moveTo yields nothing, the right object stays as it was.
  if (moved != nullptr) adoptRight(moved);
}

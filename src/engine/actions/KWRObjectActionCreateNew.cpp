/*
 * Chooses, for each copy or overwrite, between a plain action and a hard-link action. Sources that
 * are not hard links, and null arguments, go straight to the plain action. For hard-linked
 * sources, planHardLinked consults the registry and marks the destination pending, then planned,
 * around the choice. The copy factories first need a virtual item for the destination name;
 * without one they also fall back to a plain copy. The overwrite factories use the existing object
 * on the receiving side directly.
 */
#include "engine/actions/KWRObjectActionCreateNew.h"

#include <memory>

#include "engine/actions/KWRObjectActionCopyLeft.h"
#include "engine/actions/KWRObjectActionCopyRight.h"
#include "engine/actions/KWRObjectActionCreateHardLinkLeft.h"
#include "engine/actions/KWRObjectActionCreateHardLinkRight.h"
#include "engine/actions/KWRObjectActionOverwriteHardLinkLeft.h"
#include "engine/actions/KWRObjectActionOverwriteHardLinkRight.h"
#include "engine/actions/KWRObjectActionOverwriteLeft.h"
#include "engine/actions/KWRObjectActionOverwriteRight.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"

namespace {

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

// The registry sequence for a hard-linked source: record the pair, keep the destination out of
// the candidates while the action is chosen, look for a planned copy of the same file, then
// mark the destination planned so that later links of the file find it.
template <typename MakeLink, typename MakeCopy>
KWRObjectAction* planHardLinked(KWRFSObjectInfo* source, KWRFSObjectInfo* destination,
                                MakeLink makeLink, MakeCopy makeCopy) {
  KWRFSObjectInfoRegisterHardLinkCorrespondance(source, destination);
  destination->setHardLinkFlag(kKWRHardLinkPending);
  KWRFSObjectInfo* existing = nullptr;
  // Holding the action in unique_ptr frees it should a later step throw; release() hands ownership
  // to the caller.
  std::unique_ptr<KWRObjectAction> action;
  // When the call returns true, existing receives the earlier planned item to link to.
  if (KWRFSObjectInfoShouldCreateHardLink(source, destination, &existing)) {
    action.reset(makeLink(existing));
  } else {
    action.reset(makeCopy());
  }
  // Set on both branches, so the destination counts as planned whether it is linked or copied.
  destination->setHardLinkFlag(kKWRHardLinkPlanned);
  return action.release();
}

bool plansHardLink(KWRFSObjectInfo* source, KWRFSObjectInfo* destination) {
  // Nulls are allowed here; they make every factory build its plain action.
  return source != nullptr && destination != nullptr && source->isHardLink();
}

}  // namespace

KWRObjectAction* KWRObjectActionCopyRightCreateNew(KWRFSObjectInfo* source,
                                                   KWRFSObjectInfo* destinationFolder) {
  if (!plansHardLink(source, destinationFolder)) {
    return new KWRObjectActionCopyRight(source, destinationFolder);
  }
  // adopt takes the returned reference, so the virtual item is released when the factory returns;
  // the actions built below are given destinationFolder, not this object.
  auto destination =
      ObjectRef::adopt(destinationFolder->copyVirtualSubItemWithName(source->name()));
  if (!destination) return new KWRObjectActionCopyRight(source, destinationFolder);
  return planHardLinked(
      source, destination.get(),
      [&](KWRFSObjectInfo* existing) {
        // The link is made in destinationFolder under the source's name and points at the earlier
        // planned item.
        return new KWRObjectActionCreateHardLinkRight(existing, destinationFolder, source->name());
      },
      [&] { return new KWRObjectActionCopyRight(source, destinationFolder); });
}

KWRObjectAction* KWRObjectActionCopyLeftCreateNew(KWRFSObjectInfo* destinationFolder,
                                                  KWRFSObjectInfo* source) {
  if (!plansHardLink(source, destinationFolder)) {
    return new KWRObjectActionCopyLeft(destinationFolder, source);
  }
  auto destination =
      ObjectRef::adopt(destinationFolder->copyVirtualSubItemWithName(source->name()));
  if (!destination) return new KWRObjectActionCopyLeft(destinationFolder, source);
  return planHardLinked(
      source, destination.get(),
      [&](KWRFSObjectInfo* existing) {
        return new KWRObjectActionCreateHardLinkLeft(existing, destinationFolder, source->name());
      },
      [&] { return new KWRObjectActionCopyLeft(destinationFolder, source); });
}

KWRObjectAction* KWRObjectActionOverwriteRightCreateNew(KWRFSObjectInfo* left,
                                                        KWRFSObjectInfo* right) {
  // Overwrites need no virtual item: right itself is the destination that is registered and
  // flagged.
  if (!plansHardLink(left, right)) return new KWRObjectActionOverwriteRight(left, right);
  return planHardLinked(
      left, right,
      [&](KWRFSObjectInfo* existing) {
        return new KWRObjectActionOverwriteHardLinkRight(existing, right);
      },
      [&] { return new KWRObjectActionOverwriteRight(left, right); });
}

KWRObjectAction* KWRObjectActionOverwriteLeftCreateNew(KWRFSObjectInfo* left,
                                                       KWRFSObjectInfo* right) {
  // The arguments are reversed: right is the source and left the destination for the registry.
  if (!plansHardLink(right, left)) return new KWRObjectActionOverwriteLeft(left, right);
  return planHardLinked(
      right, left,
      [&](KWRFSObjectInfo* existing) {
        return new KWRObjectActionOverwriteHardLinkLeft(existing, left);
      },
      [&] { return new KWRObjectActionOverwriteLeft(left, right); });
}

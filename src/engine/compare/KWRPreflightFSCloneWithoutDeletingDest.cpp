#include "engine/compare/KWRPreflightFSCloneWithoutDeletingDest.h"

namespace {

using Case = KWRCompareCase;
using Do = KWRCaseResponse;

constexpr KWRCaseTable kResponses = KWRMakeCaseTable({
    // Files: a is the source item, or the source folder of an item only in the destination; b the
    // destination item, or the destination folder of an item only in the source.
    {Case::FileDeletedFromSource, Do::Nothing},
    {Case::FileDeletedFromDestination, Do::Copy},
    {Case::FileUnchanged, Do::Nothing},
    {Case::FileCreatedInSource, Do::Copy},
    {Case::FileCreatedInDestination, Do::Nothing},
    {Case::FileChangedInSource, Do::Overwrite},
    {Case::FileChangedInDestination, Do::Overwrite},
    // Folders, the same way round.
    {Case::FolderDeletedFromSource, Do::Nothing},
    {Case::FolderDeletedFromDestination, Do::CreateFolderAndWalk},
    {Case::FolderUnchanged, Do::Walk},
    {Case::FolderCreatedInSource, Do::CreateFolderAndWalk},
    {Case::FolderCreatedInDestination, Do::Nothing},
    {Case::FolderChangedInSource, Do::AttributesAndWalk},
    // The attributes of a folder whose content is newer in the destination are kept.
    {Case::FolderChangedInDestination, Do::Walk},
    // Only attributes differ.
    {Case::FileAttributesChangedInDestination, Do::Attributes},
    {Case::FileAttributesChangedInSource, Do::Attributes},
    {Case::FileAttributesChangedOnBothSides, Do::Attributes},
    {Case::FolderAttributesChangedInDestination, Do::AttributesAndWalk},
    {Case::FolderAttributesChangedInSource, Do::AttributesAndWalk},
    {Case::FolderAttributesChangedOnBothSides, Do::AttributesAndWalk},
});

}  // namespace

KWRPreflightFSCloneWithoutDeletingDest::KWRPreflightFSCloneWithoutDeletingDest(
    const KWRRunContext& context, KWRFSObjectInfo* sourceRoot, KWRFSObjectInfo* destinationRoot)
    : KWRNonIncrementalPreflight(context, kResponses, sourceRoot, destinationRoot) {}

#include "engine/compare/KWRPreflightFSBackupDeletingInDest.h"

namespace {

using Case = KWRCompareCase;
using Do = KWRCaseResponse;

constexpr KWRCaseTable kResponses = KWRMakeCaseTable({
    // Files: a is the source item, or the source folder of an item only in the destination; b the
    // destination item, or the destination folder of an item only in the source.
    {Case::FileDeletedFromSource, Do::Delete},
    {Case::FileDeletedFromDestination, Do::Copy},
    {Case::FileUnchanged, Do::Nothing},
    {Case::FileCreatedInSource, Do::Copy},
    {Case::FileCreatedInDestination, Do::Delete},
    // A destination folder where the source has a file goes first, content and all.
    {Case::FileChangedInSource, Do::OverwriteDeletingFolder},
    // A destination file newer than its source is kept.
    {Case::FileChangedInDestination, Do::Nothing},
    // Folders, the same way round.
    {Case::FolderDeletedFromSource, Do::DeleteFolderAndWalk},
    {Case::FolderDeletedFromDestination, Do::CreateFolderAndWalk},
    {Case::FolderUnchanged, Do::Walk},
    {Case::FolderCreatedInSource, Do::CreateFolderAndWalk},
    {Case::FolderCreatedInDestination, Do::DeleteFolderAndWalk},
    {Case::FolderChangedInSource, Do::AttributesAndWalk},
    {Case::FolderChangedInDestination, Do::Walk},
    // Only attributes differ.
    {Case::FileAttributesChangedInDestination, Do::Nothing},
    {Case::FileAttributesChangedInSource, Do::Attributes},
    {Case::FileAttributesChangedOnBothSides, Do::Attributes},
    {Case::FolderAttributesChangedInDestination, Do::Walk},
    {Case::FolderAttributesChangedInSource, Do::AttributesAndWalk},
    {Case::FolderAttributesChangedOnBothSides, Do::AttributesAndWalk},
});

}  // namespace

KWRPreflightFSBackupDeletingInDest::KWRPreflightFSBackupDeletingInDest(
    const KWRRunContext& context, KWRFSObjectInfo* sourceRoot, KWRFSObjectInfo* destinationRoot)
    : KWRNonIncrementalPreflight(context, kResponses, sourceRoot, destinationRoot) {}

#include "engine/compare/KWRPreflightFSBackup.h"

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
    // A destination file newer than its source is kept.
    {Case::FileChangedInDestination, Do::Nothing},
    // Folders, the same way round.
    {Case::FolderDeletedFromSource, Do::Nothing},
    {Case::FolderDeletedFromDestination, Do::CreateFolderAndWalk},
    {Case::FolderUnchanged, Do::Walk},
    {Case::FolderCreatedInSource, Do::CreateFolderAndWalk},
    {Case::FolderCreatedInDestination, Do::Nothing},
    {Case::FolderChangedInSource, Do::AttributesAndWalk},
    // So are the attributes of a folder whose content is newer in the destination.
    {Case::FolderChangedInDestination, Do::Walk},
    // Only attributes differ.
    // Attributes changed in the destination are kept.
    {Case::FileAttributesChangedInDestination, Do::Nothing},
    {Case::FileAttributesChangedInSource, Do::Attributes},
    {Case::FileAttributesChangedOnBothSides, Do::Attributes},
    {Case::FolderAttributesChangedInDestination, Do::Walk},
    {Case::FolderAttributesChangedInSource, Do::AttributesAndWalk},
    {Case::FolderAttributesChangedOnBothSides, Do::AttributesAndWalk},
});

}  // namespace

KWRPreflightFSBackup::KWRPreflightFSBackup(const KWRRunContext& context,
                                           KWRFSObjectInfo* sourceRoot,
                                           KWRFSObjectInfo* destinationRoot)
    : KWRNonIncrementalPreflight(context, kResponses, sourceRoot, destinationRoot) {}

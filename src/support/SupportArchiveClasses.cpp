// The support library's archivable classes, registered with the archive registry on its first
// use.
#include "support/Archive.h"
#include "support/KWRBackupScript.h"
#include "support/KWRBootableBackupScript.h"
#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRError.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRNetworkFileSystemObject.h"
#include "support/KWROpticalDiskFileSystemObject.h"
#include "support/KWRRestoreScriptForUI.h"
#include "support/KWRScript.h"
#include "support/KWRScriptCreationDateException.h"
#include "support/KWRScriptExecution.h"
#include "support/KWRScriptFileSizeException.h"
#include "support/KWRScriptKindException.h"
#include "support/KWRScriptLabelException.h"
#include "support/KWRScriptModificationDateException.h"
#include "support/KWRScriptNameException.h"
#include "support/KWRScriptPathException.h"
#include "support/KWRScriptVisibilityException.h"
#include "support/KWRSpotlightSmartFolderFileSystemObject.h"
#include "support/KWRSpotlightSmartFolderMutableFileSystemObject.h"
#include "support/KWRSynchronizeScript.h"

namespace tdm {

// Maps each class name string to that class's decode function in ArchiveRegistry. An archivable
// class is added by registering it here and including its header above. The names match the class
// names exactly.
void registerSupportArchiveClasses() {
  // KWROSError gets its own entry; it is not covered by the KWRError entry.
  ArchiveRegistry::add("KWRError", KWRError::decode);
  ArchiveRegistry::add("KWROSError", KWROSError::decode);

  // Each script kind is registered under its own name, so the subclasses are registered alongside
  // the base KWRScript rather than through it. KWRScriptExecution is registered with them.
  ArchiveRegistry::add("KWRScript", KWRScript::decode);
  ArchiveRegistry::add("KWRBackupScript", KWRBackupScript::decode);
  ArchiveRegistry::add("KWRSynchronizeScript", KWRSynchronizeScript::decode);
  ArchiveRegistry::add("KWRBootableBackupScript", KWRBootableBackupScript::decode);
  ArchiveRegistry::add("KWRRestoreScriptForUI", KWRRestoreScriptForUI::decode);
  ArchiveRegistry::add("KWRScriptExecution", KWRScriptExecution::decode);

  // The file system object kinds. The mutable and plain Spotlight smart folder kinds are separate
  // entries, and each must be registered for its name to be known.
  ArchiveRegistry::add("KWRLocalFileSystemObject", KWRLocalFileSystemObject::decode);
  ArchiveRegistry::add("KWRNetworkFileSystemObject", KWRNetworkFileSystemObject::decode);
  ArchiveRegistry::add("KWRDiskImageFileSystemObject", KWRDiskImageFileSystemObject::decode);
  ArchiveRegistry::add("KWROpticalDiskFileSystemObject", KWROpticalDiskFileSystemObject::decode);
  ArchiveRegistry::add("KWRSpotlightSmartFolderFileSystemObject",
                       KWRSpotlightSmartFolderFileSystemObject::decode);
  ArchiveRegistry::add("KWRSpotlightSmartFolderMutableFileSystemObject",
                       KWRSpotlightSmartFolderMutableFileSystemObject::decode);

  // The script exception kinds, one for each script property that its class name carries: name,
  // path, kind, file size, creation date, modification date, label and visibility.
  ArchiveRegistry::add("KWRScriptNameException", KWRScriptNameException::decode);
  ArchiveRegistry::add("KWRScriptPathException", KWRScriptPathException::decode);
  ArchiveRegistry::add("KWRScriptKindException", KWRScriptKindException::decode);
  ArchiveRegistry::add("KWRScriptFileSizeException", KWRScriptFileSizeException::decode);
  ArchiveRegistry::add("KWRScriptCreationDateException", KWRScriptCreationDateException::decode);
  ArchiveRegistry::add("KWRScriptModificationDateException",
                       KWRScriptModificationDateException::decode);
  ArchiveRegistry::add("KWRScriptLabelException", KWRScriptLabelException::decode);
  ArchiveRegistry::add("KWRScriptVisibilityException", KWRScriptVisibilityException::decode);
}

}  // namespace tdm

// A script: a saved job naming one or more sources, a destination, a kind (the subclasses
// KWRBackupScript, KWRSynchronizeScript, KWRBootableBackupScript, KWRRestoreScriptForUI) and
// its options, rules and schedule. The document format is described in doc/script-format.md.
//
// A script object holds its document in memory; setters change only the memory copy and
// synchronize() saves it. synchronize() first reads what other processes saved since this
// object last read or wrote the file and merges it (see synchronize()), so that the engine,
// the daemon and an editor can each change their part of one document.
//
// Thread-safety: every operation may be called from several threads at once, except
// cachedTemporaryData(), which belongs to the thread that uses the object's display caches.
#ifndef TIDEMARK_SUPPORT_KWRSCRIPT_H_
#define TIDEMARK_SUPPORT_KWRSCRIPT_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/Archive.h"
#include "support/KWRBackupOptions.h"
#include "support/KWRBootableBackupOptions.h"
#include "support/KWRExceptionsOptions.h"
#include "support/KWRFileSystemObject.h"
#include "support/KWRPostExecutionOptions.h"
#include "support/KWRPrepOptions.h"
#include "support/KWRSchedulingEntry.h"
#include "support/KWRSynchronisationOptions.h"
#include "support/ScriptFile.h"
#include "support/ScriptSnapshot.h"
#include "support/Url.h"
#include "support/Value.h"

class KWRError;

enum class KWRScriptKind { Unknown, Backup, Synchronize, BootableBackup, Restore };

// Error numbers of validate().
inline constexpr int64_t KWRScriptHasNoSourceError = 1011;
inline constexpr int64_t KWRScriptHasNoDestinationError = 1012;
inline constexpr int64_t KWRScriptSourceInsideDestinationError = 1013;
inline constexpr int64_t KWRScriptDestinationInsideSourceError = 1014;
inline constexpr int64_t KWRScriptDestinationIsSourceError = 1015;
inline constexpr int64_t KWRScriptUnknownKindError = 1016;
inline constexpr int64_t KWRScriptUnreadablePartError = 1017;
inline constexpr int64_t KWRScriptInvalidVersionsError = 1018;
inline constexpr int64_t KWRScriptLocationNotAbsoluteError = 1019;

class KWRScript : public tdm::Archivable {
 public:
  // The extension of script documents.
  static constexpr const char* kFileExtension = "kwzscript";

  // A script of unknown kind holding the given document (see scriptWithDocument).
  explicit KWRScript(tdm::Dictionary document = {});
  ~KWRScript() override;
  KWRScript(const KWRScript&) = delete;
  KWRScript& operator=(const KWRScript&) = delete;

  // --- Making and finding scripts ---

  // Reads a script document. Null (and a one-line reason) for a missing, unreadable or
  // malformed file, or a property list that is not a script (no "kind"); a script of a kind
  // this build does not know loads as a plain KWRScript, which validate() refuses. With
  // useStoredURL, scriptFileURL() answers the location stored in the document (the document
  // was copied, for instance onto a backup disc, and stands for the original).
  static std::shared_ptr<KWRScript> scriptWithURL(const tdm::Url& url,
                                                  std::string* reason = nullptr,
                                                  bool useStoredURL = false);
  static std::shared_ptr<KWRScript> scriptWithPath(const std::string& path,
                                                   std::string* reason = nullptr);
  // The script a snapshot of its document holds, as if read from url (where it is saved) at
  // the moment of the snapshot: the snapshot's owner is the script's. Null and a reason as
  // for scriptWithURL.
  static std::shared_ptr<KWRScript> scriptWithSnapshot(const tdm::ScriptSnapshot& snapshot,
                                                       const tdm::Url& url,
                                                       std::string* reason = nullptr);
  // A script (of the class its "kind" names) holding a document; null without a "kind".
  static std::shared_ptr<KWRScript> scriptWithDocument(tdm::Dictionary document);
  // A new, unsaved script of a kind.
  static std::shared_ptr<KWRScript> newScript(KWRScriptKind kind);

  // The scripts in the given folders: every entry whose name does not begin with "." and that
  // loads as a script, folder by folder, in name order.
  static std::vector<std::shared_ptr<KWRScript>> allScripts(
      const std::vector<std::string>& folders);
  // The scripts of the registered folders (see setRegisteredFoldersProvider).
  static std::vector<std::shared_ptr<KWRScript>> allScripts();
  // Who knows the registered folders (the daemon's preferences). Without a provider: the
  // calling user's default scripts folder.
  static void setRegisteredFoldersProvider(std::function<std::vector<std::string>()> provider);
  // Called after every successful save with the saved script, outside any lock (to announce
  // the change to other processes).
  static void setScriptSavedObserver(std::function<void(const KWRScript&)> observer);

  static const char* kindName(KWRScriptKind kind);  // "backup", "synchronize", ...
  static std::optional<KWRScriptKind> kindFromName(std::string_view name);

  // --- Identity ---

  virtual KWRScriptKind kind() const { return KWRScriptKind::Unknown; }
  // The stored name; the file's name without its extension when none is stored.
  std::string name() const;
  void setName(const std::string& name);
  // Where the document lives (or, with useStoredURL, lived); empty for a script never saved.
  virtual tdm::Url scriptFileURL() const;
  // The owner, whose rights the engine takes for the run: the owner of the document file when
  // the script was read from or saved to one (a stored claim cannot make a script run as
  // someone else), else the stored "uid"; 0 when unknown.
  uid_t uid() const;
  void setUid(uid_t uid);
  bool runAsRoot() const;
  void setRunAsRoot(bool asRoot);
  // Nothing is ever deleted on the destination (nor, in a synchronisation, on either side).
  bool doNotDeleteAnything() const;
  void setDoNotDeleteAnything(bool keep);
  tdm::Data iconData() const;
  void setIconData(const tdm::Data& icon);

  // --- Safety settings ---

  // A run that nobody watches may go on with the deletions it would otherwise have asked
  // about: without this an unanswered mass-deletion question stops the run before anything is
  // deleted. Deleting all (or massDeletionConfirmationPercentage) of a side still needs an
  // explicit answer.
  bool allowMassDeletionWhenUnattended() const;
  void setAllowMassDeletionWhenUnattended(bool allow);
  // The share, in percent of a side's files, from which a run's deletions need an explicit
  // "continue" whatever else the script says (1 to 100; 100, the default, means all of them).
  int64_t massDeletionConfirmationPercentage() const;
  void setMassDeletionConfirmationPercentage(int64_t percentage);
  // Items the owner cannot read are expected (other users' files in a shared folder): they are
  // still reported, but a run that met them still counts as successful.
  bool unreadableItemsExpected() const;
  void setUnreadableItemsExpected(bool expected);
  // The file systems that the sources and the destination lay on when they were last seen (by
  // the script's maker or a run), by root URL; see tdm::FileSystemIdentity.
  tdm::Dictionary rootFileSystems() const;
  void setRootFileSystems(const tdm::Dictionary& identities);

  // Same document file (or, for unsaved scripts, the same document).
  bool isEqualTo(const KWRScript& other) const;

  // --- Sources and destination ---

  // In stored order; descriptors this build cannot read are left out (validate() reports
  // them).
  std::vector<std::shared_ptr<KWRFileSystemObject>> sources() const;
  void setSources(const std::vector<std::shared_ptr<KWRFileSystemObject>>& sources);
  // The first source, or null.
  std::shared_ptr<KWRFileSystemObject> source() const;
  // The same sources, designating the same items in the same order.
  bool hasSameSources(const KWRScript& other) const;
  std::shared_ptr<KWRFileSystemObject> destination() const;
  void setDestination(const std::shared_ptr<KWRFileSystemObject>& destination);

  // --- Run history ---

  // The description file of the latest run's log; empty before the first run.
  tdm::Url lastExecutionURL() const;
  void setLastExecutionURL(const tdm::Url& url);
  bool hasAlreadyBeenExecuted() const { return !lastExecutionURL().empty(); }
  // Error numbers whose alerts the user chose never to see again for this script.
  std::set<int64_t> ignoredErrorCodesIndexes() const;
  void setIgnoredErrorCodesIndexes(const std::set<int64_t>& numbers);

  // --- Options (a missing group reads as its defaults; has...() tells whether the script
  // sets anything in the group). Groups are values: change a copy and store it back with its
  // setter. ---

  KWRBackupOptions backupOptions() const;
  void setBackupOptions(const KWRBackupOptions& options);
  bool hasBackupOptions() const;
  KWRSynchronisationOptions synchronisationOptions() const;
  void setSynchronisationOptions(const KWRSynchronisationOptions& options);
  bool hasSynchronisationOptions() const;
  KWRBootableBackupOptions bootableBackupOptions() const;
  void setBootableBackupOptions(const KWRBootableBackupOptions& options);
  bool hasBootableBackupOptions() const;
  KWRPrepOptions prepOptions() const;
  void setPrepOptions(const KWRPrepOptions& options);
  bool hasPrepOptions() const;
  KWRPostExecutionOptions postExecutionOptions() const;
  void setPostExecutionOptions(const KWRPostExecutionOptions& options);
  bool hasPostExecutionOptions() const;
  KWRExceptionsOptions exceptionsOptions() const;
  void setExceptionsOptions(const KWRExceptionsOptions& options);
  bool hasExceptionsOptions() const;
  KWRSchedulingEntry schedulingOptions() const;
  void setSchedulingOptions(const KWRSchedulingEntry& options);
  bool hasSchedulingOptions() const;
  // Advances the schedule after a run (see KWRSchedulingEntry) and stores it in the script;
  // synchronize() saves it.
  void updateNextExecutionDateAfterRunning(tdm::Date now = tdm::Date::now());
  // The options of the script's own kind (backupOptions of a backup, ...), empty when it sets
  // none.
  virtual tdm::Dictionary scriptTypeSpecificOptions() const { return {}; }
  bool hasScriptTypeSpecificOptions() const { return !scriptTypeSpecificOptions().empty(); }

  // Values kept for this process only (display caches); never saved or archived.
  tdm::Dictionary& cachedTemporaryData() { return cachedTemporaryData_; }

  // --- Checking and saving ---

  // False, with an error numbered as above, for a script that cannot run.
  bool validate(std::shared_ptr<KWRError>* error = nullptr) const;

  // Saves the document to scriptFileURL() atomically (keeping the file's owner and mode). When
  // another process saved the file since this object last read or wrote it, the two are
  // merged first: a top-level setting, or a setting inside an option group, that this object
  // changed keeps this object's value; everything else takes the file's value. The merged
  // document becomes this object's. A file that was removed is not recreated, and a file that
  // no longer reads as a script is not overwritten. Writes nothing when nothing changed.
  virtual bool synchronize(std::string* error = nullptr);
  // Makes this object keep the document it holds now for good, as a run must: synchronize()
  // still merges this object's own changes into the file, but no longer takes what other
  // processes saved into this object.
  void keepContents();
  // Writes the document to a new location, replacing what is there, and makes it the script's
  // file.
  bool writeToURL(const tdm::Url& url, std::string* error = nullptr);

  // The document as it is saved (without the stored location).
  tdm::Dictionary document() const;

  // The archive carries the document, the location and the owner.
  std::string archiveClassName() const override { return "KWRScript"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 protected:
  // The subclass constructors store their kind in the document.
  KWRScript(tdm::Dictionary document, KWRScriptKind kind);

  // The dictionary stored under a key (empty when missing).
  tdm::Dictionary groupValues(const char* key) const;
  // Decodes an archive; `kind` (from the archive's class) overrides the document's kind.
  static std::shared_ptr<KWRScript> decodeArchive(const tdm::Dictionary& fields,
                                                  std::optional<KWRScriptKind> kind);

 private:
  void setValue(const char* key, tdm::Value value);
  bool groupIsSet(const char* key, const tdm::ScriptOptionsGroup& group) const;
  // Checks for parts this build cannot read; false with an error when one is found.
  bool validateParts(std::shared_ptr<KWRError>* error) const;

  mutable std::mutex mutex_;
  tdm::Dictionary document_;             // guarded by mutex_
  tdm::Dictionary savedDocument_;        // as last read or written; guarded by mutex_
  std::optional<tdm::FileStamp> stamp_;  // of the file as last read or written
  tdm::Url fileURL_;                     // where the document is read and written
  tdm::Url storedURL_;                   // the location recorded inside the document
  bool useStoredURL_ = false;
  // The file existed when this object last saw it: a missing file was removed on purpose.
  bool existedOnDisk_ = false;
  // Set by keepContents(): the document as it was then, against which this object's own
  // changes are told from others'. Guarded by mutex_.
  std::optional<tdm::Dictionary> keptBase_;
  tdm::Dictionary cachedTemporaryData_;
};

#endif  // TIDEMARK_SUPPORT_KWRSCRIPT_H_

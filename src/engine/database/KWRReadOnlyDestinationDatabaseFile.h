// A file of a destination database's tree and the place of its data: one medium and a name in
// that medium's "Data" folder, or, for a file split over several media, a list of parts.
#ifndef TIDEMARK_ENGINE_DATABASE_KWRREADONLYDESTINATIONDATABASEFILE_H_
#define TIDEMARK_ENGINE_DATABASE_KWRREADONLYDESTINATIONDATABASEFILE_H_

#include <string>

#include "engine/database/KWRReadOnlyDestinationDatabaseItem.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/Value.h"

class KWRReadOnlyDestinationDatabaseFile : public KWRReadOnlyDestinationDatabaseItem {
 public:
  // Keys of a part dictionary.
  static constexpr const char* kPartMediumKey = "KWRWrittenCDUUID";
  static constexpr const char* kPartPathKey = "KWRWrittenPath";
  static constexpr const char* kPartOffsetKey = "KWROffset";
  static constexpr const char* kPartSizeKey = "KWRDataSize";
  // Each of the two strings of a file record holds at most this many bytes.
  static constexpr size_t kMaxStringBytes = 1024;
  // State bits.
  static constexpr uint8_t kStateSplit = 0x1;
  static constexpr uint8_t kStateComplete = 0x2;

  using KWRReadOnlyDestinationDatabaseItem::KWRReadOnlyDestinationDatabaseItem;

  // The file fields after the common ones. Raises 2001.
  void readFields(KWRDatabaseInput& in);

  bool isSplitted() const { return split_; }
  bool isComplete() const { return complete_; }
  // Empty when there is none.
  const std::string& mediaUUID() const { return mediaUUID_; }
  const std::string& dataName() const { return dataName_; }
  // Null, or an array of part dictionaries in the order written.
  const tdm::Value& partList() const { return partList_; }
  // Records where data were written: the whole file (offset, length and sizes all 0) replaces
  // the medium and data name; a part is appended to the part list and marks the file split,
  // and complete once the part reaches the end of the data and resource fork.
  void setBurnDestination(const std::string& medium, const std::string& name, uint64_t offset,
                          uint64_t length, uint64_t rsrcForkSize, uint64_t dataForkSize);
  // The file of the data on a mounted medium (a new reference); null when the file is split or
  // its medium is not mounted.
  KWRFSObjectInfo* copyRealFileInfo() const;
  void setNameForLink(std::string name) { setName(std::move(name)); }

  // Data and resource fork together.
  uint64_t size() override;
  uint64_t dataForkSize() override;
  uint64_t rsrcForkSize() override;
  std::optional<tdm::Date> copyCreationDate() override;
  tdm::Url copyURL() const override;
  std::string copyUTI() override;
  // Restores the data (whole, or part by part in the order written) into a local folder and
  // gives the new file the stored record. Raises KWRDatabaseNotMountedException with the
  // medium to insert; parts already restored are not restored again.
  void copyTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
              KWRFSObjectInfo** newObject, KWRObjectAction* action) override;

  size_t serializedSize() override;
  void serializeToStream(KWRDatabaseOutput& out) override;
  KWRReadOnlyDestinationDatabaseItem* copyForDatabase(KWRReadOnlyDestinationDatabase* database,
                                                      KWRFSObjectInfo* parent) override;

 protected:
  ~KWRReadOnlyDestinationDatabaseFile() override = default;

 private:
  std::string mediaUUID_;
  std::string dataName_;
  bool split_ = false;
  bool complete_ = false;
  tdm::Value partList_;
  mutable KWRObjectRef<KWRFSObjectInfo> realFile_;
};

// Whether a value read from a file is a well-formed part list.
bool KWRIsValidPartList(const tdm::Value& parts);

#endif  // TIDEMARK_ENGINE_DATABASE_KWRREADONLYDESTINATIONDATABASEFILE_H_

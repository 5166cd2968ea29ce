// Raised by the destination-database code when an item lives on a disc that is not in the
// drive. Like the engine's error carrier it is thrown as a heap object by pointer, and the
// catcher owns it. The copy engine postpones the action and asks for the disc.
#ifndef TIDEMARK_ENGINE_DATABASE_KWRDATABASENOTMOUNTEDEXCEPTION_H_
#define TIDEMARK_ENGINE_DATABASE_KWRDATABASENOTMOUNTEDEXCEPTION_H_

#include <exception>
#include <string>

class KWRDatabaseNotMountedException : public std::exception {
 public:
  explicit KWRDatabaseNotMountedException(std::string mediaUUID);

  const char* what() const noexcept override { return "database not mounted"; }
  // The identifier of the disc that must be inserted.
  std::string copyMediaUUID() const { return mediaUUID_; }

 private:
  std::string mediaUUID_;
};

#endif  // TIDEMARK_ENGINE_DATABASE_KWRDATABASENOTMOUNTEDEXCEPTION_H_

// The backup catalog at the root of a medium is read from whatever disc is inserted: any content
// gives a database or error 2001, never a crash, and a database read once is written back (or
// refused with 2063) and read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/database/KWRReadOnlyDestinationDatabase.h"
#include "engine/fs/KWRObjectRef.h"

namespace {

using DatabaseRef = KWRObjectRef<KWRReadOnlyDestinationDatabase>;

DatabaseRef read(std::string_view bytes) {
  DatabaseRef database = DatabaseRef::adopt(new KWRReadOnlyDestinationDatabase(nullptr, nullptr));
  try {
    database->readFromBytes(bytes);
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr error(raw);
    if (error->getKWRErrorCode() != 2001) abort();
    return {};
  }
  return database;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DatabaseRef database = read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!database) return 0;
  (void)database->copyExecutionDates();
  (void)database->size();
  std::string written;
  try {
    written = database->serialize();
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr error(raw);
    if (error->getKWRErrorCode() != 2063) abort();
    return 0;
  }
  DatabaseRef again = read(written);
  if (!again || again->serialize() != written) abort();
  return 0;
}

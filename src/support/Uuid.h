// Random (version 4) UUIDs in their usual text form, upper case as the media lists and backup
// identifiers keep them: "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX".
#ifndef TIDEMARK_SUPPORT_UUID_H_
#define TIDEMARK_SUPPORT_UUID_H_

#include <string>

namespace tdm {

std::string newUuidString();

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_UUID_H_

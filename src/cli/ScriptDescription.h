// The readable form of a script that `tidemark script show` prints: one "Label: value" line per
// setting, in English, with the settings a person checks first (what, from where, to where).
#ifndef TIDEMARK_CLI_SCRIPTDESCRIPTION_H_
#define TIDEMARK_CLI_SCRIPTDESCRIPTION_H_

#include <memory>
#include <string>

class KWRFileSystemObject;
class KWRScript;
class KWRScriptExceptionEntry;

namespace tdm {

class ScriptDescription {
 public:
  static std::string describe(const KWRScript& script);
  static std::string describe(const KWRFileSystemObject& item);
  static std::string describe(const KWRScriptExceptionEntry& rule);
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_SCRIPTDESCRIPTION_H_

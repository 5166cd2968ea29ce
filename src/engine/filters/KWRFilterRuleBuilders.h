// Turn one filter rule of a script into the filters that apply it: one builder per kind of
// rule. Each appends to `filters` and throws a KWRCopyObjectException for a rule it cannot use:
// 1000 for a rule without its name or date, 10000 for a condition its kind does not take. The
// information's "Error" names the rule and says why.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERRULEBUILDERS_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERRULEBUILDERS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/filters/KWRFilter.h"

class KWRFSObjectInfo;
class KWRFileSystemObject;
class KWRScriptCreationDateException;
class KWRScriptExceptionEntry;
class KWRScriptFileSizeException;
class KWRScriptKindException;
class KWRScriptLabelException;
class KWRScriptModificationDateException;
class KWRScriptNameException;
class KWRScriptPathException;
class KWRScriptVisibilityException;

using KWRFilterList = std::vector<std::unique_ptr<KWRFilter>>;
// Turns the descriptor of a path rule into an engine object: a new reference (the caller
// releases it), or null when the item cannot be obtained. May throw a KWRCopyObjectException.
using KWRFilterObjectResolver =
    std::function<KWRFSObjectInfo*(const KWRFileSystemObject& descriptor)>;

void KWRBuildNameRule(const KWRScriptNameException& rule, KWRFilterList* filters);
void KWRBuildVisibilityRule(const KWRScriptVisibilityException& rule, KWRFilterList* filters);
// The built-in kinds stand for type identifiers (office documents for several); any other
// kind names its own type, an extension when it starts with a dot.
void KWRBuildKindRule(const KWRScriptKindException& rule, KWRFilterList* filters);
void KWRBuildSizeRule(const KWRScriptFileSizeException& rule, KWRFilterList* filters);
void KWRBuildCreationDateRule(const KWRScriptCreationDateException& rule,
                              KWRFilterList* filters);
void KWRBuildModificationDateRule(const KWRScriptModificationDateException& rule,
                                  KWRFilterList* filters);
void KWRBuildLabelRule(const KWRScriptLabelException& rule, KWRFilterList* filters);
// Never throws: a rule whose item cannot be had is left out and logged, since the item may
// live on a volume that is not mounted today.
void KWRBuildPathRule(const KWRScriptPathException& rule, const KWRFilterObjectResolver& resolver,
                      KWRFilterList* filters);

// Throws `number` for the rule, with the reason in the information's "Error".
[[noreturn]] void KWRRefuseRule(int32_t number, const KWRScriptExceptionEntry& rule,
                                const std::string& reason);

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERRULEBUILDERS_H_

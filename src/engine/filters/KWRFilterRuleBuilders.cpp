/*
 * Turns each script rule into filter objects appended to a list, picking the filter class from the
 * rule's value and its condition code. A rule that lacks needed data or carries a condition its
 * kind does not take goes through KWRRefuseRule. That function heap-allocates a
 * KWRCopyObjectException and throws the pointer, so whoever catches it takes ownership, as the
 * path builder does. Built-in kinds map to type identifiers, except folder display settings, which
 * become a name test, and office documents, which fan out into one filter per type. Creation and
 * modification dates share one template.
 */
#include "engine/filters/KWRFilterRuleBuilders.h"

#include <fmt/format.h>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/filters/KWRFilterCreatedAfter.h"
#include "engine/filters/KWRFilterCreatedBefore.h"
#include "engine/filters/KWRFilterCreatedOn.h"
#include "engine/filters/KWRFilterFileSizeIs.h"
#include "engine/filters/KWRFilterFileSizeIsGreaterThan.h"
#include "engine/filters/KWRFilterFileSizeIsLessThan.h"
#include "engine/filters/KWRFilterKindIs.h"
#include "engine/filters/KWRFilterKindIsExtention.h"
#include "engine/filters/KWRFilterKindIsNot.h"
#include "engine/filters/KWRFilterKindIsNotExtention.h"
#include "engine/filters/KWRFilterLabelIs.h"
#include "engine/filters/KWRFilterLabelIsNot.h"
#include "engine/filters/KWRFilterModifiedAfter.h"
#include "engine/filters/KWRFilterModifiedBefore.h"
#include "engine/filters/KWRFilterModifiedOn.h"
#include "engine/filters/KWRFilterNameBeginWithNot.h"
#include "engine/filters/KWRFilterNameBeginsWith.h"
#include "engine/filters/KWRFilterNameContains.h"
#include "engine/filters/KWRFilterNameContainsNot.h"
#include "engine/filters/KWRFilterNameEndsWith.h"
#include "engine/filters/KWRFilterNameEndsWithNot.h"
#include "engine/filters/KWRFilterNameEquals.h"
#include "engine/filters/KWRFilterNameEqualsNot.h"
#include "engine/filters/KWRFilterPathIs.h"
#include "engine/filters/KWRFilterPathIsNot.h"
#include "engine/filters/KWRFilterVisibility.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/KWRError.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRScriptCreationDateException.h"
#include "support/KWRScriptFileSizeException.h"
#include "support/KWRScriptKindException.h"
#include "support/KWRScriptLabelException.h"
#include "support/KWRScriptModificationDateException.h"
#include "support/KWRScriptNameException.h"
#include "support/KWRScriptPathException.h"
#include "support/KWRScriptVisibilityException.h"
#include "support/Log.h"

namespace {

// Type identifiers of the built-in kinds.
constexpr const char* kTypeApplication = "com.apple.application";
constexpr const char* kTypeResolvable = "com.apple.resolvable";
constexpr const char* kTypeImage = "public.image";
constexpr const char* kTypeMovie = "public.movie";
constexpr const char* kTypeAudio = "public.audio";
constexpr const char* kTypeText = "public.text";
constexpr const char* kTypePDF = "com.adobe.pdf";
// No single parent type covers these formats, so an office-document kind rule adds one filter per
// identifier.
constexpr const char* kOfficeTypes[] = {"com.microsoft.word.doc", "com.microsoft.excel.xls",
                                        "com.microsoft.powerpoint.ppt",
                                        "org.openxmlformats.openxml"};
// Folder display settings are matched by this exact file name, not by type.
constexpr const char* kFolderDisplaySettingsName = ".DS_Store";

// Creation and modification dates take the same conditions; only the filters differ.
template <typename On, typename After, typename Before, typename Rule>
void buildDateRule(const Rule& rule, KWRFilterList* filters) {
  const int64_t condition = rule.condition();
  // KWRRefuseRule never returns, so the dereference below runs only when a date is present.
  if (!rule.date()) KWRRefuseRule(KWRErrors::kInvalidScript, rule, "the rule has no date");
  tdm::Date date = *rule.date();
  // kKWRConditionIsAfter and kKWRConditionIsAfterToo both build the same After filter.
  switch (condition) {
    case kKWRConditionIs:
      filters->push_back(std::make_unique<On>(date));
      break;
    case kKWRConditionIsAfter:
    case kKWRConditionIsAfterToo:
      filters->push_back(std::make_unique<After>(date));
      break;
    case kKWRConditionIsBefore:
      filters->push_back(std::make_unique<Before>(date));
      break;
    // Any other condition throws before anything is appended, so filters is left unchanged.
    default:
      KWRRefuseRule(KWRErrors::kNotSupported, rule,
                    "a date rule takes the conditions 0, 10, 11 and 12");
  }
}

}  // namespace

// The message joins the rule's archive class name, its condition and the reason. For a name rule
// with condition 9, it reads "<class> (condition 9): a name rule takes the conditions 0 to 7".
void KWRRefuseRule(int32_t number, const KWRScriptExceptionEntry& rule, const std::string& reason) {
  tdm::Dictionary info{
      {KWRErrorErrorKey,
       fmt::format("{} (condition {}): {}", rule.archiveClassName(), rule.condition(), reason)}};
  // Passes an empty string and 0 for the other two arguments; the exception is thrown as a raw
  // pointer, and the catcher owns it.
  throw new KWRCopyObjectException(number, std::string(), 0, std::move(info));
}

void KWRBuildNameRule(const KWRScriptNameException& rule, KWRFilterList* filters) {
  const int64_t condition = rule.condition();
  // An absent search value is refused, but an empty one is accepted. With an empty value, the
  // begins, ends and contains filters match nothing, and their negations match everything.
  if (!rule.nameSearchValue()) {
    KWRRefuseRule(KWRErrors::kInvalidScript, rule, "the rule has no name to look for");
  }
  const std::string& text = *rule.nameSearchValue();
  // Each condition maps to exactly one filter, and the negated conditions use the Not subclasses,
  // which invert the positive test.
  switch (condition) {
    case kKWRConditionIs:
      filters->push_back(std::make_unique<KWRFilterNameEquals>(text));
      break;
    case kKWRConditionBeginsWith:
      filters->push_back(std::make_unique<KWRFilterNameBeginsWith>(text));
      break;
    case kKWRConditionEndsWith:
      filters->push_back(std::make_unique<KWRFilterNameEndsWith>(text));
      break;
    case kKWRConditionContains:
      filters->push_back(std::make_unique<KWRFilterNameContains>(text));
      break;
    case kKWRConditionIsNot:
      filters->push_back(std::make_unique<KWRFilterNameEqualsNot>(text));
      break;
    case kKWRConditionDoesNotBeginWith:
      filters->push_back(std::make_unique<KWRFilterNameBeginWithNot>(text));
      break;
    case kKWRConditionDoesNotEndWith:
      filters->push_back(std::make_unique<KWRFilterNameEndsWithNot>(text));
      break;
    case kKWRConditionDoesNotContain:
      filters->push_back(std::make_unique<KWRFilterNameContainsNot>(text));
      break;
    default:
      // Reached for any condition outside the eight handled above, and nothing is appended.
      KWRRefuseRule(KWRErrors::kNotSupported, rule, "a name rule takes the conditions 0 to 7");
  }
}

void KWRBuildVisibilityRule(const KWRScriptVisibilityException& rule, KWRFilterList* filters) {
  // Every visibility rule is accepted, and its condition is never read.
  filters->push_back(std::make_unique<KWRFilterVisibility>(rule.visibility()));
}

void KWRBuildKindRule(const KWRScriptKindException& rule, KWRFilterList* filters) {
  const int64_t condition = rule.condition();
  // Only kKWRConditionIs and kKWRConditionIsNot can build a filter; any other condition is refused
  // below, except for office documents.
  const bool is = condition == kKWRConditionIs;
  const bool isNot = condition == kKWRConditionIsNot;
  std::string type;
  switch (rule.kindValue()) {
    case KWRScriptKindException::kApplication:
      type = kTypeApplication;
      break;
    case KWRScriptKindException::kAlias:
      type = kTypeResolvable;
      break;
    case KWRScriptKindException::kFolderDisplaySettings:
      if (is) {
        filters->push_back(std::make_unique<KWRFilterNameEquals>(kFolderDisplaySettingsName));
      } else if (isNot) {
        filters->push_back(std::make_unique<KWRFilterNameEqualsNot>(kFolderDisplaySettingsName));
      } else {
        KWRRefuseRule(KWRErrors::kNotSupported, rule, "a kind rule takes the conditions 0 and 4");
      }
      // Returns at once, because this kind has become a name test and must not reach the type
      // handling below.
      return;
    case KWRScriptKindException::kImage:
      type = kTypeImage;
      break;
    case KWRScriptKindException::kMovie:
      type = kTypeMovie;
      break;
    case KWRScriptKindException::kAudio:
      type = kTypeAudio;
      break;
    case KWRScriptKindException::kText:
      type = kTypeText;
      break;
    case KWRScriptKindException::kOfficeDocument:
      // Any other condition adds nothing.
      for (const char* office : kOfficeTypes) {
        // With Is, four KWRFilterKindIs filters are appended, one per office type; with IsNot,
        // four KWRFilterKindIsNot filters are appended instead.
        if (is) filters->push_back(std::make_unique<KWRFilterKindIs>(office));
        if (isNot) filters->push_back(std::make_unique<KWRFilterKindIsNot>(office));
      }
      return;
    case KWRScriptKindException::kPDF:
      type = kTypePDF;
      break;
    default:
      // A custom kind must carry a non-empty UIType, and an absent or empty one is refused.
      if (!rule.UIType() || rule.UIType()->empty()) {
        KWRRefuseRule(KWRErrors::kNotSupported, rule, "the rule names no type");
      }
      type = *rule.UIType();
  }
  // A leading dot selects a name-suffix test: ".txt" becomes KWRFilterKindIsExtention, while
  // "public.text" becomes a conformance test. The built-in identifiers never start with a dot, so
  // only custom kinds reach the extension branch.
  const bool extension = type.starts_with(".");
  if (is) {
    if (extension) {
      filters->push_back(std::make_unique<KWRFilterKindIsExtention>(type));
    } else {
      filters->push_back(std::make_unique<KWRFilterKindIs>(type));
    }
  } else if (isNot) {
    if (extension) {
      filters->push_back(std::make_unique<KWRFilterKindIsNotExtention>(type));
    } else {
      filters->push_back(std::make_unique<KWRFilterKindIsNot>(type));
    }
  } else {
    KWRRefuseRule(KWRErrors::kNotSupported, rule, "a kind rule takes the conditions 0 and 4");
  }
}

void KWRBuildSizeRule(const KWRScriptFileSizeException& rule, KWRFilterList* filters) {
  const int64_t condition = rule.condition();
  // The size is taken as given, with no check on its value.
  uint64_t bytes = rule.fileSizeValue();
  // The is, greater-than and less-than conditions each map to one filter, and every other
  // condition is refused.
  switch (condition) {
    case kKWRConditionIs:
      filters->push_back(std::make_unique<KWRFilterFileSizeIs>(bytes));
      break;
    case kKWRConditionIsGreaterThan:
      filters->push_back(std::make_unique<KWRFilterFileSizeIsGreaterThan>(bytes));
      break;
    case kKWRConditionIsLessThan:
      filters->push_back(std::make_unique<KWRFilterFileSizeIsLessThan>(bytes));
      break;
    default:
      KWRRefuseRule(KWRErrors::kNotSupported, rule, "a size rule takes the conditions 0, 8 and 9");
  }
}

void KWRBuildCreationDateRule(const KWRScriptCreationDateException& rule, KWRFilterList* filters) {
  // The template arguments select the creation-date filters, and the rule type is deduced from the
  // argument.
  buildDateRule<KWRFilterCreatedOn, KWRFilterCreatedAfter, KWRFilterCreatedBefore>(rule, filters);
}

void KWRBuildModificationDateRule(const KWRScriptModificationDateException& rule,
                                  KWRFilterList* filters) {
  // Same conditions as creation dates; only the three filter classes differ.
  buildDateRule<KWRFilterModifiedOn, KWRFilterModifiedAfter, KWRFilterModifiedBefore>(rule,
                                                                                      filters);
}

void KWRBuildLabelRule(const KWRScriptLabelException& rule, KWRFilterList* filters) {
  const int64_t condition = rule.condition();
  // The label is narrowed to int16_t here, just as KWRFilterLabelIs narrows the item's label, so
  // both sides are compared after the same conversion.
  int number = static_cast<int16_t>(rule.label());
  if (condition == kKWRConditionIs) {
    filters->push_back(std::make_unique<KWRFilterLabelIs>(number));
  } else if (condition == kKWRConditionIsNot) {
    filters->push_back(std::make_unique<KWRFilterLabelIsNot>(number));
  } else {
    KWRRefuseRule(KWRErrors::kNotSupported, rule, "a label rule takes the conditions 0 and 4");
  }
}

void KWRBuildPathRule(const KWRScriptPathException& rule, const KWRFilterObjectResolver& resolver,
                      KWRFilterList* filters) {
  const int64_t condition = rule.condition();
  // A path rule whose item cannot be had is left out rather than ending the run: the item
  // may live on a volume that is not mounted today.
  try {
    // Starts null and stays null when the rule has no path descriptor, which the check below then
    // refuses.
    KWRObjectRef<KWRFSObjectInfo> object;
    if (rule.pathSearchValue()) {
      // adopt takes over the new reference the resolver returns, so it is released when object
      // goes out of scope.
      object = KWRObjectRef<KWRFSObjectInfo>::adopt(resolver(*rule.pathSearchValue()));
    }
    // This refusal is thrown and caught below, so the rule is skipped instead of ending the build.
    if (!object) KWRRefuseRule(KWRErrors::kInvalidScript, rule, "the rule's item cannot be found");
    if (condition == kKWRConditionIs) {
      // The filter retains the object itself, so releasing the local reference at scope exit keeps
      // the object alive for the filter.
      filters->push_back(std::make_unique<KWRFilterPathIs>(object.get()));
    } else if (condition == kKWRConditionIsNot) {
      filters->push_back(std::make_unique<KWRFilterPathIsNot>(object.get()));
    } else {
      KWRRefuseRule(KWRErrors::kNotSupported, rule, "a path rule takes the conditions 0 and 4");
    }
  } catch (KWRCopyObjectException* raw) {
    // Wrapping the raw pointer takes ownership, so the exception object is freed once it has been
    // logged.
    KWRCopyObjectExceptionPtr e(raw);
    // Only the error code is logged; the reason text in the exception's information is not
    // written.
    tdm::log::log("KWScriptPathException cannot be registerd : err {}", e->getKWRErrorCode());
  }
}

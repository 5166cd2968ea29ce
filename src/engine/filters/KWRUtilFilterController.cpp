#include "engine/filters/KWRUtilFilterController.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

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
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRExceptionsOptions.h"
#include "support/KWRScript.h"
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

constexpr int32_t kErrorRuleWithoutValue = 1000;
constexpr int32_t kErrorRuleNotUsable = 10000;
constexpr int32_t kErrorExcludedByRule = 13000;
constexpr int32_t kErrorExcludedBySystem = 13002;
constexpr int32_t kErrorUnreadable = 13003;

// Type identifiers of the built-in kinds.
constexpr const char* kTypeApplication = "com.apple.application";
constexpr const char* kTypeResolvable = "com.apple.resolvable";
constexpr const char* kTypeImage = "public.image";
constexpr const char* kTypeMovie = "public.movie";
constexpr const char* kTypeAudio = "public.audio";
constexpr const char* kTypeText = "public.text";
constexpr const char* kTypePDF = "com.adobe.pdf";
constexpr const char* kOfficeTypes[] = {"com.microsoft.word.doc", "com.microsoft.excel.xls",
                                        "com.microsoft.powerpoint.ppt",
                                        "org.openxmlformats.openxml"};
constexpr const char* kFolderDisplaySettingsName = ".DS_Store";

[[noreturn]] void refuse(int32_t number, const KWRScriptExceptionEntry& entry,
                         const std::string& reason) {
  tdm::Dictionary info{
      {KWRErrorErrorKey,
       fmt::format("{} (condition {}): {}", entry.archiveClassName(), entry.condition(), reason)}};
  throw new KWRCopyObjectException(number, std::string(), 0, std::move(info));
}

KWRFSObjectInfo* localItemAtCurrentURL(const KWRFileSystemObject& descriptor) {
  tdm::Url url = descriptor.currentURL();
  if (url.empty() || !url.isFileURL()) return nullptr;
  return new KWRLocalFSObjectInfo(url.path());
}

}  // namespace

KWRUtilFilterController::KWRUtilFilterController(std::shared_ptr<KWRScript> script,
                                                 ObjectResolver resolver)
    : script_(std::move(script)),
      resolver_(resolver ? std::move(resolver) : ObjectResolver(localItemAtCurrentURL)) {
  systemFilter_ = std::make_unique<KWRSystemFilter>(
      script_ != nullptr && script_->kind() == KWRScriptKind::BootableBackup,
      script_ != nullptr && script_->kind() == KWRScriptKind::Synchronize);
  sSharedInstance = this;
  if (script_ == nullptr) return;
  try {
    KWRExceptionsOptions options = script_->exceptionsOptions();
    if (size_t unreadable = options.unreadableEntryCount(); unreadable > 0) {
      // Leaving a rule out would change what the run copies or deletes.
      tdm::Dictionary info{
          {KWRErrorErrorKey,
           fmt::format("{} filter rule(s) of the script cannot be read by this version",
                       unreadable)}};
      throw new KWRCopyObjectException(kErrorRuleNotUsable, std::string(), 0, std::move(info));
    }
    auto table = options.exceptionsTable();
    for (size_t i = 0; i < table.size(); i++) {
      try {
        addExceptionEntry(*table[i]);
      } catch (KWRCopyObjectException* raw) {
        KWRCopyObjectExceptionPtr e(raw);
        const tdm::Dictionary* info = e->getInfoDict();
        std::string detail = info ? info->get(KWRErrorErrorKey).asString() : std::string();
        e->addItemToDict(KWRErrorErrorKey, fmt::format("Filter rule {}, {}", i + 1, detail));
        throw e.release();
      }
    }
    if (script_->hasExceptionsOptions()) {
      allCriteriaRequired_ = options.allCretariasRequired();
      onlyMatchingItems_ = !options.doNoCopyExceptions();
    }
  } catch (...) {
    // The object never existed: nobody may reach it through the shared instance.
    if (sSharedInstance == this) sSharedInstance = nullptr;
    throw;
  }
}

KWRUtilFilterController::~KWRUtilFilterController() {
  if (sSharedInstance == this) sSharedInstance = nullptr;
}

void KWRUtilFilterController::addExceptionEntry(const KWRScriptExceptionEntry& entry) {
  const int64_t condition = entry.condition();

  if (auto* name = dynamic_cast<const KWRScriptNameException*>(&entry)) {
    if (!name->nameSearchValue()) {
      refuse(kErrorRuleWithoutValue, entry, "the rule has no name to look for");
    }
    const std::string& text = *name->nameSearchValue();
    switch (condition) {
      case kKWRConditionIs:
        rules_.push_back(std::make_unique<KWRFilterNameEquals>(text));
        break;
      case kKWRConditionBeginsWith:
        rules_.push_back(std::make_unique<KWRFilterNameBeginsWith>(text));
        break;
      case kKWRConditionEndsWith:
        rules_.push_back(std::make_unique<KWRFilterNameEndsWith>(text));
        break;
      case kKWRConditionContains:
        rules_.push_back(std::make_unique<KWRFilterNameContains>(text));
        break;
      case kKWRConditionIsNot:
        rules_.push_back(std::make_unique<KWRFilterNameEqualsNot>(text));
        break;
      case kKWRConditionDoesNotBeginWith:
        rules_.push_back(std::make_unique<KWRFilterNameBeginWithNot>(text));
        break;
      case kKWRConditionDoesNotEndWith:
        rules_.push_back(std::make_unique<KWRFilterNameEndsWithNot>(text));
        break;
      case kKWRConditionDoesNotContain:
        rules_.push_back(std::make_unique<KWRFilterNameContainsNot>(text));
        break;
      default:
        refuse(kErrorRuleNotUsable, entry, "a name rule takes the conditions 0 to 7");
    }
    return;
  }

  if (auto* visibility = dynamic_cast<const KWRScriptVisibilityException*>(&entry)) {
    rules_.push_back(std::make_unique<KWRFilterVisibility>(visibility->visibility()));
    return;
  }

  if (auto* kind = dynamic_cast<const KWRScriptKindException*>(&entry)) {
    const bool is = condition == kKWRConditionIs;
    const bool isNot = condition == kKWRConditionIsNot;
    std::string type;
    switch (kind->kindValue()) {
      case KWRScriptKindException::kApplication:
        type = kTypeApplication;
        break;
      case KWRScriptKindException::kAlias:
        type = kTypeResolvable;
        break;
      case KWRScriptKindException::kFolderDisplaySettings:
        if (is) {
          rules_.push_back(std::make_unique<KWRFilterNameEquals>(kFolderDisplaySettingsName));
        } else if (isNot) {
          rules_.push_back(std::make_unique<KWRFilterNameEqualsNot>(kFolderDisplaySettingsName));
        } else {
          refuse(kErrorRuleNotUsable, entry, "a kind rule takes the conditions 0 and 4");
        }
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
          if (is) rules_.push_back(std::make_unique<KWRFilterKindIs>(office));
          if (isNot) rules_.push_back(std::make_unique<KWRFilterKindIsNot>(office));
        }
        return;
      case KWRScriptKindException::kPDF:
        type = kTypePDF;
        break;
      default:
        if (!kind->UIType() || kind->UIType()->empty()) {
          refuse(kErrorRuleNotUsable, entry, "the rule names no type");
        }
        type = *kind->UIType();
    }
    const bool extension = type.starts_with(".");
    if (is) {
      if (extension) {
        rules_.push_back(std::make_unique<KWRFilterKindIsExtention>(type));
      } else {
        rules_.push_back(std::make_unique<KWRFilterKindIs>(type));
      }
    } else if (isNot) {
      if (extension) {
        rules_.push_back(std::make_unique<KWRFilterKindIsNotExtention>(type));
      } else {
        rules_.push_back(std::make_unique<KWRFilterKindIsNot>(type));
      }
    } else {
      refuse(kErrorRuleNotUsable, entry, "a kind rule takes the conditions 0 and 4");
    }
    return;
  }

  if (auto* size = dynamic_cast<const KWRScriptFileSizeException*>(&entry)) {
    uint64_t bytes = size->fileSizeValue();
    switch (condition) {
      case kKWRConditionIs:
        rules_.push_back(std::make_unique<KWRFilterFileSizeIs>(bytes));
        break;
      case kKWRConditionIsGreaterThan:
        rules_.push_back(std::make_unique<KWRFilterFileSizeIsGreaterThan>(bytes));
        break;
      case kKWRConditionIsLessThan:
        rules_.push_back(std::make_unique<KWRFilterFileSizeIsLessThan>(bytes));
        break;
      default:
        refuse(kErrorRuleNotUsable, entry, "a size rule takes the conditions 0, 8 and 9");
    }
    return;
  }

  if (auto* created = dynamic_cast<const KWRScriptCreationDateException*>(&entry)) {
    if (!created->date()) refuse(kErrorRuleWithoutValue, entry, "the rule has no date");
    tdm::Date date = *created->date();
    switch (condition) {
      case kKWRConditionIs:
        rules_.push_back(std::make_unique<KWRFilterCreatedOn>(date));
        break;
      case kKWRConditionIsAfter:
      case kKWRConditionIsAfterToo:
        rules_.push_back(std::make_unique<KWRFilterCreatedAfter>(date));
        break;
      case kKWRConditionIsBefore:
        rules_.push_back(std::make_unique<KWRFilterCreatedBefore>(date));
        break;
      default:
        refuse(kErrorRuleNotUsable, entry, "a date rule takes the conditions 0, 10, 11 and 12");
    }
    return;
  }

  if (auto* modified = dynamic_cast<const KWRScriptModificationDateException*>(&entry)) {
    if (!modified->date()) refuse(kErrorRuleWithoutValue, entry, "the rule has no date");
    tdm::Date date = *modified->date();
    switch (condition) {
      case kKWRConditionIs:
        rules_.push_back(std::make_unique<KWRFilterModifiedOn>(date));
        break;
      case kKWRConditionIsAfter:
      case kKWRConditionIsAfterToo:
        rules_.push_back(std::make_unique<KWRFilterModifiedAfter>(date));
        break;
      case kKWRConditionIsBefore:
        rules_.push_back(std::make_unique<KWRFilterModifiedBefore>(date));
        break;
      default:
        refuse(kErrorRuleNotUsable, entry, "a date rule takes the conditions 0, 10, 11 and 12");
    }
    return;
  }

  if (auto* label = dynamic_cast<const KWRScriptLabelException*>(&entry)) {
    int number = static_cast<int16_t>(label->label());
    if (condition == kKWRConditionIs) {
      rules_.push_back(std::make_unique<KWRFilterLabelIs>(number));
    } else if (condition == kKWRConditionIsNot) {
      rules_.push_back(std::make_unique<KWRFilterLabelIsNot>(number));
    } else {
      refuse(kErrorRuleNotUsable, entry, "a label rule takes the conditions 0 and 4");
    }
    return;
  }

  if (auto* path = dynamic_cast<const KWRScriptPathException*>(&entry)) {
    // A path rule whose item cannot be had is left out rather than ending the run: the item
    // may live on a volume that is not mounted today.
    try {
      KWRObjectRef<KWRFSObjectInfo> object;
      if (path->pathSearchValue()) {
        object = KWRObjectRef<KWRFSObjectInfo>::adopt(resolver_(*path->pathSearchValue()));
      }
      if (!object) refuse(kErrorRuleWithoutValue, entry, "the rule's item cannot be found");
      if (condition == kKWRConditionIs) {
        rules_.push_back(std::make_unique<KWRFilterPathIs>(object.get()));
      } else if (condition == kKWRConditionIsNot) {
        rules_.push_back(std::make_unique<KWRFilterPathIsNot>(object.get()));
      } else {
        refuse(kErrorRuleNotUsable, entry, "a path rule takes the conditions 0 and 4");
      }
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr e(raw);
      tdm::log::log("KWScriptPathException cannot be registerd : err {}", e->getKWRErrorCode());
    }
    return;
  }

  refuse(kErrorRuleNotUsable, entry, "this kind of rule is not known");
}

void KWRUtilFilterController::filter(KWRFSObjectInfo* item) {
  // Told apart from the items left out on purpose: the run reports what it could not read.
  if (!KWRSystemFilter::readableByRun(item)) {
    throw new KWRCopyObjectException(kErrorUnreadable, std::string(), 0, std::nullopt, item);
  }
  if (systemFilter_->exceptionMatchedBy(item)) {
    throw new KWRCopyObjectException(kErrorExcludedBySystem);
  }
  if (item->hasEnclosingPackage()) {
    // A package is decided as a whole; only rules that name one item reach inside it, and only
    // to leave that item out.
    if (allCriteriaRequired_ || onlyMatchingItems_) return;
    for (const auto& rule : rules_) {
      if (rule->worksWithFileWithinPackages() && rule->exceptionMatchedBy(item)) {
        throw new KWRCopyObjectException(kErrorExcludedByRule, std::string(), 0, std::nullopt,
                                         item);
      }
    }
    return;
  }
  for (const auto& image : diskImageFilters_) {
    if (image->exceptionMatchedBy(item)) throw new KWRCopyObjectException(kErrorExcludedBySystem);
  }
  if (!rulesTakeItem(item)) {
    throw new KWRCopyObjectException(kErrorExcludedByRule, std::string(), 0, std::nullopt, item);
  }
}

bool KWRUtilFilterController::rulesTakeItem(KWRFSObjectInfo* item) {
  // A file-only rule says nothing about a plain folder: in include mode the folder is taken so
  // that the walk can find matching files inside it.
  const bool plainFolder = item->isDirectory() && !item->isPackage();
  auto skipped = [&](const std::unique_ptr<KWRFilter>& rule) {
    return plainFolder && rule->onlyFilerFiles();
  };

  if (!allCriteriaRequired_ && !onlyMatchingItems_) {
    // Leave out what matches any rule.
    for (const auto& rule : rules_) {
      if (!skipped(rule) && rule->exceptionMatchedBy(item)) return false;
    }
    return true;
  }
  if (!allCriteriaRequired_ && onlyMatchingItems_) {
    // Take what matches any rule.
    for (const auto& rule : rules_) {
      if (skipped(rule) || rule->exceptionMatchedBy(item)) return true;
    }
    return false;
  }
  if (!onlyMatchingItems_) {
    // Leave out what matches every rule. With no rule at all nothing is left out: an empty
    // exclusion must not turn a backup into one that silently copies nothing.
    if (rules_.empty()) return true;
    for (const auto& rule : rules_) {
      if (skipped(rule) || !rule->exceptionMatchedBy(item)) return true;
    }
    return false;
  }
  // Take what matches every rule that applies to it.
  for (const auto& rule : rules_) {
    if (!skipped(rule) && !rule->exceptionMatchedBy(item)) return false;
  }
  return true;
}

void KWRUtilFilterController::registerRootDirectory(KWRFSObjectInfo* root) {
  systemFilter_->registerRootDirectory(root);
}

void KWRUtilFilterController::prepareDMGFilter() {
  if (script_ == nullptr) return;
  auto image = std::dynamic_pointer_cast<KWRDiskImageFileSystemObject>(script_->destination());
  if (!image) return;
  for (const std::string& path : image->pathsPossiblyUsedByDiskImage()) {
    try {
      auto file = KWRObjectRef<KWRFSObjectInfo>::adopt(new KWRLocalFSObjectInfo(path));
      diskImageFilters_.push_back(std::make_unique<KWRFilterPathIs>(file.get()));
    } catch (KWRCopyObjectException* raw) {
      // Not there (yet): nothing to leave out.
      delete raw;
    }
  }
}

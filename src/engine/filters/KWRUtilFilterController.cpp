#include "engine/filters/KWRUtilFilterController.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/filters/KWRFilterPathIs.h"
#include "engine/filters/KWRFilterRuleBuilders.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRErrorNumbers.h"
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
      throw new KWRCopyObjectException(KWRErrors::kNotSupported, std::string(), 0, std::move(info));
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
  if (auto* rule = dynamic_cast<const KWRScriptNameException*>(&entry)) {
    KWRBuildNameRule(*rule, &rules_);
  } else if (auto* rule = dynamic_cast<const KWRScriptVisibilityException*>(&entry)) {
    KWRBuildVisibilityRule(*rule, &rules_);
  } else if (auto* rule = dynamic_cast<const KWRScriptKindException*>(&entry)) {
    KWRBuildKindRule(*rule, &rules_);
  } else if (auto* rule = dynamic_cast<const KWRScriptFileSizeException*>(&entry)) {
    KWRBuildSizeRule(*rule, &rules_);
  } else if (auto* rule = dynamic_cast<const KWRScriptCreationDateException*>(&entry)) {
    KWRBuildCreationDateRule(*rule, &rules_);
  } else if (auto* rule = dynamic_cast<const KWRScriptModificationDateException*>(&entry)) {
    KWRBuildModificationDateRule(*rule, &rules_);
  } else if (auto* rule = dynamic_cast<const KWRScriptLabelException*>(&entry)) {
    KWRBuildLabelRule(*rule, &rules_);
  } else if (auto* rule = dynamic_cast<const KWRScriptPathException*>(&entry)) {
    KWRBuildPathRule(*rule, resolver_, &rules_);
  } else {
    KWRRefuseRule(KWRErrors::kNotSupported, entry, "this kind of rule is not known");
  }
}

void KWRUtilFilterController::filter(KWRFSObjectInfo* item) {
  // Told apart from the items left out on purpose: the run reports what it could not read.
  if (!KWRSystemFilter::readableByRun(item)) {
    throw new KWRCopyObjectException(KWRErrors::kUnreadable, std::string(), 0, std::nullopt, item);
  }
  if (systemFilter_->exceptionMatchedBy(item)) {
    throw new KWRCopyObjectException(KWRErrors::kExcludedBySystem);
  }
  if (item->hasEnclosingPackage()) {
    // A package is decided as a whole; only rules that name one item reach inside it, and only
    // to leave that item out.
    if (allCriteriaRequired_ || onlyMatchingItems_) return;
    for (const auto& rule : rules_) {
      if (rule->worksWithFileWithinPackages() && rule->exceptionMatchedBy(item)) {
        throw new KWRCopyObjectException(KWRErrors::kSkippedByRule, std::string(), 0, std::nullopt,
                                         item);
      }
    }
    return;
  }
  for (const auto& image : diskImageFilters_) {
    if (image->exceptionMatchedBy(item))
      throw new KWRCopyObjectException(KWRErrors::kExcludedBySystem);
  }
  if (!rulesTakeItem(item)) {
    throw new KWRCopyObjectException(KWRErrors::kSkippedByRule, std::string(), 0, std::nullopt,
                                     item);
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

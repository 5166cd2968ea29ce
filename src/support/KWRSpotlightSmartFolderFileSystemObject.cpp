/*
 * Represents a Spotlight search, a fixed predicate over a list of source folders, as a file-system
 * object with a constant URL, a default name and an identity that ignores folder order; archiving
 * stores the predicate, folders, copy-only-latest flag and any name.
 */
#include "support/KWRSpotlightSmartFolderFileSystemObject.h"

#include <algorithm>

namespace {

constexpr const char* kQueryURL = "spotlight://localhost/";

}  // namespace

KWRSpotlightSmartFolderFileSystemObject::KWRSpotlightSmartFolderFileSystemObject(
    std::string fixedPredicateString, std::vector<std::string> sources)
    : fixedPredicateString_(std::move(fixedPredicateString)), sources_(std::move(sources)) {}

tdm::Url KWRSpotlightSmartFolderFileSystemObject::url() const {
  // Every search shares this URL; if the constant failed to parse the result would be an empty
  // Url.
  return tdm::Url::fromString(kQueryURL).value_or(tdm::Url());
}

std::string KWRSpotlightSmartFolderFileSystemObject::name() const {
  return name_.empty() ? "Spotlight" : name_;
}

std::string KWRSpotlightSmartFolderFileSystemObject::identityKey() const {
  // The same search in the same folders, whatever order the folders were listed in.
  std::vector<std::string> scopes = sources_;
  std::sort(scopes.begin(), scopes.end());
  std::string key = "query:" + fixedPredicateString();
  for (const std::string& scope : scopes)
    key += "\n" + scope;
  return key;
}

std::shared_ptr<KWRFileSystemObject> KWRSpotlightSmartFolderFileSystemObject::clone() const {
  return std::make_shared<KWRSpotlightSmartFolderFileSystemObject>(*this);
}

tdm::Dictionary KWRSpotlightSmartFolderFileSystemObject::encodeFields() const {
  tdm::Array scopes(sources_.begin(), sources_.end());
  tdm::Dictionary fields{{"fixedPredicateString", fixedPredicateString_},
                         {"sources", scopes},
                         {"copyOnlyTheLatestFileWhenConflicts", copyOnlyTheLatest_}};
  // An empty name is left out, and name() then shows "Spotlight".
  if (!name_.empty()) fields.set("name", name_);
  return fields;
}

void KWRSpotlightSmartFolderFileSystemObject::decodeCommonFields(const tdm::Dictionary& fields) {
  copyOnlyTheLatest_ = fields.get("copyOnlyTheLatestFileWhenConflicts").asBool();
  name_ = fields.get("name").asString();
}

std::shared_ptr<tdm::Archivable> KWRSpotlightSmartFolderFileSystemObject::decode(
    const tdm::Dictionary& fields) {
  std::vector<std::string> scopes;
  for (const tdm::Value& scope : fields.get("sources").asArray()) {
    // Non-string entries are dropped rather than failing the decode.
    if (scope.isString()) scopes.push_back(scope.asString());
  }
  auto query = std::make_shared<KWRSpotlightSmartFolderFileSystemObject>(
      fields.get("fixedPredicateString").asString(), std::move(scopes));
  // The name and the copy-only-latest flag are not constructor arguments, so they are set after
  // construction.
  query->decodeCommonFields(fields);
  return query;
}

/*
 * Keeps a metadata search as a list of separate conditions and derives from them the one query
 * string the base class runs; the scope folders live in the base's sources_. clone copies the
 * whole object. encodeFields and decode carry the conditions and scopes under their own keys, and
 * decode leaves the remaining fields to the base's decodeCommonFields.
 */
#include "support/KWRSpotlightSmartFolderMutableFileSystemObject.h"

namespace {

// Keeps only the string items, in order, so a stray number or dictionary in an archive is dropped
// rather than failing the decode.
std::vector<std::string> strings(const tdm::Value& array) {
  std::vector<std::string> result;
  for (const tdm::Value& item : array.asArray()) {
    if (item.isString()) result.push_back(item.asString());
  }
  return result;
}

}  // namespace

// The base gets an empty query string because fixedPredicateString is overridden to build the
// query from fixedPredicates_.
KWRSpotlightSmartFolderMutableFileSystemObject::KWRSpotlightSmartFolderMutableFileSystemObject(
    std::vector<std::string> fixedPredicates, std::vector<std::string> allScopePaths)
    : KWRSpotlightSmartFolderFileSystemObject("", std::move(allScopePaths)),
      fixedPredicates_(std::move(fixedPredicates)) {}

std::string KWRSpotlightSmartFolderMutableFileSystemObject::fixedPredicateString() const {
  // One condition is returned bare. Two or more are each put in parentheses, e.g. {"a", "b || c"}
  // gives "(a) && (b || c)", so an || inside one condition cannot bind across the join.
  if (fixedPredicates_.size() == 1) return fixedPredicates_.front();
  std::string joined;
  for (const std::string& predicate : fixedPredicates_) {
    if (!joined.empty()) joined += " && ";
    joined += "(" + predicate + ")";
  }
  return joined;
}

std::shared_ptr<KWRFileSystemObject> KWRSpotlightSmartFolderMutableFileSystemObject::clone() const {
  return std::make_shared<KWRSpotlightSmartFolderMutableFileSystemObject>(*this);
}

tdm::Dictionary KWRSpotlightSmartFolderMutableFileSystemObject::encodeFields() const {
  tdm::Dictionary fields{
      {"fixedPredicates", tdm::Array(fixedPredicates_.begin(), fixedPredicates_.end())},
      {"allScopePaths", tdm::Array(sources_.begin(), sources_.end())},
      {"copyOnlyTheLatestFileWhenConflicts", copyOnlyTheLatest_}};
  // An unnamed query writes no "name" key at all.
  if (!name_.empty()) fields.set("name", name_);
  return fields;
}

std::shared_ptr<tdm::Archivable> KWRSpotlightSmartFolderMutableFileSystemObject::decode(
    const tdm::Dictionary& fields) {
  auto query = std::make_shared<KWRSpotlightSmartFolderMutableFileSystemObject>(
      strings(fields.get("fixedPredicates")), strings(fields.get("allScopePaths")));
  // The shared fields are read after construction, on top of what the constructor set.
  query->decodeCommonFields(fields);
  return query;
}

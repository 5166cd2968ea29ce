// The condition of a saved search, parsed from its text and evaluated against the record of one
// item. The text is a list of comparisons joined with "&&"/"AND", "||"/"OR" and "!"/"NOT" and
// grouped with parentheses:
//
//   kMDItemDisplayName == "*.pdf"c && kMDItemContentModificationDate >= $time.today(-7)
//   kind == "public.image" AND NOT tag == "private"
//   name LIKE[cd] "report?.txt" OR size > 1000000
//
// A comparison is an attribute, an operator and a value. String attributes take == (with "*"
// as a wildcard), !=, <, <=, >, >=, LIKE ("*" and "?"), CONTAINS, BEGINSWITH and ENDSWITH, with
// the options c (ignore case) and d (ignore accents) either after the closing quote ("x"cd) or
// after the operator (==[cd]). Size and owner attributes take numbers, date attributes take
// $time.now(±seconds), $time.today(±days), $time.this_week(±weeks), $time.this_month(±months),
// $time.this_year(±years) or $time.iso(YYYY-MM-DD[THH:MM:SS[Z]]); relative dates are fixed
// against the `now` given when the text is parsed, in local time. A kind compares by type
// identifier and its parents ("public.image" finds JPEG and PNG files). Names always compare
// with canonical equivalence. Anything else is an error naming the character where it is.
#ifndef TIDEMARK_PLATFORM_METADATAQUERY_H_
#define TIDEMARK_PLATFORM_METADATAQUERY_H_

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "platform/CatalogDate.h"

namespace tdm {

// What a query reads of one item. The walker fills path and tags only when the query needs them
// (MetadataQuery::needs), since they cost a string or an attribute read per item.
struct MetadataRecord {
  std::string_view name;
  std::string_view path;
  std::string_view typeIdentifier;
  // The value of kTagsXattr: tags separated by commas (or newlines).
  std::string_view tags;
  uint64_t size = 0;
  FileTime modified, created, accessed;
  uint32_t owner = 0;
  uint32_t group = 0;
};

// Where an item's tags are kept (the desktop's shared convention).
inline constexpr const char* kTagsXattr = "user.xdg.tags";

class MetadataQuery {
 public:
  enum Needs : uint32_t { kNeedsPath = 1, kNeedsType = 2, kNeedsTags = 4 };

  // Null and a message naming the (1-based) character position on error.
  static std::unique_ptr<MetadataQuery> parse(std::string_view text, time_t now,
                                              std::string* error);
  ~MetadataQuery();

  bool matches(const MetadataRecord& record) const;
  uint32_t needs() const { return needs_; }

  struct Node;

 private:
  MetadataQuery(std::unique_ptr<Node> root, uint32_t needs);

  std::unique_ptr<Node> root_;
  uint32_t needs_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_METADATAQUERY_H_

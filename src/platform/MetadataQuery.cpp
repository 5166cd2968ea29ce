/*
 * Turns a text query into a tree of conditions and tests metadata records against it. Parser is a
 * recursive-descent reader where OR binds looser than AND, and NOT and parentheses bind tightest.
 * Each condition is an attribute name, an operator, optional letters in brackets and a value typed
 * by the attribute: quoted text, a whole number or a $time date. Text values are folded once while
 * parsing, and each record value is folded the same way when matched, so both sides are compared
 * in one form. parse also records which record fields (path, type, tags) the query reads, and
 * matches walks the tree, stopping AND and OR at the first decisive operand.
 */
#include "platform/MetadataQuery.h"

#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/TypeIdentifiers.h"

namespace tdm {

namespace {

// Each entry of kAttributes maps to one of these, so several spellings share one comparison.
enum class Attribute {
  kName,
  kPath,
  kType,
  kKind,
  kTags,
  kSize,
  kOwner,
  kGroup,
  kModified,
  kCreated,
  kAccessed
};
// Decides how a condition's value is parsed and which operators it may use.
enum class ValueType { kString, kNumber, kDate };
enum class Op { kEq, kNe, kLt, kLe, kGt, kGe, kLike, kContains, kBegins, kEnds };

// Bit flags kept in Node::options, set by the option letters c and d.
constexpr uint32_t kIgnoreCase = 1;
constexpr uint32_t kIgnoreAccents = 2;
// Deeper nesting than any real search needs; it keeps hostile text from exhausting the stack.
constexpr int kMaxDepth = 64;

struct AttributeName {
  const char* name;
  Attribute attribute;
};

// The names the saved searches use, and short ones for people typing a query.
constexpr AttributeName kAttributes[] = {
    {"kMDItemFSName", Attribute::kName},
    {"kMDItemDisplayName", Attribute::kName},
    {"name", Attribute::kName},
    {"kMDItemPath", Attribute::kPath},
    {"path", Attribute::kPath},
    {"kMDItemContentType", Attribute::kType},
    {"type", Attribute::kType},
    {"kMDItemContentTypeTree", Attribute::kKind},
    {"kind", Attribute::kKind},
    {"kMDItemUserTags", Attribute::kTags},
    {"tag", Attribute::kTags},
    {"kMDItemFSSize", Attribute::kSize},
    {"kMDItemLogicalSize", Attribute::kSize},
    {"size", Attribute::kSize},
    {"kMDItemFSOwnerUserID", Attribute::kOwner},
    {"kMDItemFSOwnerGroupID", Attribute::kGroup},
    {"kMDItemContentModificationDate", Attribute::kModified},
    {"kMDItemFSContentChangeDate", Attribute::kModified},
    {"modified", Attribute::kModified},
    {"kMDItemFSCreationDate", Attribute::kCreated},
    {"kMDItemContentCreationDate", Attribute::kCreated},
    {"created", Attribute::kCreated},
    {"kMDItemLastUsedDate", Attribute::kAccessed},
    {"accessed", Attribute::kAccessed},
};

// Size, owner and group take whole numbers; the three dates take $time values, stored as
// nanoseconds; everything else is text.
ValueType typeOf(Attribute attribute) {
  switch (attribute) {
    case Attribute::kSize:
    case Attribute::kOwner:
    case Attribute::kGroup:
      return ValueType::kNumber;
    case Attribute::kModified:
    case Attribute::kCreated:
    case Attribute::kAccessed:
      return ValueType::kDate;
    default:
      return ValueType::kString;
  }
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The form two texts are compared in: canonically decomposed, then case-folded and stripped of
// accents as the options ask. Text that is not valid UTF-8 is compared as bytes.
std::string fold(std::string_view text, uint32_t options) {
  // Pure ASCII skips utf8proc: decomposition leaves it unchanged and there are no accents to
  // strip, so only A-Z needs lowering.
  if (isAscii(text)) {
    std::string out(text);
    if (options & kIgnoreCase) {
      for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return out;
  }
  // Canonical decomposition comes first so that STRIPMARK can remove the combining marks it splits
  // off; STABLE keeps the result stable under later Unicode versions.
  int flags = UTF8PROC_STABLE | UTF8PROC_DECOMPOSE;
  if (options & kIgnoreCase) flags |= UTF8PROC_CASEFOLD;
  if (options & kIgnoreAccents) flags |= UTF8PROC_STRIPMARK;
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                         static_cast<utf8proc_ssize_t>(text.size()), &mapped,
                                         static_cast<utf8proc_option_t>(flags));
  // A negative length is utf8proc's error for invalid input; the bytes are then returned
  // unchanged.
  if (length < 0) return std::string(text);
  std::string out(reinterpret_cast<char*>(mapped), static_cast<size_t>(length));
  // utf8proc_map allocates the result with malloc, so it is released with free once copied.
  free(mapped);
  return out;
}

// Removes the backslashes that keep "*", "?" and "\" literal in a pattern.
std::string literal(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); i++) {
    // A trailing lone backslash has nothing to escape and is kept as is.
    if (pattern[i] == '\\' && i + 1 < pattern.size()) i++;
    out += pattern[i];
  }
  return out;
}

// Counts the lead byte plus any following 10xxxxxx continuation bytes, so "?" consumes a whole
// UTF-8 character such as a two-byte "é".
size_t codePointLength(std::string_view text, size_t at) {
  size_t length = 1;
  while (at + length < text.size() &&
         (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
    length++;
  return length;
}

// "*" matches any run of characters, and "?" (when questionMark) one character; a backslash
// makes the next character literal. Iterative, backtracking only to the last "*": linear in
// practice and never exponential.
bool globMatch(std::string_view pattern, std::string_view text, bool questionMark) {
  // starP is where matching resumes after the last "*" and starT the text position that star
  // currently swallows up to; npos means no star seen yet.
  size_t p = 0, t = 0;
  size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    // Trace "a*c" against "abbc": "a" matches, the star records starP=2 and starT=1, "c" fails on
    // both "b"s so starT grows to 3, then "c" matches and the pattern is used up.
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starT = t;
      continue;
    }
    if (p < pattern.size() && questionMark && pattern[p] == '?') {
      p++;
      t += codePointLength(text, t);
      continue;
    }
    if (p < pattern.size()) {
      size_t q = p;
      // An escaped character is compared literally, so "\*" matches only a star.
      if (pattern[q] == '\\' && q + 1 < pattern.size()) q++;
      if (pattern[q] == text[t]) {
        p = q + 1;
        t++;
        continue;
      }
    }
    // On a mismatch with no earlier star the match fails; otherwise the star takes one more byte
    // and matching restarts just after it.
    if (starP == std::string_view::npos) return false;
    p = starP;
    t = ++starT;
  }
  // Trailing stars match the empty rest of the text.
  while (p < pattern.size() && pattern[p] == '*')
    p++;
  return p == pattern.size();
}

int64_t nanoseconds(const FileTime& time) {
  return time.totalNanoseconds();
}

}  // namespace

// Either a connective whose operands are child nodes, or a comparison that uses attribute, op,
// options and text or number.
struct MetadataQuery::Node {
  enum Kind { kAnd, kOr, kNot, kCompare } kind = kCompare;
  // The operands of AND, OR and NOT. A chain of one operator is one node, so that a long
  // query does not make a deep tree.
  std::vector<std::unique_ptr<Node>> operands;
  Attribute attribute = Attribute::kName;
  Op op = Op::kEq;
  uint32_t options = 0;
  std::string text;    // folded; a pattern for == and LIKE
  int64_t number = 0;  // a number, or a date in nanoseconds since 1970

  bool matches(const MetadataRecord& record) const;
  bool matchesText(std::string_view value) const;
  bool matchesNumber(int64_t value) const;
};

// The record's value is folded with the same options the condition's text was folded with at parse
// time.
bool MetadataQuery::Node::matchesText(std::string_view value) const {
  std::string folded = fold(value, options);
  switch (op) {
    // == and != are glob matches without "?", so "*" is a wildcard there and "?" is literal; only
    // LIKE treats "?" as one character.
    case Op::kEq:
      return globMatch(text, folded, false);
    case Op::kNe:
      return !globMatch(text, folded, false);
    case Op::kLike:
      return globMatch(text, folded, true);
    case Op::kContains:
      return folded.find(text) != std::string::npos;
    case Op::kBegins:
      return folded.compare(0, text.size(), text) == 0;
    case Op::kEnds:
      return folded.size() >= text.size() &&
             folded.compare(folded.size() - text.size(), text.size(), text) == 0;
    // Ordering compares the folded bytes lexicographically.
    case Op::kLt:
      return folded < text;
    case Op::kLe:
      return folded <= text;
    case Op::kGt:
      return folded > text;
    case Op::kGe:
      return folded >= text;
  }
  return false;
}

// Only the six comparison operators apply; the parser refuses text operators on numbers and dates,
// so default is not reached from parsed input.
bool MetadataQuery::Node::matchesNumber(int64_t value) const {
  switch (op) {
    case Op::kEq:
      return value == number;
    case Op::kNe:
      return value != number;
    case Op::kLt:
      return value < number;
    case Op::kLe:
      return value <= number;
    case Op::kGt:
      return value > number;
    case Op::kGe:
      return value >= number;
    default:
      return false;
  }
}

bool MetadataQuery::Node::matches(const MetadataRecord& record) const {
  switch (kind) {
    case kAnd:
      for (const auto& operand : operands) {
        if (!operand->matches(record)) return false;
      }
      return true;
    case kOr:
      for (const auto& operand : operands) {
        if (operand->matches(record)) return true;
      }
      return false;
    case kNot:
      // The parser always gives a NOT node exactly one operand.
      return !operands.front()->matches(record);
    case kCompare:
      break;
  }
  switch (attribute) {
    case Attribute::kName:
      return matchesText(record.name);
    case Attribute::kPath:
      return matchesText(record.path);
    case Attribute::kType:
      return matchesText(record.typeIdentifier);
    case Attribute::kKind: {
      // Kind is a type-conformance test rather than a text match; the parser allows only == and
      // !=, so anything else is the negation.
      bool conforms = typeConformsTo(record.typeIdentifier, text);
      return op == Op::kEq ? conforms : !conforms;
    }
    case Attribute::kTags: {
      // A file matches when one of its tags does; != asks that none is equal.
      bool negated = op == Op::kNe;
      std::string_view tags = record.tags;
      while (!tags.empty()) {
        // Tags are split on commas or newlines and trimmed of spaces; blank entries are skipped.
        size_t end = tags.find_first_of(",\n");
        std::string_view tag = tags.substr(0, end);
        tags = end == std::string_view::npos ? std::string_view() : tags.substr(end + 1);
        while (!tag.empty() && tag.front() == ' ')
          tag.remove_prefix(1);
        while (!tag.empty() && tag.back() == ' ')
          tag.remove_suffix(1);
        if (tag.empty()) continue;
        bool found = matchesText(tag);
        if (negated && !found) return false;
        if (!negated && found) return true;
      }
      // With no tags, == fails and != succeeds.
      return negated;
    }
    case Attribute::kSize:
      return matchesNumber(static_cast<int64_t>(record.size));
    case Attribute::kOwner:
      return matchesNumber(record.owner);
    case Attribute::kGroup:
      return matchesNumber(record.group);
    case Attribute::kModified:
      return matchesNumber(nanoseconds(record.modified));
    case Attribute::kCreated:
      return matchesNumber(nanoseconds(record.created));
    case Attribute::kAccessed:
      return matchesNumber(nanoseconds(record.accessed));
  }
  return false;
}

namespace {

using Node = MetadataQuery::Node;

// Reads the query left to right with pos_ as a byte offset into text_; the first error sticks and
// every failing step returns null up to parseAll.
class Parser {
 public:
  Parser(std::string_view text, time_t now) : text_(text), now_(now) {}

  // Anything left after the top-level OR, such as an unmatched ")", is an error.
  std::unique_ptr<Node> parseAll() {
    std::unique_ptr<Node> root = parseOr(0);
    if (!root) return nullptr;
    skipSpace();
    if (pos_ < text_.size()) return fail("expected AND, OR or the end of the query");
    return root;
  }

  const std::string& error() const { return error_; }
  uint32_t needs() const { return needs_; }

 private:
  std::unique_ptr<Node> fail(const std::string& message) { return failAt(pos_, message); }
  std::unique_ptr<Node> failAt(size_t at, const std::string& message) {
    // Only the first error is kept, since outer rules also fail after an inner one has reported;
    // the position is shown counting from 1.
    if (error_.empty()) error_ = "at character " + std::to_string(at + 1) + ": " + message;
    return nullptr;
  }

  void skipSpace() {
    // strchr also finds the string's terminating zero, so a zero byte in the query would count as
    // space without the explicit test.
    while (pos_ < text_.size() && strchr(" \t\r\n", text_[pos_]) != nullptr && text_[pos_] != 0)
      pos_++;
  }

  static bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }

  // Consumes a symbol ("&&") or a whole word matched without regard to case ("AND").
  bool accept(std::string_view symbol, std::string_view word = {}) {
    skipSpace();
    // Symbols are tried before words; an empty symbol skips straight to the word.
    if (!symbol.empty() && text_.substr(pos_, symbol.size()) == symbol) {
      pos_ += symbol.size();
      return true;
    }
    if (word.empty() || pos_ + word.size() > text_.size()) return false;
    for (size_t i = 0; i < word.size(); i++) {
      char c = text_[pos_ + i];
      // Query letters are raised to upper case and words are given in upper case, so "and", "And"
      // and "AND" all match.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[i]) return false;
    }
    // The word must end at a non-word character, so "ANDROID" is not read as AND followed by
    // "ROID".
    if (pos_ + word.size() < text_.size() && isWordChar(text_[pos_ + word.size()])) return false;
    pos_ += word.size();
    return true;
  }

  // first OP operand OP operand ...: one node holding every operand, or first alone.
  template <typename Next>
  std::unique_ptr<Node> chain(Node::Kind kind, std::string_view symbol, std::string_view word,
                              Next next) {
    // Chaining all operands into one node keeps "a OR b OR c" one level deep instead of nesting
    // per operator.
    std::unique_ptr<Node> first = next();
    if (!first || !accept(symbol, word)) return first;
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->operands.push_back(std::move(first));
    do {
      std::unique_ptr<Node> operand = next();
      if (!operand) return nullptr;
      node->operands.push_back(std::move(operand));
    } while (accept(symbol, word));
    return node;
  }

  std::unique_ptr<Node> parseOr(int depth) {
    return chain(Node::kOr, "||", "OR", [&] { return parseAnd(depth); });
  }

  std::unique_ptr<Node> parseAnd(int depth) {
    return chain(Node::kAnd, "&&", "AND", [&] { return parseUnary(depth); });
  }

  std::unique_ptr<Node> parseUnary(int depth) {
    // depth grows only through "!", NOT and "(", which are the only ways this parser recurses.
    if (depth >= kMaxDepth) return fail("the query is nested too deeply");
    skipSpace();
    // "!=" never starts a condition, so "!" here is always a negation.
    if (accept("!", "NOT")) {
      std::unique_ptr<Node> inner = parseUnary(depth + 1);
      if (!inner) return nullptr;
      auto node = std::make_unique<Node>();
      node->kind = Node::kNot;
      node->operands.push_back(std::move(inner));
      return node;
    }
    if (accept("(")) {
      std::unique_ptr<Node> inner = parseOr(depth + 1);
      if (!inner) return nullptr;
      if (!accept(")")) return fail("expected \")\"");
      return inner;
    }
    return parseComparison();
  }

  std::unique_ptr<Node> parseComparison() {
    skipSpace();
    size_t start = pos_;
    while (pos_ < text_.size() && isWordChar(text_[pos_]))
      pos_++;
    if (pos_ == start) {
      // An empty name at the end of the text means the query stopped where a condition was
      // expected, such as "name == 'a' AND".
      return fail(pos_ < text_.size() ? "expected an attribute name" : "unexpected end of query");
    }
    std::string_view name = text_.substr(start, pos_ - start);
    auto node = std::make_unique<Node>();
    bool known = false;
    for (const AttributeName& entry : kAttributes) {
      // Names are compared with exact case, unlike operators and connectives.
      if (name == entry.name) {
        node->attribute = entry.attribute;
        known = true;
      }
    }
    if (!known) return failAt(start, "unknown attribute \"" + std::string(name) + "\"");
    // needs_ collects the record fields the query reads, returned through MetadataQuery::parse.
    if (node->attribute == Attribute::kPath) needs_ |= MetadataQuery::kNeedsPath;
    if (node->attribute == Attribute::kType || node->attribute == Attribute::kKind)
      needs_ |= MetadataQuery::kNeedsType;
    if (node->attribute == Attribute::kTags) needs_ |= MetadataQuery::kNeedsTags;

    skipSpace();
    size_t opAt = pos_;
    if (!parseOperator(&node->op)) return fail("expected a comparison operator");
    ValueType type = typeOf(node->attribute);
    bool textOperator = node->op == Op::kLike || node->op == Op::kContains ||
                        node->op == Op::kBegins || node->op == Op::kEnds;
    // LIKE, CONTAINS, BEGINSWITH and ENDSWITH need text, so "size CONTAINS 3" is refused at the
    // operator.
    if (type != ValueType::kString && textOperator)
      return failAt(opAt, "this operator compares only text");
    if (node->attribute == Attribute::kKind && node->op != Op::kEq && node->op != Op::kNe)
      return failAt(opAt, "a kind is compared only with == or !=");
    // Options in brackets follow the operator with no space between, as in ==[cd].
    if (pos_ < text_.size() && text_[pos_] == '[') {
      if (type != ValueType::kString) return fail("options apply only to text");
      pos_++;
      if (!parseOptions(&node->options)) return nullptr;
      if (pos_ >= text_.size() || text_[pos_] != ']') return fail("expected \"]\"");
      pos_++;
    }

    skipSpace();
    switch (type) {
      case ValueType::kString:
        if (!parseString(node.get())) return nullptr;
        break;
      case ValueType::kNumber:
        if (!parseNumber(&node->number)) return nullptr;
        break;
      case ValueType::kDate:
        if (!parseDate(&node->number)) return nullptr;
        break;
    }
    return node;
  }

  bool parseOperator(Op* op) {
    // Two-character symbols come before their one-character prefixes so that "<=" is not read as
    // "<" followed by "=".
    static constexpr struct {
      const char* symbol;
      const char* word;
      Op op;
    } kOperators[] = {
        {"==", nullptr, Op::kEq},        {"!=", nullptr, Op::kNe},
        {"<>", nullptr, Op::kNe},        {"<=", nullptr, Op::kLe},
        {">=", nullptr, Op::kGe},        {"=", nullptr, Op::kEq},
        {"<", nullptr, Op::kLt},         {">", nullptr, Op::kGt},
        {"", "LIKE", Op::kLike},         {"", "CONTAINS", Op::kContains},
        {"", "BEGINSWITH", Op::kBegins}, {"", "ENDSWITH", Op::kEnds},
    };
    for (const auto& entry : kOperators) {
      if (accept(entry.symbol, entry.word ? entry.word : "")) {
        *op = entry.op;
        return true;
      }
    }
    return false;
  }

  bool parseOptions(uint32_t* options) {
    while (pos_ < text_.size() && isWordChar(text_[pos_])) {
      char c = text_[pos_];
      if (c == 'c') {
        *options |= kIgnoreCase;
      } else if (c == 'd') {
        *options |= kIgnoreAccents;
      } else {
        fail(std::string("unknown option \"") + c + "\" (c: ignore case, d: ignore accents)");
        return false;
      }
      pos_++;
    }
    return true;
  }

  bool parseString(Node* node) {
    // Either quote may open the text; only the same quote closes it.
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
      fail("expected a quoted text");
      return false;
    }
    size_t open = pos_;
    char quote = text_[pos_++];
    std::string pattern;
    while (true) {
      if (pos_ >= text_.size()) {
        failAt(open, "the text is not closed");
        return false;
      }
      char c = text_[pos_++];
      if (c == quote) break;
      if (c != '\\') {
        pattern += c;
        continue;
      }
      if (pos_ >= text_.size()) continue;  // reported as not closed
      char escaped = text_[pos_++];
      // Wildcard and backslash escapes keep their backslash so globMatch treats the character as
      // literal; literal() removes it for operators that do not match patterns.
      if (escaped == '*' || escaped == '?' || escaped == '\\') {
        pattern += '\\';
        pattern += escaped;
      } else if (escaped == '"' || escaped == '\'') {
        pattern += escaped;
      } else if (escaped == 'n') {
        pattern += '\n';
      } else if (escaped == 't') {
        pattern += '\t';
      } else {
        failAt(pos_ - 2, "unknown escape");
        return false;
      }
    }
    // Options may also follow the closing quote: "*.pdf"cd.
    if (!parseOptions(&node->options)) return false;
    // Only ==, != and LIKE see the pattern; CONTAINS, BEGINSWITH, ENDSWITH and ordering compare
    // the unescaped text.
    bool pattern_op = node->op == Op::kEq || node->op == Op::kNe || node->op == Op::kLike;
    if (node->attribute == Attribute::kKind) {
      if (pattern.empty()) {
        failAt(open, "a kind cannot be empty");
        return false;
      }
      // A kind keeps its exact, unfolded text because it is passed to typeConformsTo rather than
      // compared.
      node->text = literal(pattern);
      return true;
    }
    // Type identifiers are always compared without regard to case.
    if (node->attribute == Attribute::kType) node->options |= kIgnoreCase;
    node->text = fold(pattern_op ? std::string_view(pattern) : literal(pattern), node->options);
    return true;
  }

  bool parseSigned(int64_t* out, bool allowSign) {
    size_t start = pos_;
    bool negative = false;
    if (allowSign && pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) {
      negative = text_[pos_] == '-';
      pos_++;
    }
    // The sign is only allowed where the caller asks, so plain numbers never take one.
    if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') {
      failAt(start, "expected a number");
      return false;
    }
    int64_t value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      int digit = text_[pos_] - '0';
      // Overflow test before multiplying: with digit 8 the limit is (INT64_MAX-8)/10, so
      // 922337203685477580 still accepts an 8 but refuses 9.
      if (value > (INT64_MAX - digit) / 10) {
        failAt(start, "the number is too large");
        return false;
      }
      value = value * 10 + digit;
      pos_++;
    }
    // Digits running into letters, as in "10k", are refused rather than read as 10.
    if (pos_ < text_.size() && isWordChar(text_[pos_])) {
      fail("unexpected character after a number");
      return false;
    }
    *out = negative ? -value : value;
    return true;
  }

  bool parseNumber(int64_t* out) { return parseSigned(out, false); }

  // Values that would overflow a date are refused rather than wrapped.
  bool inRange(int64_t value, int64_t limit, size_t at) {
    if (value > limit || value < -limit) {
      failAt(at, "the offset is out of range");
      return false;
    }
    return true;
  }

  // The names after "$time." are now, today, this_week, this_month, this_year and iso; an optional
  // "(n)" gives an offset.
  bool parseDate(int64_t* out) {
    size_t start = pos_;
    static constexpr std::string_view kPrefix = "$time.";
    if (text_.substr(pos_, kPrefix.size()) != kPrefix) {
      fail("expected a date ($time.now, $time.today(-7), $time.iso(2026-01-31), ...)");
      return false;
    }
    pos_ += kPrefix.size();
    size_t nameStart = pos_;
    while (pos_ < text_.size() && isWordChar(text_[pos_]))
      pos_++;
    std::string_view function = text_.substr(nameStart, pos_ - nameStart);
    if (function == "iso") return parseIsoDate(out);

    // Without parentheses the offset is 0, so $time.today is this midnight.
    int64_t offset = 0;
    size_t argAt = pos_;
    if (pos_ < text_.size() && text_[pos_] == '(') {
      pos_++;
      skipSpace();
      argAt = pos_;
      if (!parseSigned(&offset, true)) return false;
      skipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ')') {
        fail("expected \")\"");
        return false;
      }
      pos_++;
    }
    struct tm local {};
    // The calendar fields of now_ in local time are the base the named periods adjust.
    localtime_r(&now_, &local);
    time_t when;
    if (function == "now") {
      // For now the offset counts seconds; for the other names it counts days, weeks, months or
      // years.
      if (!inRange(offset, int64_t{1} << 40, argAt)) return false;
      when = now_ + offset;
    } else {
      if (!inRange(offset, 100000, argAt)) return false;
      int days = static_cast<int>(offset);
      // tm_isdst -1 lets mktime decide whether daylight time applies at the resulting midnight.
      local.tm_hour = local.tm_min = local.tm_sec = 0;
      local.tm_isdst = -1;
      if (function == "today") {
        // mktime normalizes out-of-range fields, so today(-7) on the 3rd lands in the previous
        // month.
        local.tm_mday += days;
      } else if (function == "this_week") {
        // Weeks begin on Monday.
        local.tm_mday -= (local.tm_wday + 6) % 7;
        local.tm_mday += 7 * days;
      } else if (function == "this_month") {
        local.tm_mday = 1;
        // this_month(-1) is midnight on the first day of last month; tm_mon below 0 rolls into the
        // previous year.
        local.tm_mon += days;
      } else if (function == "this_year") {
        local.tm_mday = 1;
        local.tm_mon = 0;
        local.tm_year += days;
      } else {
        failAt(start, "unknown date \"$time." + std::string(function) + "\"");
        return false;
      }
      when = mktime(&local);
    }
    *out = static_cast<int64_t>(when) * 1000000000;
    return true;
  }

  // Requires exactly count digits, so "2026-1-31" fails at the month.
  bool digits(int count, int* out) {
    int value = 0;
    for (int i = 0; i < count; i++) {
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    *out = value;
    return true;
  }

  bool expectChar(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      pos_++;
      return true;
    }
    return false;
  }

  bool parseIsoDate(int64_t* out) {
    if (!expectChar('(')) {
      fail("expected \"(\"");
      return false;
    }
    size_t start = pos_;
    struct tm when {};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The time part is optional; a date alone means midnight.
    bool ok = digits(4, &year) && expectChar('-') && digits(2, &month) && expectChar('-') &&
              digits(2, &day);
    if (ok && expectChar('T')) {
      ok = digits(2, &hour) && expectChar(':') && digits(2, &minute) && expectChar(':') &&
           digits(2, &second);
    }
    // A trailing Z reads the time as UTC; otherwise it is local time.
    bool utc = ok && expectChar('Z');
    if (!ok || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60) {
      failAt(start, "expected a date as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS[Z]");
      return false;
    }
    if (!expectChar(')')) {
      fail("expected \")\"");
      return false;
    }
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    when.tm_isdst = -1;
    // timegm reads the fields as UTC and mktime as local time; $time.iso(2026-01-31) is local
    // midnight.
    time_t seconds = utc ? timegm(&when) : mktime(&when);
    // A year far out of range would overflow the nanosecond count.
    if (__builtin_mul_overflow(static_cast<int64_t>(seconds), int64_t{1000000000}, out)) {
      fail("date out of range");
      return false;
    }
    return true;
  }

  std::string_view text_;
  time_t now_;
  size_t pos_ = 0;
  std::string error_;
  uint32_t needs_ = 0;
};

}  // namespace

MetadataQuery::MetadataQuery(std::unique_ptr<Node> root, uint32_t needs)
    : root_(std::move(root)), needs_(needs) {}

MetadataQuery::~MetadataQuery() = default;

// Returns null with a message in error when parsing fails; on success the tree's root is never
// null.
std::unique_ptr<MetadataQuery> MetadataQuery::parse(std::string_view text, time_t now,
                                                    std::string* error) {
  Parser parser(text, now);
  std::unique_ptr<Node> root = parser.parseAll();
  if (!root) {
    // The fallback message is used only if the parser failed without recording an error.
    if (error) *error = parser.error().empty() ? "the query is empty" : parser.error();
    return nullptr;
  }
  return std::unique_ptr<MetadataQuery>(new MetadataQuery(std::move(root), parser.needs()));
}

// Each call walks the whole tree again; text values of the record are folded anew each time.
bool MetadataQuery::matches(const MetadataRecord& record) const {
  return root_->matches(record);
}

}  // namespace tdm

/*
 * Turns the text of an XML property list into a Value tree and refuses anything outside the
 * format. readXml makes an XmlReader with the node limit from its ReadLimits and calls read, which
 * skips the prolog, accepts an optional plist wrapper, parses one value and allows only comments,
 * processing instructions and white space after it. Every step moves one byte position forward
 * through the text and signals failure by returning false or nullopt after recording a reason,
 * which fail turns into the message with the byte offset. parseValue recurses through dict and
 * array, bounded by kMaxDepth and by a count of all values.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "support/PlistReaders.h"
#include "support/Utf.h"

namespace tdm::plist {

namespace {

// A strict reader for XML property lists: the elements of the format and nothing else, every
// value checked (integers, reals, dates, base64), entities limited to the predefined ones and
// character references, document type declarations without internal subsets.
class XmlReader {
 public:
  // Only a view of the text is kept, so the text must outlive the reader.
  XmlReader(std::string_view text, uint64_t maxNodes) : s_(text), maxNodes_(maxNodes) {}

  std::optional<Value> read(std::string* error) {
    skipMisc();
    bool wrapped = false;
    // The wrapper is optional: a bare "<string>x</string>" is read as well, while "<plists>" is
    // not taken for it.
    if (lookingAtTag("plist")) {
      Tag tag;
      if (!startTag(&tag)) return fail(error);
      // "<plist/>" holds no value, so it is refused here rather than by parseValue.
      if (tag.selfClosing) return fail(error, "empty plist element");
      wrapped = true;
      skipMisc();
    }
    auto value = parseValue(0);
    if (!value) return fail(error);
    skipMisc();
    if (wrapped && !endTag("plist")) return fail(error, "plist element not closed");
    skipMisc();
    if (pos_ != s_.size()) return fail(error, "text after the property list");
    // skipMisc records an unterminated comment or processing instruction after the value by moving
    // pos_ to the end, which passes the check above; the recorded reason still fails the document
    // here.
    if (!reason_.empty()) return fail(error);
    return value;
  }

 private:
  struct Tag {
    std::string_view name;
    bool selfClosing = false;
  };

  // A given why replaces any recorded reason; without one, the first reason recorded by bad or
  // badBool is used. The offset is where parsing stopped, which can lie past the spot that
  // recorded the reason, e.g. the end of the text after skipMisc gave up.
  std::optional<Value> fail(std::string* error, const char* why = nullptr) {
    if (why != nullptr) reason_ = why;
    if (error != nullptr) {
      *error =
          "malformed XML property list: " + reason_ + " (at byte " + std::to_string(pos_) + ")";
    }
    return std::nullopt;
  }

  // Only the first reason is kept, so the innermost failure survives while callers unwind through
  // their own checks; returning nullopt_t lets it stand for any optional result.
  std::nullopt_t bad(const char* why) {
    if (reason_.empty()) reason_ = why;
    return std::nullopt;
  }

  bool badBool(const char* why) {
    if (reason_.empty()) reason_ = why;
    return false;
  }

  // Only the four XML white space characters; a form feed or vertical tab counts as content.
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_]))
      pos_++;
  }

  bool startsWith(std::string_view prefix) const { return s_.substr(pos_).starts_with(prefix); }

  // Skips white space, comments, processing instructions and the document type declaration.
  void skipMisc() {
    // Loops so these can come in any number and order; on an unterminated one it records the
    // reason and jumps to the end, so parsing stops there and later failures cannot replace that
    // reason.
    for (;;) {
      skipSpace();
      if (startsWith("<!--")) {
        // Searching from pos_ + 4 keeps "<!-->" from counting as a closed comment.
        size_t end = s_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) {
          badBool("unterminated comment");
          pos_ = s_.size();
          return;
        }
        pos_ = end + 3;
      } else if (startsWith("<?")) {
        size_t end = s_.find("?>", pos_ + 2);
        if (end == std::string_view::npos) {
          badBool("unterminated processing instruction");
          pos_ = s_.size();
          return;
        }
        pos_ = end + 2;
      } else if (startsWith("<!DOCTYPE")) {
        size_t end = s_.find('>', pos_);
        // Only the text up to the first '>' is examined, so a '[' anywhere in it refuses the
        // declaration.
        if (end == std::string_view::npos ||
            s_.substr(pos_, end - pos_).find('[') != std::string_view::npos) {
          badBool("unsupported document type declaration");
          pos_ = s_.size();
          return;
        }
        pos_ = end + 1;
      } else {
        return;
      }
    }
  }

  bool lookingAtTag(std::string_view name) const {
    // The name must be followed by white space, '>' or '/', so "<plist version=\"1.0\">" and
    // "<plist/>" match but "<plists>" does not, nor a name at the very end of the text.
    if (!startsWith("<") || pos_ + 1 + name.size() > s_.size()) return false;
    if (s_.substr(pos_ + 1, name.size()) != name) return false;
    size_t after = pos_ + 1 + name.size();
    return after < s_.size() && (isSpace(s_[after]) || s_[after] == '>' || s_[after] == '/');
  }

  bool startTag(Tag* tag) {
    if (pos_ >= s_.size() || s_[pos_] != '<') return badBool("expected an element");
    // pos_ now points just past '<'; the name runs to the first white space, '>' or '/'.
    size_t start = ++pos_;
    while (pos_ < s_.size() && !isSpace(s_[pos_]) && s_[pos_] != '>' && s_[pos_] != '/')
      pos_++;
    tag->name = s_.substr(start, pos_ - start);
    if (tag->name.empty()) return badBool("element without a name");
    // Attributes are allowed (plist version="1.0") and ignored; quotes may hold '>'.
    char quote = 0;
    for (; pos_ < s_.size(); pos_++) {
      char c = s_[pos_];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        // Self-closing is judged by the byte before '>', so "<dict/>" and "<dict />" both count.
        tag->selfClosing = s_[pos_ - 1] == '/';
        pos_++;
        return true;
      } else if (c == '<') {
        // An unquoted '<' means the tag was never closed before the next one began.
        return badBool("'<' inside a tag");
      }
    }
    return badBool("unterminated tag");
  }

  bool endTag(std::string_view name) {
    if (!startsWith("</")) return badBool("expected a closing tag");
    size_t start = pos_ + 2;
    // The name is compared as a prefix; a longer name such as "</dicts>" is then refused below,
    // since 's' is not '>'. White space before '>' is allowed, as in "</dict >".
    if (s_.substr(start, name.size()) != name) return badBool("mismatched closing tag");
    pos_ = start + name.size();
    skipSpace();
    if (pos_ >= s_.size() || s_[pos_] != '>') return badBool("malformed closing tag");
    pos_++;
    return true;
  }

  // Character data up to the next tag, with entities and CDATA sections resolved.
  bool text(std::string* out) {
    // Stops at the first '<' that starts neither CDATA nor a comment, leaving pos_ on it for the
    // next tag; e.g. "a&lt;b<!--x-->c</string>" yields "a<bc".
    out->clear();
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '<') {
        if (startsWith("<![CDATA[")) {
          size_t end = s_.find("]]>", pos_ + 9);
          if (end == std::string_view::npos) return badBool("unterminated CDATA section");
          // CDATA content is copied verbatim, so "&amp;" inside it stays five characters.
          out->append(s_.substr(pos_ + 9, end - pos_ - 9));
          pos_ = end + 3;
          continue;
        }
        if (startsWith("<!--")) {
          size_t end = s_.find("-->", pos_ + 4);
          if (end == std::string_view::npos) return badBool("unterminated comment");
          pos_ = end + 3;
          continue;
        }
        return true;
      }
      if (c == '&') {
        if (!entity(out)) return false;
        continue;
      }
      out->push_back(c);
      pos_++;
    }
    // Text must be followed by a tag; reaching the end means the element was never closed.
    return badBool("text runs to the end of the document");
  }

  bool entity(std::string* out) {
    size_t end = s_.find(';', pos_);
    // At most 11 characters may stand between '&' and ';', enough for "#x10FFFF" and the named
    // entities; a longer run is refused.
    if (end == std::string_view::npos || end - pos_ > 12) return badBool("malformed entity");
    std::string_view name = s_.substr(pos_ + 1, end - pos_ - 1);
    // pos_ moves past ';' before the name is judged, so on failure the reported offset lies after
    // the entity.
    pos_ = end + 1;
    if (name == "amp") return out->push_back('&'), true;
    if (name == "lt") return out->push_back('<'), true;
    if (name == "gt") return out->push_back('>'), true;
    if (name == "quot") return out->push_back('"'), true;
    if (name == "apos") return out->push_back('\''), true;
    if (name.size() >= 2 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return badBool("malformed character reference");
      char32_t cp = 0;
      for (char d : digits) {
        int v;
        if (d >= '0' && d <= '9') {
          v = d - '0';
        } else if (hex && d >= 'a' && d <= 'f') {
          v = d - 'a' + 10;
        } else if (hex && d >= 'A' && d <= 'F') {
          v = d - 'A' + 10;
        } else {
          return badBool("malformed character reference");
        }
        // Checking after each digit keeps cp small enough that the next step cannot overflow
        // char32_t: at most 0x10FFFF × 16 + 15.
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
        if (cp > 0x10FFFF) return badBool("character reference out of range");
      }
      if (cp == 0) return badBool("character reference to NUL");
      *out += utf16ToUtf8(
          cp >= 0x10000 ? std::u16string{static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                                         static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))}
                        : std::u16string{static_cast<char16_t>(cp)});
      return true;
    }
    return badBool("unknown entity");
  }

  // The text of an element whose start tag has been read, then its end tag.
  bool elementText(const Tag& tag, std::string* out) {
    // A self-closing element such as "<string/>" or "<data/>" has empty text.
    if (tag.selfClosing) {
      out->clear();
      return true;
    }
    return text(out) && endTag(tag.name);
  }

  std::optional<Value> parseValue(int depth) {
    // Depth is checked before counting, and nodes_ only grows, so maxNodes_ caps the values of the
    // whole document, containers included.
    if (depth > kMaxDepth) return bad("nested too deeply");
    if (++nodes_ > maxNodes_) return bad("too many values");
    skipMisc();
    Tag tag;
    if (!startTag(&tag)) return std::nullopt;
    std::string_view name = tag.name;
    std::string body;
    if (name == "dict") return parseDict(tag, depth);
    if (name == "array") return parseArray(tag, depth);
    // A boolean may hold only white space before its end tag; "<true>x</true>" fails in endTag
    // because 'x' does not start "</".
    if (name == "true" || name == "false") {
      if (!tag.selfClosing) {
        skipSpace();
        if (!endTag(name)) return std::nullopt;
      }
      return Value(name == "true");
    }
    // Every other element's text is read and its end tag checked before the name is judged, so an
    // unknown element is reported only after its content.
    if (!elementText(tag, &body)) return std::nullopt;
    if (name == "string") return Value(fromXmlSafeText(body));
    if (name == "integer") return integer(body);
    if (name == "real") return real(body);
    if (name == "date") return date(body);
    if (name == "data") return data(body);
    return bad("unknown element");
  }

  std::optional<Value> parseDict(const Tag& tag, int depth) {
    Dictionary dict;
    if (tag.selfClosing) return Value(std::move(dict));
    for (;;) {
      skipMisc();
      // Any closing tag ends the entries; endTag then insists it is "</dict>".
      if (startsWith("</")) {
        if (!endTag("dict")) return std::nullopt;
        return Value(std::move(dict));
      }
      Tag keyTag;
      if (!startTag(&keyTag)) return std::nullopt;
      if (keyTag.name != "key") return bad("dictionary entry without a key");
      std::string key;
      if (!elementText(keyTag, &key)) return std::nullopt;
      skipMisc();
      // A key followed directly by a closing tag has no value.
      if (startsWith("</")) return bad("key without a value");
      auto value = parseValue(depth + 1);
      if (!value) return std::nullopt;
      key = fromXmlSafeText(key);
      // Keys end up in C strings (paths, libplist); one with a NUL would be cut short.
      if (key.find('\0') != std::string::npos) return bad("key holds a NUL character");
      dict.set(key, std::move(*value));
    }
  }

  std::optional<Value> parseArray(const Tag& tag, int depth) {
    Array array;
    // Both "<array/>" and "<array></array>" give an empty array; elements keep document order.
    if (tag.selfClosing) return Value(std::move(array));
    for (;;) {
      skipMisc();
      if (startsWith("</")) {
        if (!endTag("array")) return std::nullopt;
        return Value(std::move(array));
      }
      auto value = parseValue(depth + 1);
      if (!value) return std::nullopt;
      array.push_back(std::move(*value));
    }
  }

  static std::string_view trim(std::string_view v) {
    while (!v.empty() && isSpace(v.front()))
      v.remove_prefix(1);
    while (!v.empty() && isSpace(v.back()))
      v.remove_suffix(1);
    return v;
  }

  // Accepts an optional sign and an optional 0x or 0X prefix after it, e.g. "-0x10" gives -16;
  // there is no octal prefix, so "010" is ten.
  std::optional<Value> integer(std::string_view body) {
    std::string v(trim(body));
    if (v.empty()) return bad("empty integer");
    bool negative = v[0] == '-';
    size_t start = (v[0] == '-' || v[0] == '+') ? 1 : 0;
    int base = 10;
    // The prefix needs a digit after it: "0x" alone stays decimal and fails on the 'x'.
    if (v.size() > start + 2 && v[start] == '0' && (v[start + 1] == 'x' || v[start + 1] == 'X')) {
      base = 16;
      start += 2;
    }
    if (start >= v.size()) return bad("malformed integer");
    uint64_t magnitude = 0;
    for (size_t i = start; i < v.size(); i++) {
      char c = v[i];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return bad("malformed integer");
      }
      // Refuses a digit when magnitude * base + d would pass UINT64_MAX, before the multiplication
      // can wrap.
      if (magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
        return bad("integer out of range");
      }
      magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (negative) {
      // A negative value may reach 2^63: for "-9223372036854775808", 0 - 2^63 wraps to 2^63, which
      // converts to INT64_MIN.
      if (magnitude > uint64_t{1} << 63) return bad("integer out of range");
      return Value(static_cast<int64_t>(0 - magnitude));
    }
    // Positive values up to UINT64_MAX are accepted and converted modulo 2^64, so
    // "18446744073709551615" is stored as -1.
    return Value(static_cast<int64_t>(magnitude));
  }

  std::optional<Value> real(std::string_view body) {
    std::string v(trim(body));
    if (v.empty()) return bad("empty real");
    char* end = nullptr;
    errno = 0;
    // strtod has to consume the whole trimmed text, so trailing characters fail; its own syntax
    // also lets through forms such as "inf", "nan" and hex floats like "0x1p3".
    double d = strtod(v.c_str(), &end);
    if (end != v.c_str() + v.size()) return bad("malformed real");
    return Value(d);
  }

  std::optional<Value> date(std::string_view body) {
    std::string v(trim(body));
    int year, month, day, hour, minute;
    double second;
    int consumed = 0;
    // The text must be year-month-day, 'T', hours:minutes:seconds with an optional fraction, then
    // one 'Z'; %n records how far sscanf read, and consumed + 1 equal to the size leaves room only
    // for that 'Z'. Day is checked only against 1 to 31, seconds may reach just under 61, and the
    // year is not range-checked.
    if (sscanf(v.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%n", &year, &month, &day, &hour, &minute, &second,
               &consumed) != 6 ||
        static_cast<size_t>(consumed) + 1 != v.size() || v.back() != 'Z' || month < 1 ||
        month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second < 0 ||
        second >= 61) {
      return bad("malformed date");
    }
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // Whole seconds go through timegm as UTC and the fraction is added back afterwards, so 30.25
    // seconds adds 0.25 to the result.
    double whole = std::floor(second);
    tm.tm_sec = static_cast<int>(whole);
    time_t t = timegm(&tm);
    return Value(Date::fromUnix(static_cast<double>(t) + (second - whole)));
  }

  std::optional<Value> data(std::string_view body) {
    static const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    int padding = 0;
    // Each character adds 6 bits to acc; once 8 or more are pending the top 8 leave as a byte, so
    // bits stays below 8 and bits shifted out of acc are already used. E.g. "QQ==": Q is 16, two
    // of them give 1040 with 12 bits, and 1040 >> 4 is 65, the byte 'A'.
    for (char c : body) {
      if (isSpace(c)) continue;
      if (c == '=') {
        padding++;
        continue;
      }
      // Once '=' has been seen only white space and more '=' may follow.
      if (padding > 0) return bad("malformed base64 data");
      size_t v = alphabet.find(c);
      if (v == std::string_view::npos) return bad("malformed base64 data");
      acc = (acc << 6) | static_cast<uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<char>((acc >> bits) & 0xFF));
      }
    }
    // Six leftover bits mean a lone final character that cannot finish a byte, e.g. five
    // characters leave 30 - 24 = 6; padding is optional, and up to two '=' pass without being
    // matched to the leftover bits.
    if (padding > 2 || bits >= 6) return bad("malformed base64 data");
    return Value(Data{std::move(out)});
  }

  std::string_view s_;
  // Stays between 0 and s_.size(); error messages report it.
  size_t pos_ = 0;
  uint64_t maxNodes_;
  uint64_t nodes_ = 0;
  // First failure reason; empty while nothing has failed.
  std::string reason_;
};

}  // namespace

// Each call uses a fresh reader, so the value count starts over per document; only
// maxExpandedNodes from the limits applies here.
std::optional<Value> readXml(std::string_view text, const ReadLimits& limits, std::string* error) {
  return XmlReader(text, limits.maxExpandedNodes).read(error);
}

}  // namespace tdm::plist

/*
 * Builds and takes apart URL strings without a full parser. A Url keeps its text as given, and
 * each accessor finds the scheme colon and an optional "//" authority on every call. fileURL and
 * appending percent-escape bytes through percentEscapePath. fromString checks only the scheme
 * characters and that every escape decodes. path, host and user decode escapes but return the raw
 * text when an escape is malformed.
 */
#include "support/Url.h"

#include <cctype>

namespace tdm {

namespace {

// Letters, digits and the listed marks pass through unescaped. Anything else is escaped, including
// '%', '?', '#' and space, so an escaped path cannot begin a query or fragment.
bool keptInPath(unsigned char c) {
  if (isalnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '/':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentEscapePath(std::string_view bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (keptInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Each escaped byte becomes %XY in upper-case hex; a space (0x20) becomes %20.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> percentUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A '%' needs two characters after it, so "ab%4" fails while "%41" decodes to 'A'.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Decoded bytes may include NUL, since "%00" yields a zero byte.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

Url Url::fileURL(std::string_view path, bool isDirectory) {
  std::string text = "file://";
  if (path.empty() || path[0] != '/') text.push_back('/');
  text += percentEscapePath(path);
  if (isDirectory && text.back() != '/') text.push_back('/');
  return Url(std::move(text));
}

std::optional<Url> Url::fromString(std::string_view text) {
  size_t colon = text.find(':');
  // The scheme must be non-empty and use only letters, digits, '+', '-' and '.'.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; i++) {
    char c = text[i];
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
      return std::nullopt;
    }
  }
  // The whole text, scheme included, must contain only well-formed escapes, but the text is stored
  // undecoded.
  if (!percentUnescape(text)) return std::nullopt;
  return Url(std::string(text));
}

std::string Url::scheme() const {
  size_t colon = text_.find(':');
  if (colon == std::string::npos) return {};
  std::string s = text_.substr(0, colon);
  // The scheme is lower-cased for comparison while the stored text keeps its case.
  for (char& c : s)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

size_t Url::pathStart() const {
  size_t colon = text_.find(':');
  if (colon == std::string::npos) return std::string::npos;
  size_t start = colon + 1;
  if (text_.compare(start, 2, "//") == 0) {
    size_t slash = text_.find('/', start + 2);
    return slash;
  }
  return start;
}

std::string Url::path() const {
  size_t start = pathStart();
  if (start == std::string::npos) return {};
  std::string_view p(text_);
  p = p.substr(start);
  size_t query = p.find_first_of("?#");
  if (query != std::string_view::npos) p = p.substr(0, query);
  std::string path = percentUnescape(p).value_or(std::string(p));
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string Url::host() const {
  size_t colon = text_.find(':');
  if (colon == std::string::npos || text_.compare(colon + 1, 2, "//") != 0) return {};
  size_t start = colon + 3;
  size_t end = text_.find('/', start);
  // The authority runs to the first '/' or the end of the text.
  std::string authority = text_.substr(start, end == std::string::npos ? end : end - start);
  // Userinfo up to the last '@' is dropped. A ':' is cut off as the port only when the authority
  // has no ']'; for example "u@h:21" gives "h".
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  size_t port = authority.rfind(':');
  if (port != std::string::npos && authority.find(']') == std::string::npos) {
    authority = authority.substr(0, port);
  }
  return percentUnescape(authority).value_or(authority);
}

std::string Url::user() const {
  size_t colon = text_.find(':');
  if (colon == std::string::npos || text_.compare(colon + 1, 2, "//") != 0) return {};
  size_t start = colon + 3;
  size_t end = text_.find('/', start);
  std::string authority = text_.substr(start, end == std::string::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string::npos) return {};
  std::string user = authority.substr(0, at);
  size_t pass = user.find(':');
  if (pass != std::string::npos) user = user.substr(0, pass);
  return percentUnescape(user).value_or(user);
}

std::string Url::lastPathComponent() const {
  std::string p = path();
  // The root keeps "/" as its last component, and a path with no slash, such as "x" from
  // "mailto:x", is returned whole.
  if (p == "/") return p;
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

Url Url::appending(std::string_view component, bool isDirectory) const {
  // An empty Url stays empty instead of becoming a bare component.
  if (empty()) return {};
  std::string text = text_;
  // A '/' inside the component is not escaped, so "a/b" appends two levels.
  if (text.back() != '/') text.push_back('/');
  text += percentEscapePath(component);
  if (isDirectory && text.back() != '/') text.push_back('/');
  return Url(std::move(text));
}

Url Url::deletingLastPathComponent() const {
  size_t start = pathStart();
  if (start == std::string::npos) return *this;
  std::string text = text_;
  while (text.size() > start + 1 && text.back() == '/')
    text.pop_back();
  size_t slash = text.find_last_of('/');
  if (slash == std::string::npos || slash < start) return *this;
  text.resize(slash + 1);
  return Url(std::move(text));
}

}  // namespace tdm

// URLs as the engine and its clients pass them around: mostly file URLs
// ("file:///home/ann/My%20Files/"), also server URLs ("smb://host/share").
//
// A file URL's path is percent-escaped byte by byte, so a name that is not valid UTF-8 survives
// a trip through a URL unchanged. Folder URLs end with "/".
#ifndef TIDEMARK_SUPPORT_URL_H_
#define TIDEMARK_SUPPORT_URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace tdm {

class Url {
 public:
  Url() = default;  // the empty URL stands for "no URL"

  static Url fileURL(std::string_view path, bool isDirectory = false);
  // Accepts "scheme:rest" strings; nullopt for text without a scheme or with bad escapes.
  static std::optional<Url> fromString(std::string_view text);

  bool empty() const { return text_.empty(); }
  explicit operator bool() const { return !text_.empty(); }
  const std::string& absoluteString() const { return text_; }
  std::string scheme() const;
  bool isFileURL() const { return scheme() == "file"; }
  bool hasDirectoryPath() const { return !text_.empty() && text_.back() == '/'; }

  // The unescaped path (for a file URL, the file-system path) without a trailing "/" except
  // for the root. Empty when the URL has no path.
  std::string path() const;
  std::string host() const;
  std::string user() const;
  std::string lastPathComponent() const;
  Url appending(std::string_view component, bool isDirectory = false) const;
  Url deletingLastPathComponent() const;

  bool operator==(const Url& other) const = default;

 private:
  explicit Url(std::string text) : text_(std::move(text)) {}
  // Position where the path starts (after "scheme://authority"), or npos.
  size_t pathStart() const;

  std::string text_;
};

// Percent-escapes every byte outside the unreserved set, "/" and the sub-delimiters that file
// URLs keep readable.
std::string percentEscapePath(std::string_view bytes);
// Undoes percent escapes; nullopt for a malformed escape.
std::optional<std::string> percentUnescape(std::string_view text);

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_URL_H_

/*
 * Answers file-type questions from three fixed tables: folder extensions that mark a package, a
 * map from lower-case extension to type identifier, and a map from each type identifier to its
 * direct parents. Extensions are lower-cased before every comparison, so callers may pass any
 * ASCII case. A type found by typeIdentifierForExtension can then be tested with typeConformsTo,
 * which climbs the parent map. The two maps are built on first use as function-local statics.
 */
#include "platform/TypeIdentifiers.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <vector>

namespace tdm {

namespace {

// Each byte is cast to unsigned char before tolower, since a negative char argument is outside its
// domain.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// Entries may be mixed case ("prefPane", "dSYM"); isPackageExtension lower-cases both sides, so
// they match in any case.
const std::vector<std::string_view> kPackageExtensions = {
    "app",           "bundle",   "framework",     "plugin",       "kext",      "pkg",
    "mpkg",          "rtfd",     "photoslibrary", "sparsebundle", "xcodeproj", "playground",
    "pages",         "numbers",  "key",           "band",         "logicx",    "fcpbundle",
    "imovielibrary", "theater",  "aplibrary",     "musiclibrary", "kwzlogs",   "qlgenerator",
    "mdimporter",    "prefPane", "saver",         "wdgt",         "lproj",     "xpc",
    "appex",         "dSYM",     "scptd",         "workflow",
};

// extension -> type identifier
const std::unordered_map<std::string, std::string_view>& extensionTable() {
  // Keys must be lower case: lookups lower-case the extension first, so a key with a capital
  // letter could never be found. Several extensions may share one identifier, as "jpg" and "jpeg"
  // do.
  static const std::unordered_map<std::string, std::string_view> table = {
      {"txt", "public.plain-text"},
      {"text", "public.plain-text"},
      {"md", "net.daringfireball.markdown"},
      {"rtf", "public.rtf"},
      {"html", "public.html"},
      {"htm", "public.html"},
      {"xml", "public.xml"},
      {"plist", "com.apple.property-list"},
      {"json", "public.json"},
      {"csv", "public.comma-separated-values-text"},
      {"c", "public.c-source"},
      {"h", "public.c-header"},
      {"cpp", "public.c-plus-plus-source"},
      {"cc", "public.c-plus-plus-source"},
      {"hpp", "public.c-plus-plus-header"},
      {"m", "public.objective-c-source"},
      {"py", "public.python-script"},
      {"rb", "public.ruby-script"},
      {"pl", "public.perl-script"},
      {"sh", "public.shell-script"},
      {"bash", "public.shell-script"},
      {"zsh", "public.shell-script"},
      {"command", "public.shell-script"},
      {"js", "com.netscape.javascript-source"},
      {"jpg", "public.jpeg"},
      {"jpeg", "public.jpeg"},
      {"png", "public.png"},
      {"gif", "com.compuserve.gif"},
      {"tif", "public.tiff"},
      {"tiff", "public.tiff"},
      {"bmp", "com.microsoft.bmp"},
      {"heic", "public.heic"},
      {"webp", "org.webmproject.webp"},
      {"svg", "public.svg-image"},
      {"psd", "com.adobe.photoshop-image"},
      {"raw", "public.camera-raw-image"},
      {"cr2", "com.canon.cr2-raw-image"},
      {"nef", "com.nikon.raw-image"},
      {"mov", "com.apple.quicktime-movie"},
      {"mp4", "public.mpeg-4"},
      {"m4v", "com.apple.m4v-video"},
      {"avi", "public.avi"},
      {"mkv", "org.matroska.mkv"},
      {"mpg", "public.mpeg"},
      {"mpeg", "public.mpeg"},
      {"webm", "org.webmproject.webm"},
      {"mp3", "public.mp3"},
      {"m4a", "com.apple.m4a-audio"},
      {"aac", "public.aac-audio"},
      {"wav", "com.microsoft.waveform-audio"},
      {"aif", "public.aiff-audio"},
      {"aiff", "public.aiff-audio"},
      {"flac", "org.xiph.flac"},
      {"ogg", "org.xiph.ogg-audio"},
      {"zip", "public.zip-archive"},
      {"tar", "public.tar-archive"},
      {"gz", "org.gnu.gnu-zip-archive"},
      {"tgz", "org.gnu.gnu-zip-tar-archive"},
      {"bz2", "public.bzip2-archive"},
      {"xz", "org.tukaani.xz-archive"},
      {"7z", "org.7-zip.7-zip-archive"},
      {"rar", "com.rarlab.rar-archive"},
      {"dmg", "com.apple.disk-image-udif"},
      {"iso", "public.iso-image"},
      {"pdf", "com.adobe.pdf"},
      {"doc", "com.microsoft.word.doc"},
      {"docx", "org.openxmlformats.wordprocessingml.document"},
      {"xls", "com.microsoft.excel.xls"},
      {"xlsx", "org.openxmlformats.spreadsheetml.sheet"},
      {"ppt", "com.microsoft.powerpoint.ppt"},
      {"pptx", "org.openxmlformats.presentationml.presentation"},
      {"odt", "org.oasis-open.opendocument.text"},
      {"app", "com.apple.application-bundle"},
      {"bundle", "com.apple.bundle"},
      {"framework", "com.apple.framework"},
      {"plugin", "com.apple.plugin"},
      {"kwzscript", "com.norvane.tidemark.script"},
  };
  // Returned by reference. The map is built once, on the first call, with initialization that the
  // language makes thread-safe, and it lives until the program exits.
  return table;
}

// type -> parents
const std::unordered_map<std::string_view, std::vector<std::string_view>>& parentTable() {
  // Each value lists direct parents only. A type may have several parents, so the table forms a
  // graph, not a tree. A type with an empty list ends a climb. For the tgz identifier, the chain
  // runs through the gnu-zip archive, public.archive and public.data, and ends at public.item.
  static const std::unordered_map<std::string_view, std::vector<std::string_view>> table = {
      {"public.item", {}},
      {"public.content", {}},
      {"public.data", {"public.item"}},
      {"public.directory", {"public.item"}},
      {"public.folder", {"public.directory"}},
      {"com.apple.package", {"public.directory"}},
      {"com.apple.bundle", {"public.directory"}},
      {"com.apple.application-bundle",
       {"com.apple.application", "com.apple.bundle", "com.apple.package"}},
      {"com.apple.application", {"public.data"}},
      {"com.apple.framework", {"com.apple.bundle"}},
      {"com.apple.plugin", {"com.apple.bundle", "com.apple.package"}},
      {"public.symlink", {"public.item", "com.apple.resolvable"}},
      {"com.apple.resolvable", {}},
      {"public.text", {"public.data", "public.content"}},
      {"public.plain-text", {"public.text"}},
      {"net.daringfireball.markdown", {"public.plain-text"}},
      {"public.rtf", {"public.text"}},
      {"public.html", {"public.text"}},
      {"public.xml", {"public.text"}},
      {"com.apple.property-list", {"public.data"}},
      {"public.json", {"public.text"}},
      {"public.comma-separated-values-text", {"public.plain-text"}},
      {"public.source-code", {"public.plain-text"}},
      {"public.c-source", {"public.source-code"}},
      {"public.c-header", {"public.source-code"}},
      {"public.c-plus-plus-source", {"public.source-code"}},
      {"public.c-plus-plus-header", {"public.source-code"}},
      {"public.objective-c-source", {"public.source-code"}},
      {"public.script", {"public.source-code"}},
      {"public.shell-script", {"public.script"}},
      {"public.python-script", {"public.script"}},
      {"public.ruby-script", {"public.script"}},
      {"public.perl-script", {"public.script"}},
      {"com.netscape.javascript-source", {"public.source-code", "public.script"}},
      {"public.image", {"public.data", "public.content"}},
      {"public.jpeg", {"public.image"}},
      {"public.png", {"public.image"}},
      {"com.compuserve.gif", {"public.image"}},
      {"public.tiff", {"public.image"}},
      {"com.microsoft.bmp", {"public.image"}},
      {"public.heic", {"public.image"}},
      {"org.webmproject.webp", {"public.image"}},
      {"public.svg-image", {"public.image", "public.xml"}},
      {"com.adobe.photoshop-image", {"public.image"}},
      {"public.camera-raw-image", {"public.image"}},
      {"com.canon.cr2-raw-image", {"public.camera-raw-image"}},
      {"com.nikon.raw-image", {"public.camera-raw-image"}},
      {"public.audiovisual-content", {"public.data", "public.content"}},
      {"public.movie", {"public.audiovisual-content"}},
      {"public.video", {"public.movie"}},
      {"public.audio", {"public.audiovisual-content"}},
      {"com.apple.quicktime-movie", {"public.movie"}},
      {"public.mpeg-4", {"public.movie"}},
      {"com.apple.m4v-video", {"public.movie"}},
      {"public.avi", {"public.movie"}},
      {"org.matroska.mkv", {"public.movie"}},
      {"public.mpeg", {"public.movie"}},
      {"org.webmproject.webm", {"public.movie"}},
      {"public.mp3", {"public.audio"}},
      {"com.apple.m4a-audio", {"public.audio"}},
      {"public.aac-audio", {"public.audio"}},
      {"com.microsoft.waveform-audio", {"public.audio"}},
      {"public.aiff-audio", {"public.audio"}},
      {"org.xiph.flac", {"public.audio"}},
      {"org.xiph.ogg-audio", {"public.audio"}},
      {"public.archive", {"public.data"}},
      {"public.zip-archive", {"public.archive"}},
      {"public.tar-archive", {"public.archive"}},
      {"org.gnu.gnu-zip-archive", {"public.archive"}},
      {"org.gnu.gnu-zip-tar-archive", {"org.gnu.gnu-zip-archive"}},
      {"public.bzip2-archive", {"public.archive"}},
      {"org.tukaani.xz-archive", {"public.archive"}},
      {"org.7-zip.7-zip-archive", {"public.archive"}},
      {"com.rarlab.rar-archive", {"public.archive"}},
      {"public.disk-image", {"public.archive"}},
      {"com.apple.disk-image-udif", {"public.disk-image"}},
      {"public.iso-image", {"public.disk-image"}},
      {"public.composite-content", {"public.content"}},
      {"com.adobe.pdf", {"public.data", "public.composite-content"}},
      {"com.microsoft.word.doc", {"public.data", "public.composite-content"}},
      {"org.openxmlformats.openxml", {"public.zip-archive"}},
      {"org.openxmlformats.wordprocessingml.document",
       {"org.openxmlformats.openxml", "public.composite-content"}},
      {"com.microsoft.excel.xls", {"public.data", "public.composite-content"}},
      {"org.openxmlformats.spreadsheetml.sheet",
       {"org.openxmlformats.openxml", "public.composite-content"}},
      {"com.microsoft.powerpoint.ppt", {"public.data", "public.composite-content"}},
      {"org.openxmlformats.presentationml.presentation",
       {"org.openxmlformats.openxml", "public.composite-content"}},
      {"org.oasis-open.opendocument.text", {"public.zip-archive", "public.composite-content"}},
      {"com.norvane.tidemark.script", {"com.apple.property-list"}},
  };
  // A type can be reached along several parent paths, and the climb in typeConformsTo keeps no
  // memo, so such a type may be visited once per path.
  return table;
}

}  // namespace

// rfind finds the last dot, so "a.tar.gz" gives "gz". A dot at index 0, as in ".profile", is not
// an extension, and a trailing dot, as in "notes.", gives an empty view.
std::string_view nameExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// An empty extension is refused early. Otherwise the list is scanned linearly, lower-casing each
// entry on every call, so "APP" and "Bundle" both count.
bool isPackageExtension(std::string_view extension) {
  if (extension.empty()) return false;
  std::string wanted = lower(extension);
  return std::any_of(kPackageExtensions.begin(), kPackageExtensions.end(),
                     [&](std::string_view e) { return lower(e) == wanted; });
}

// Unknown extensions, including the empty one, fall back to kTypeData. A known one returns its
// mapped identifier as a string; for example, "PY" becomes "py" and maps to the python-script
// identifier.
std::string typeIdentifierForExtension(std::string_view extension) {
  const auto& table = extensionTable();
  // The lowered copy serves both to fold case and as the lookup key, because the map's keys are
  // std::string.
  auto it = table.find(lower(extension));
  return std::string(it == table.end() ? std::string_view(kTypeData) : it->second);
}

// Equality is checked first, so every type conforms to itself even when it has no entry in the
// parent table.
bool typeConformsTo(std::string_view type, std::string_view conformsTo) {
  if (type == conformsTo) return true;
  const auto& parents = parentTable();
  auto it = parents.find(type);
  if (it == parents.end()) return false;
  // The climb is depth-first over each parent in turn and stops at the first branch that reaches
  // conformsTo. For example, the python-script type goes to public.script, public.source-code,
  // public.plain-text and then public.text, so it conforms to public.text. It never reaches
  // public.image, so that test is false once every branch ends at a type with no parents.
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](std::string_view parent) { return typeConformsTo(parent, conformsTo); });
}

}  // namespace tdm

// Built-in knowledge of file types: which folder extensions make a package, which type
// identifier an extension has and which types a type conforms to.
#ifndef TIDEMARK_PLATFORM_TYPEIDENTIFIERS_H_
#define TIDEMARK_PLATFORM_TYPEIDENTIFIERS_H_

#include <string>
#include <string_view>

namespace tdm {

// The text after the last "." of a name; empty when there is none (or only a leading one).
std::string_view nameExtension(std::string_view name);

// Extensions compare without regard to ASCII case.
bool isPackageExtension(std::string_view extension);

// The type identifier of a file with this extension; "public.data" when unknown.
std::string typeIdentifierForExtension(std::string_view extension);

// True when type is conformsTo or, through the table of parents, derives from it.
bool typeConformsTo(std::string_view type, std::string_view conformsTo);

inline constexpr const char* kTypeFolder = "public.folder";
inline constexpr const char* kTypePackage = "com.apple.package";
inline constexpr const char* kTypeSymlink = "public.symlink";
inline constexpr const char* kTypeData = "public.data";

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_TYPEIDENTIFIERS_H_

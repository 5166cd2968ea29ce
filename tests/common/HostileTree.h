// A small tree of everything a backup of a real system meets and gets wrong most easily: names
// that are not valid UTF-8, canonically equivalent twins, newlines, 255-byte names, a 3 KB path,
// hard links across folders, every kind of symbolic link, a large sparse file, binary extended
// attributes, access and default ACLs, setuid and sticky modes, owners with no account, mode
// 000, nanosecond, pre-1970 and future times, a FIFO, a socket and a device node.
//
// Each case lives in a top-level folder named after it, so that a path names its case. Some
// cases change between two runs (content, extended attributes only, ACL only, mode only, owner
// only, folder membership). Building needs root (owners, device nodes).
#ifndef TIDEMARK_TESTS_COMMON_HOSTILETREE_H_
#define TIDEMARK_TESTS_COMMON_HOSTILETREE_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tdm::test {

class HostileTree {
 public:
  // Every case, in the order they are built.
  static std::vector<std::string> caseNames();
  // The case a path relative to the root belongs to (its first component).
  static std::string caseOf(const std::string& relativePath);

  // Builds every case except those left out under root, which must not exist yet. Throws
  // std::runtime_error when an item cannot be made.
  explicit HostileTree(std::string root, std::set<std::string> leftOut = {});

  const std::string& root() const { return root_; }
  const std::set<std::string>& cases() const { return cases_; }
  // Cases that change() changes.
  static bool changes(const std::string& caseName);
  // Applies every change meant for a second run.
  void change();
  // After change(): folders holding items whose source became another kind of item (relative
  // paths). A strategy that does not delete keeps them and reports each as not replaced.
  std::vector<std::string> keptWithoutDeleting() const;

 private:
  std::string root_;
  std::set<std::string> cases_;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_HOSTILETREE_H_

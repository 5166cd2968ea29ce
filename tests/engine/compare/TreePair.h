// A generated pair of trees that differ in every way the comparison strategies tell apart, and
// what rsync still finds different between a source and a destination.
#ifndef TIDEMARK_TESTS_ENGINE_COMPARE_TREEPAIR_H_
#define TIDEMARK_TESTS_ENGINE_COMPARE_TREEPAIR_H_

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "PreflightTestParts.h"
#include "common/ScratchFolder.h"

namespace preflight_test {

// The trees: "source" and "pristine" (the destination before any run) under one folder, and
// the paths (relative, without a trailing "/") the strategies that keep things keep.
class TreePair {
 public:
  // Builds and changes the trees (a few seconds).
  TreePair();

  std::string source() const { return root_ / "source"; }
  std::string pristine() const { return root_ / "pristine"; }
  const tdm::test::ScratchFolder& root() const { return root_; }

  // Files newer in the destination: kept as they are by the strategies that do not overwrite
  // newer destination items. (Folders newer there take their source's times in every
  // strategy: a folder's time only says when its content last changed.)
  std::vector<std::string> newerDestinationFiles;
  // Folders with content in the destination where the source has a file: only the strategies
  // that delete make room for the file; the others keep the folder and report the failed
  // overwrite.
  std::vector<std::string> filledFoldersForFiles;
  int items = 0;

 private:
  std::string content(size_t length);
  std::string src(const std::string& relative) const { return root_ / ("source/" + relative); }
  std::string dst(const std::string& relative) const { return root_ / ("pristine/" + relative); }

  // Four levels of folders, each with files, a symbolic link, attributes and ACLs here and
  // there, and files hard-linked across folders.
  void build();

  // Picks the n-th file of the walk that no earlier change took.
  std::string takeFile();
  std::string takeFolder();
  static std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
  }

  void mutate();

  tdm::test::ScratchFolder root_;
  std::mt19937 rng_{20240607};
  std::vector<std::string> files_, folders_;
  std::set<std::string> taken_{""};
  std::vector<std::string> laterFolders_;
};

// The paths rsync would still change in the destination ("<path>  [<change>]"). A folder
// that rsync cannot replace with a file because it holds items (without --delete) is reported
// by its path.
std::set<std::string> differences(const std::string& source, const std::string& destination,
                                  bool deleting);
// The paths of differences().
std::set<std::string> pathsOf(const std::set<std::string>& reported);
// Whether the strategy deletes destination items the source does not have.
bool strategyDeletes(Strategy strategy);
// The paths (relative) the strategy leaves different on purpose, and the failures it reports
// ("overwrite <folder>/ 10340" for a file that cannot replace a folder holding items).
std::set<std::string> keptByStrategy(const TreePair& pair, Strategy strategy);
std::set<std::string> failuresOfStrategy(const TreePair& pair, Strategy strategy);

}  // namespace preflight_test

#endif  // TIDEMARK_TESTS_ENGINE_COMPARE_TREEPAIR_H_

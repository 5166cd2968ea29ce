// rsync as the judge of a copy: what it would still change to make the copy equal to the
// source, contents compared by checksum, with hard links, ACLs and extended attributes.
#ifndef TIDEMARK_TESTS_COMMON_RSYNCORACLE_H_
#define TIDEMARK_TESTS_COMMON_RSYNCORACLE_H_

#include <string>
#include <vector>

namespace tdm::test {

// One itemized line per item that differs ("" when the copy is equal); deleting also counts
// items the copy has and the source does not. A failure of rsync itself comes back as text
// starting "rsync failed: ", so that it never passes for "no difference". Items at the paths
// left out (relative to the source, without wildcards) are not looked at.
std::string rsyncDifferences(const std::string& source, const std::string& copy, bool deleting,
                             const std::vector<std::string>& leftOut = {});

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_RSYNCORACLE_H_

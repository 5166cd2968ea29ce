/*
 * Builds a tree of awkward filesystem items under one root for copy tests. Each named case gets a
 * folder of its own, filled by its build function, and may carry a change function applied later.
 * The case table is built once and read in table order by caseNames, changes, the constructor and
 * change. The constructor makes every case not left out, then dates folders innermost first and
 * the root last, so their times no longer reflect the building. change() then alters the built
 * cases that have a change, for a second run to pick up. Any failing system call throws with
 * errno's text.
 */
#include "common/HostileTree.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace tdm::test {
namespace {

// Owners with no account on any test machine.
constexpr uid_t kForeignUser = 54321;
// The ACL texts below write 54321 and 54322 literally, so they must stay in step with these
// constants.
constexpr gid_t kForeignGroup = 54322;
constexpr uid_t kOtherForeignUser = 54323;

// Items are dated long ago unless a case says otherwise, so that a change made now is newer by
// far more than any tolerance a comparison allows.
constexpr int64_t kOld = 1600000000;

// errno must still belong to the failed call when this runs, since its text is read here.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + strerror(errno));
}

// Makes items below one root. Paths are relative to it.
class Maker {
 public:
  // Every method takes paths relative to root_, and path() joins them with a slash.
  explicit Maker(std::string root) : root_(std::move(root)) {}

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Made 0700 and then chmodded, because mkdir's mode is trimmed by the umask while chmod sets the
  // bits as given, setgid and sticky included. The folder is remembered but not dated here;
  // dateFolders does that once everything inside exists.
  void folder(const std::string& relative, mode_t mode = 0755) {
    if (mkdir(path(relative).c_str(), 0700) != 0) fail("mkdir", relative);
    if (chmod(path(relative).c_str(), mode) != 0) fail("chmod", relative);
    folders_.push_back(relative);
  }
  void file(const std::string& relative, const std::string& content, mode_t mode = 0644) {
    // O_NOFOLLOW makes creation fail rather than write through a symlink already at that name. The
    // file is opened 0600 and chmodded only after writing, so a mode of 0 or a setuid mode still
    // gets its content.
    int fd = open(path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) fail("create", relative);
    bool written =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written) fail("write", relative);
    if (chmod(path(relative).c_str(), mode) != 0) fail("chmod", relative);
    time(relative, kOld, 0);
  }
  // Rewrites a file's bytes (same size) and dates it now.
  void rewrite(const std::string& relative) {
    int fd = open(path(relative).c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0) fail("open", relative);
    struct stat st;
    fstat(fd, &st);
    // The size comes from fstat, so the 25-byte "content before the change" becomes 25 'R' bytes
    // at offset 0. No time is set afterwards, so the write's own modification time stays.
    std::string content(static_cast<size_t>(st.st_size), 'R');
    bool written =
        pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written) fail("rewrite", relative);
  }
  void link(const std::string& relative, const std::string& target) {
    // relative becomes a new name for the existing item at target. Both names share one inode and
    // so one set of times.
    if (::link(path(target).c_str(), path(relative).c_str()) != 0) fail("link", relative);
  }
  void symlink(const std::string& relative, const std::string& target) {
    // The target text is stored as given, not resolved against root_, and the link itself is dated
    // one second past kOld.
    if (::symlink(target.c_str(), path(relative).c_str()) != 0) fail("symlink", relative);
    time(relative, kOld + 1, 0);
  }
  void node(const std::string& relative, mode_t mode, dev_t device = 0) {
    // Used for FIFOs and device nodes; device is ignored unless mode names a device type. Making a
    // device node needs the privilege for it, and without it this throws.
    if (mknod(path(relative).c_str(), mode, device) != 0) fail("mknod", relative);
    time(relative, kOld, 0);
  }
  void socket(const std::string& relative) {
    // Bound through the folder's descriptor: the full path may be longer than sun_path.
    std::string parent = relative.substr(0, relative.rfind('/'));
    // The folder is opened with O_PATH only to name it through /proc/self/fd. The bound address
    // then holds that short path plus the last name, whatever the full path's length.
    int folderFd = open(path(parent).c_str(), O_PATH | O_DIRECTORY);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string bound = "/proc/self/fd/" + std::to_string(folderFd) + "/" +
                        relative.substr(relative.rfind('/') + 1);
    // The copy includes the terminating NUL.
    memcpy(address.sun_path, bound.c_str(), bound.size() + 1);
    int result = bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    // Closing the socket leaves its file in the folder, and only that file is needed.
    close(fd);
    close(folderFd);
    if (result != 0) fail("bind", relative);
    time(relative, kOld, 0);
  }
  void sparse(const std::string& relative, off_t size) {
    int fd = open(path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("create", relative);
    std::string block(4096, 'S');
    // ftruncate sets the full size as a hole, then three 4096-byte blocks give it data. For 200
    // MiB (209715200 bytes) they sit at offsets 0, 104869945 (not block-aligned) and 209711104,
    // the last ending exactly at the end of the file.
    bool ok = ftruncate(fd, size) == 0;
    for (off_t at : {off_t{0}, size / 2 + 12345, size - 4096})
      ok = ok && pwrite(fd, block.data(), block.size(), at) == 4096;
    close(fd);
    if (!ok) fail("write", relative);
    time(relative, kOld, 0);
  }
  void xattr(const std::string& relative, const std::string& name, const std::string& value) {
    // The l-variant acts on a symlink itself. The size is passed explicitly, so values with NUL
    // bytes or of length 0 are kept, and flags of 0 replace an existing name.
    if (lsetxattr(path(relative).c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
      fail("setxattr " + name, relative);
  }
  void removeXattr(const std::string& relative, const std::string& name) {
    if (lremovexattr(path(relative).c_str(), name.c_str()) != 0)
      fail("removexattr " + name, relative);
  }
  void acl(const std::string& relative, acl_type_t type, const std::string& text) {
    // acl_from_text returns null on malformed text. Named user or group entries need the m:: mask
    // entry, which every text here carries.
    acl_t acl = acl_from_text(text.c_str());
    if (acl == nullptr) fail("acl_from_text " + text, relative);
    int result = acl_set_file(path(relative).c_str(), type, acl);
    acl_free(acl);
    if (result != 0) fail("acl_set_file " + text, relative);
  }
  void owner(const std::string& relative, uid_t uid, gid_t gid) {
    // lchown changes a symlink itself rather than its target. Giving items to other ids needs the
    // privilege to do so.
    if (lchown(path(relative).c_str(), uid, gid) != 0) fail("lchown", relative);
  }
  void mode(const std::string& relative, mode_t mode) {
    if (chmod(path(relative).c_str(), mode) != 0) fail("chmod", relative);
  }
  void time(const std::string& relative, int64_t seconds, long nanoseconds) {
    // Access and modification times get the same value, and AT_SYMLINK_NOFOLLOW dates a symlink
    // itself.
    struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                {static_cast<time_t>(seconds), nanoseconds}};
    if (utimensat(AT_FDCWD, path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      fail("utimensat", relative);
  }
  void remove(const std::string& relative) {
    // ::remove deletes a file, link or empty folder only, so a folder's contents must go first.
    if (::remove(path(relative).c_str()) != 0) fail("remove", relative);
  }
  void rename(const std::string& from, const std::string& to) {
    if (::rename(path(from).c_str(), path(to).c_str()) != 0) fail("rename", from);
  }
  // Two items trade names in one step, whatever their kinds.
  void swap(const std::string& one, const std::string& other) {
    // RENAME_EXCHANGE needs both names to exist and swaps them atomically.
    if (renameat2(AT_FDCWD, path(one).c_str(), AT_FDCWD, path(other).c_str(), RENAME_EXCHANGE) != 0)
      fail("swap", one);
  }

  // Dates every folder made so far, inner ones first: making items inside changed their times.
  void dateFolders() {
    // A child's path is longer than its parent's, so longest first dates "hard-links/c/d" (14
    // bytes) before "hard-links/c" (12).
    std::sort(folders_.begin(), folders_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : folders_)
      time(folder, kOld + 7, 0);
  }

 private:
  std::string root_;
  std::vector<std::string> folders_;
};

// Each case's items live in a folder named after it, and build and change receive that name as the
// base for their paths.
struct Case {
  const char* name;
  std::function<void(Maker&, const std::string& at)> build;
  std::function<void(Maker&, const std::string& at)> change;  // null: unchanged between runs
};

// Every byte value from 0 to 255 once, in order, embedded NUL included.
std::string binaryValue() {
  std::string value;
  for (int i = 0; i < 256; i++)
    value.push_back(static_cast<char>(i));
  return value;
}

// Built once on first use and shared by every later call.
const std::vector<Case>& allCases() {
  static const std::vector<Case> cases = {
      {"invalid-utf8",
       [](Maker& m, const std::string& at) {
         // Valid and invalid names side by side: a comparison that treats them differently
         // orders them inconsistently ("é" < "f" < "\x80x" < "é").
         for (const char* name : {"caf\xE9.txt", "\xFF\xFE", "e", "z", "\xC3"})
           m.file(at + "/" + name, std::string("content of ") + name);
         // Enough of each kind that two listing orders sort differently under such an order.
         for (int i = 0; i < 20; i++) {
           // 3 prefixes by 20 numbers make 60 files beside the five above.
           for (const char* prefix : {"\xC3\xA9", "f", "\x80"})
             m.file(at + "/" + prefix + std::to_string(i), prefix);
         }
         // A folder with an invalid name holds a file, so the bad bytes also appear in the middle
         // of a path.
         m.folder(at + "/dir\xE9");
         m.file(at + "/dir\xE9/inside", "inside");
       },
       nullptr},
      {"nfc-nfd-twins",
       [](Maker& m, const std::string& at) {
         // The two names show the same text but differ in bytes, so both must survive as separate
         // items. The folder pair below does the same for folders with content.
         m.file(at + "/\xC3\xA9t\xC3\xA9.txt", "composed");      // NFC
         m.file(at + "/e\xCC\x81te\xCC\x81.txt", "decomposed");  // NFD
         m.folder(at + "/\xC3\x85");
         m.file(at + "/\xC3\x85/in composed", "1");
         m.folder(at + "/A\xCC\x8A");
         m.file(at + "/A\xCC\x8A/in decomposed", "2");
       },
       nullptr},
      {"newline",
       [](Maker& m, const std::string& at) {
         // Line breaks and a carriage return inside names, one of them at the very end.
         m.file(at + "/line\nbreak", "newline");
         m.file(at + "/trailing\n", "trailing");
         m.file(at + "/carriage\rreturn", "cr");
         m.folder(at + "/folder\nwith newline");
         m.file(at + "/folder\nwith newline/inside", "x");
       },
       nullptr},
      {"long-names",
       [](Maker& m, const std::string& at) {
         // 255 bytes is the common Linux limit for one name component.
         m.file(at + "/" + std::string(255, 'n'), "ascii");
         std::string accents;
         for (int i = 0; i < 127; i++)
           accents += "\xC3\xA9";
         // 127 two-byte characters plus "x" make 254 + 1 bytes.
         m.file(at + "/" + accents + "x", "two-byte characters");  // 255 bytes
         m.folder(at + "/" + std::string(255, 'd'));
         m.file(at + "/" + std::string(255, 'd') + "/" + std::string(255, 'f'), "inside");
       },
       nullptr},
      {"long-path",
       [](Maker& m, const std::string& at) {
         std::string folder = at;
         // Each level adds 201 bytes. With at = "long-path" (9 bytes), the loop stops after 16
         // levels named a to p, at 9 + 16 × 201 = 3225 bytes.
         for (int depth = 0; folder.size() < 3072; depth++) {
           folder += "/" + std::string(200, static_cast<char>('a' + depth));
           m.folder(folder);
         }
         m.file(folder + "/deep file", "at the bottom");
       },
       nullptr},
      {"hard-links",
       [](Maker& m, const std::string& at) {
         // "c" comes before "c/d" because mkdir needs the parent first.
         for (const char* folder : {"a", "b", "c", "c/d"})
           m.folder(at + "/" + folder);
         m.file(at + "/a/original", "linked content");
         // One inode gets four names in three folders, and a second inode gets two names.
         m.link(at + "/a/same folder", at + "/a/original");
         m.link(at + "/b/other folder", at + "/a/original");
         m.link(at + "/c/d/deeper", at + "/a/original");
         m.file(at + "/b/pair", "second group");
         m.link(at + "/c/pair", at + "/b/pair");
       },
       nullptr},
      {"symlinks",
       [](Maker& m, const std::string& at) {
         m.folder(at + "/folder");
         m.file(at + "/folder/target", "target");
         m.symlink(at + "/relative", "folder/target");
         // A relative target resolves from the link's own folder, so this points back up to
         // "relative", making a chain of two links.
         m.symlink(at + "/folder/up", "../relative");
         m.symlink(at + "/absolute", "/etc/hostname");
         m.symlink(at + "/dangling", "does/not/exist");
         m.symlink(at + "/to folder", "folder");
         m.symlink(at + "/to absolute folder", "/usr/share");
         // Points at itself, so following it loops.
         m.symlink(at + "/self", "self");
         // A target need not be a usable name or path; this reuses the invalid-utf8 case's name
         // bytes and adds a newline.
         m.symlink(at + "/odd target", "caf\xE9\n");
       },
       nullptr},
      {"sparse",
       [](Maker& m, const std::string& at) { m.sparse(at + "/200 MB", off_t{200} << 20); },
       nullptr},
      {"xattrs",
       [](Maker& m, const std::string& at) {
         m.file(at + "/file", "with attributes");
         m.xattr(at + "/file", "user.text", "plain text");
         // Values include all byte values, an empty one and 1500 bytes.
         m.xattr(at + "/file", "user.binary", binaryValue());
         m.xattr(at + "/file", "user.empty", "");
         m.xattr(at + "/file", "user.large", std::string(1500, 'L'));
         m.folder(at + "/folder");
         // The name has a space and the value starts with a NUL; the length argument keeps all
         // three bytes.
         m.xattr(at + "/folder", "user.on folder", std::string("\0\n\xFF", 3));
       },
       nullptr},
      {"acls",
       [](Maker& m, const std::string& at) {
         m.file(at + "/file", "with an ACL");
         // 54321 and 54322 are kForeignUser and kForeignGroup.
         m.acl(at + "/file", ACL_TYPE_ACCESS,
               "u::rw-,u:54321:r--,g::r--,g:54322:rw-,m::rw-,o::---");
         m.folder(at + "/inheriting");
         m.acl(at + "/inheriting", ACL_TYPE_ACCESS, "u::rwx,u:54321:rwx,g::r-x,m::rwx,o::r-x");
         // The default ACL only affects items created in the folder afterwards.
         m.acl(at + "/inheriting", ACL_TYPE_DEFAULT, "u::rwx,u:54321:r-x,g::r-x,m::r-x,o::---");
         // Made after the default ACL is set, so its creation inherits entries from it.
         m.file(at + "/inheriting/child", "inherits the default ACL", 0640);
       },
       nullptr},
      {"setuid",
       [](Maker& m, const std::string& at) {
         // file() chmods after writing, so these setuid and setgid bits are applied last.
         m.file(at + "/setuid", "#!/bin/false\n", 04755);
         m.file(at + "/setgid", "#!/bin/false\n", 02755);
         m.file(at + "/both", "#!/bin/false\n", 06711);
         m.folder(at + "/setgid folder", 02775);
         m.folder(at + "/sticky folder", 01777);
       },
       nullptr},
      {"foreign-owner",
       [](Maker& m, const std::string& at) {
         m.folder(at + "/folder");
         m.file(at + "/folder/file", "owned by nobody we know", 04750);
         m.owner(at + "/folder/file", kForeignUser, kForeignGroup);
         m.mode(at + "/folder/file", 04750);  // a change of owner clears setuid
         // The folder is given away only after its file is made and adjusted.
         m.owner(at + "/folder", kForeignUser, kForeignGroup);
         m.symlink(at + "/link", "folder/file");
         // lchown gives the symlink itself a foreign owner; its target is unaffected.
         m.owner(at + "/link", kForeignUser, kForeignGroup);
       },
       nullptr},
      {"mode-000",
       [](Maker& m, const std::string& at) {
         // Written before the mode drops to 0, since file() applies the mode last.
         m.file(at + "/file", "nobody may read this", 0);
         m.folder(at + "/folder");
         m.file(at + "/folder/inside", "behind a closed folder");
         // The folder is closed only after its content exists.
         m.mode(at + "/folder", 0);
       },
       nullptr},
      {"times",
       [](Maker& m, const std::string& at) {
         m.file(at + "/nanoseconds", "n");
         // A nanosecond part that whole-second copies would lose.
         m.time(at + "/nanoseconds", kOld, 123456789);
         m.file(at + "/future", "f");
         m.time(at + "/future", 4102444800, 999999999);  // 2100
         m.file(at + "/before 1970", "b");
         // Negative seconds, with a nanosecond part of 1.
         m.time(at + "/before 1970", -1000000000, 1);
         m.symlink(at + "/link", "nanoseconds");
         // The link gets its own time, differing from its target's only in nanoseconds.
         m.time(at + "/link", kOld, 987654321);
         m.folder(at + "/folder");
         // This folder's nanosecond time is set in the constructor, after dateFolders has run.
         m.file(at + "/folder/inside", "i");
       },
       nullptr},
      {"fifo", [](Maker& m, const std::string& at) { m.node(at + "/fifo", S_IFIFO | 0640); },
       nullptr},
      {"socket", [](Maker& m, const std::string& at) { m.socket(at + "/socket"); }, nullptr},
      {"device",
       [](Maker& m, const std::string& at) {
         m.node(at + "/null", S_IFCHR | 0666, makedev(1, 3));
         m.node(at + "/loop", S_IFBLK | 0660, makedev(7, 200));
       },
       nullptr},
      {"change-content",
       [](Maker& m, const std::string& at) {
         m.file(at + "/file", "content before the change");
         // A sibling left alone beside the rewritten file.
         m.file(at + "/unchanged", "stays");
       },
       [](Maker& m, const std::string& at) { m.rewrite(at + "/file"); }},
      {"change-xattrs",
       [](Maker& m, const std::string& at) {
         m.file(at + "/file", "same content");
         m.xattr(at + "/file", "user.changed", "before");
         m.xattr(at + "/file", "user.removed", "goes away");
       },
       [](Maker& m, const std::string& at) {
         // The new value is 7 bytes with a NUL inside.
         m.xattr(at + "/file", "user.changed", std::string("after\0!", 7));
         m.xattr(at + "/file", "user.added", binaryValue());
         m.removeXattr(at + "/file", "user.removed");
       }},
      {"change-acl",
       [](Maker& m, const std::string& at) {
         m.file(at + "/file", "same content");
         m.acl(at + "/file", ACL_TYPE_ACCESS, "u::rw-,u:54321:r--,g::r--,m::rw-,o::---");
       },
       [](Maker& m, const std::string& at) {
         // The mask stays, so the mode does not change with it.
         m.acl(at + "/file", ACL_TYPE_ACCESS, "u::rw-,u:54321:rw-,g::r--,m::rw-,o::---");
       }},
      {"change-mode",
       [](Maker& m, const std::string& at) { m.file(at + "/file", "same content", 0644); },
       [](Maker& m, const std::string& at) { m.mode(at + "/file", 0600); }},
      {"change-owner",
       [](Maker& m, const std::string& at) {
         m.file(at + "/file", "same content");
         m.owner(at + "/file", kForeignUser, kForeignGroup);
       },
       [](Maker& m, const std::string& at) {
         // Only the uid changes; the group stays.
         m.owner(at + "/file", kOtherForeignUser, kForeignGroup);
       }},
      {"change-link-swap",
       [](Maker& m, const std::string& at) {
         // Names stay the same below, while kinds and link ties change in the change function.
         m.file(at + "/file then link", "a file first");
         m.symlink(at + "/link then file", "file then link");
         m.folder(at + "/folder then link");
         m.file(at + "/folder then link/inside", "in the folder");
         m.symlink(at + "/link then folder", "folder then link");
         m.file(at + "/linked then apart", "one inode, two names");
         m.link(at + "/linked then apart too", at + "/linked then apart");
         m.file(at + "/apart then linked", "two inodes, same bytes");
         m.file(at + "/apart then linked too", "two inodes, same bytes");
       },
       [](Maker& m, const std::string& at) {
         // Same names, other kinds: each item must be replaced, not updated in place.
         m.swap(at + "/file then link", at + "/link then file");
         m.swap(at + "/folder then link", at + "/link then folder");
         // Linked names come apart and separate ones become links, bytes and times unchanged.
         m.remove(at + "/linked then apart too");
         // Recreated as a separate inode with the same bytes, dated kOld by file().
         m.file(at + "/linked then apart too", "one inode, two names");
         m.remove(at + "/apart then linked too");
         // Removed and linked to its twin, so both names now share one inode.
         m.link(at + "/apart then linked too", at + "/apart then linked");
       }},
      {"change-membership",
       [](Maker& m, const std::string& at) {
         for (const char* folder : {"one", "two", "gone folder"})
           m.folder(at + "/" + folder);
         for (const char* file : {"one/removed", "one/renamed", "one/moved", "one/stays",
                                  "two/stays", "gone folder/inside"}) {
           m.file(at + "/" + file, file);
         }
       },
       [](Maker& m, const std::string& at) {
         // Covers an added file, a removal, a rename within a folder, a move between folders, a
         // new folder with content and a removed folder.
         m.file(at + "/one/added", "new");
         m.remove(at + "/one/removed");
         m.rename(at + "/one/renamed", at + "/one/renamed again");
         m.rename(at + "/one/moved", at + "/two/moved");
         m.folder(at + "/new folder");
         m.file(at + "/new folder/new file", "new");
         // The file goes first because remove() only deletes an empty folder.
         m.remove(at + "/gone folder/inside");
         m.remove(at + "/gone folder");
       }},
  };
  return cases;
}

}  // namespace

std::vector<std::string> HostileTree::caseNames() {
  // Names come in table order and include left-out cases, since this reads the table rather than a
  // built tree.
  std::vector<std::string> names;
  for (const Case& c : allCases())
    names.push_back(c.name);
  return names;
}

std::string HostileTree::caseOf(const std::string& relativePath) {
  // Takes the first path component, and a path without a slash is returned whole. For example,
  // "symlinks/folder/up" gives "symlinks" and "fifo" gives "fifo".
  return relativePath.substr(0, relativePath.find('/'));
}

bool HostileTree::changes(const std::string& caseName) {
  for (const Case& c : allCases()) {
    // False for an unknown name as well as for a case without a change.
    if (caseName == c.name) return c.change != nullptr;
  }
  return false;
}

HostileTree::HostileTree(std::string root, std::set<std::string> leftOut) : root_(std::move(root)) {
  // The root must not exist yet: mkdir fails on an existing path, and fail throws.
  if (mkdir(root_.c_str(), 0755) != 0) fail("mkdir", root_);
  Maker maker(root_);
  for (const Case& c : allCases()) {
    if (leftOut.count(c.name) != 0) continue;
    // The case folder is made before build, which puts its items inside it.
    maker.folder(c.name);
    c.build(maker, c.name);
    cases_.insert(c.name);
  }
  // Dating follows all building, since each item made inside a folder updated that folder's times.
  maker.dateFolders();
  // Folder times with nanoseconds, set after everything inside them.
  if (cases_.count("times") != 0) maker.time("times/folder", kOld, 555555555);
  // The root is dated last because making the case folders changed its time, and it is not in
  // folders_.
  maker.time(".", kOld + 9, 0);
}

std::vector<std::string> HostileTree::keptWithoutDeleting() const {
  // Empty when that case was left out, so callers see only paths that exist in this tree.
  if (cases_.count("change-link-swap") == 0) return {};
  return {"change-link-swap/folder then link"};
}

void HostileTree::change() {
  Maker maker(root_);
  for (const Case& c : allCases()) {
    // Only built cases with a change run, in table order, and folders are not re-dated afterwards.
    if (c.change && cases_.count(c.name) != 0) c.change(maker, c.name);
  }
}

}  // namespace tdm::test

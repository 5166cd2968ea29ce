#include "CopyTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "engine/actions/KWRCopyObjectException.h"
#include "platform/ProcessIdentity.h"

namespace copytest {

Ref object(const std::string& path) {
  return Ref::adopt(new KWRLocalFSObjectInfo(path));
}

Ref child(KWRFSObjectInfo* folder, const std::string& name) {
  Ref item = Ref::adopt(folder->copyVirtualSubItemWithName(name));
  item->refreshInfo();
  return item;
}

Failure failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    return Failure{e->getKWRErrorCode(), e->getDomain(), e->getOSErrorCode()};
  }
  return Failure{};
}

WithSettings::WithSettings(KWRFilterParams params) {
  settings_.params = params;
  KWRCopySettings::setCurrent(&settings_);
}

WithSettings::~WithSettings() {
  KWRCopySettings::setCurrent(nullptr);
}

KWRFilterParams rootParams() {
  return KWRFilterParams::initial(true, 0, false, false);
}

namespace {

void copyFolderContent(KWRFSObjectInfo* source, KWRFSObjectInfo* destination,
                       const std::string& relative, std::map<uint64_t, Ref>* firstCopies,
                       std::vector<std::string>* failures, KWRObjectAction* action) {
  std::vector<KWRFSObjectInfo*> raw;
  bool got = false;
  source->getDirectoryContent(raw, true, &got);
  std::vector<Ref> children;
  for (auto* c : raw)
    children.push_back(Ref::adopt(c));
  for (auto& item : children) {
    std::string path = relative + item->name();
    auto* local = static_cast<KWRLocalFSObjectInfo*>(item.get());
    Failure failure = failureOf([&] {
      if (item->isDirectory()) {
        KWRFSObjectInfo* folder = nullptr;
        destination->createSubFolder(item->name(), &folder, action);
        Ref hold = Ref::adopt(folder);
        copyFolderContent(item.get(), folder, path + "/", firstCopies, failures, action);
        item->copyAttributesTo(folder, action);
        return;
      }
      uint64_t inode = local->catalogInfo().nodeID;
      if (item->isHardLink() && firstCopies->count(inode)) {
        (*firstCopies)[inode]->hardLinkTo(destination, item->name(), action);
        return;
      }
      KWRFSObjectInfo* copy = nullptr;
      item->copyTo(destination, item->name(), &copy, action);
      Ref hold = Ref::adopt(copy);
      if (item->isHardLink()) (*firstCopies)[inode] = hold;
    });
    if (failure.number != 0) {
      failures->push_back(path + " " + std::to_string(failure.number) + " " +
                          std::to_string(failure.code));
    }
  }
}

std::string digestOf(int fd) {
  // FNV-1a over the bytes; holes read as zeros, as cmp sees them.
  uint64_t hash = 0xcbf29ce484222325ULL;
  char buffer[1 << 16];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
    for (ssize_t i = 0; i < n; i++) {
      hash ^= static_cast<unsigned char>(buffer[i]);
      hash *= 0x100000001b3ULL;
    }
  }
  return std::to_string(hash);
}

void walk(int dirfd, const std::string& relative, std::map<std::string, Entry>* out) {
  int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) return;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    Entry e;
    e.mode = st.st_mode;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    e.mtimeSeconds = st.st_mtim.tv_sec;
    e.mtimeNanoseconds = st.st_mtim.tv_nsec;
    e.blocks = static_cast<uint64_t>(st.st_blocks);
    e.inode = st.st_ino;
    e.links = st.st_nlink;
    std::string path = relative.empty() ? name : relative + "/" + name;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlinkat(dirfd, name.c_str(), target, sizeof(target));
      if (n > 0) e.linkTarget.assign(target, static_cast<size_t>(n));
    } else if (S_ISREG(st.st_mode)) {
      int file = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (file >= 0) {
        e.contentDigest = digestOf(file);
        close(file);
      }
    }
    (*out)[path] = e;
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        walk(sub, path, out);
        close(sub);
      }
    }
  }
  closedir(dir);
}

}  // namespace

void copyTree(KWRFSObjectInfo* source, KWRFSObjectInfo* destination,
              std::vector<std::string>* failures, KWRObjectAction* action) {
  std::map<uint64_t, Ref> firstCopies;
  copyFolderContent(source, destination, "", &firstCopies, failures, action);
  source->copyAttributesTo(destination, action);
}

std::map<std::string, Entry> snapshot(const std::string& root) {
  std::map<std::string, Entry> out;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st;
  fstat(fd, &st);
  Entry self;
  self.mode = st.st_mode;
  self.uid = st.st_uid;
  self.gid = st.st_gid;
  self.mtimeSeconds = st.st_mtim.tv_sec;
  self.mtimeNanoseconds = st.st_mtim.tv_nsec;
  out[""] = self;
  walk(fd, "", &out);
  close(fd);
  return out;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

std::string readBytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string out;
  char buffer[1 << 16];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0)
    out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return out;
}

std::string pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace copytest

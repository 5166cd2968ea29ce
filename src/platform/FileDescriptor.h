// An open file descriptor that is closed when the object goes away.
#ifndef TIDEMARK_PLATFORM_FILEDESCRIPTOR_H_
#define TIDEMARK_PLATFORM_FILEDESCRIPTOR_H_

namespace tdm {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  // Closes what is open and hands out the slot for a call that opens a file.
  int* out() {
    reset();
    return &fd_;
  }
  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_FILEDESCRIPTOR_H_

// Reading an mbox file without holding it: one pass in large blocks finds where each message
// lies, and a message is read from its place only when it is wanted, so a file of any size
// costs the memory of one message.
//
// A message starts at a line "From " at the start of the file or after an empty line (an
// empty line is "\n", or "\r\n" in a file with CR LF line ends); that line is not part of the
// message, nor is the empty line before the next one (or one empty line at the end of the
// file). A "From " line that follows a line of text is body text: a writer that did not
// quote it has not started a new message.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tattlo {

// Where one message lies in the file.
struct MboxEntry {
  std::uint64_t start = 0;  // its "From " line
  std::uint64_t body = 0;   // the message itself, after the "From " line
  std::uint64_t end = 0;    // one past its last byte
};

struct MboxListing {
  std::vector<MboxEntry> messages;
  // Bytes before the first "From " line that are more than empty lines: no message.
  std::uint64_t leading = 0;
  // The file's size when it was read.
  std::uint64_t size = 0;
  // The largest message, in bytes.
  std::uint64_t largest = 0;
};

// An mbox file opened for reading only; it is never written, nor locked for writing. While it
// is read it holds a shared (read) fcntl lock, the kind mail programs take to read, so that a
// program that takes the write lock before it rewrites the file waits for the read to end.
class MboxFile {
 public:
  // Opens the file. Raises EFileError when it cannot be opened or is no regular file.
  explicit MboxFile(const std::string& path);
  ~MboxFile();
  MboxFile(const MboxFile&) = delete;
  MboxFile& operator=(const MboxFile&) = delete;

  // Reads the whole file once. Raises EFileError when it cannot be read.
  MboxListing List();
  // The message at `entry` as its sender wrote it (without its "From " line, the ">From "
  // quoting undone). False, with `why`, when the file is no longer the one listed: replaced,
  // shorter, or no "From " line at the entry's place and none after its end (rewritten).
  // Bytes appended after the listing are no change.
  bool Read(const MboxEntry& entry, std::string& message, std::string& why);

 private:
  // Waits a little for a program that holds the write lock; false when it holds it on.
  bool LockForReading();
  void Unlock();

  std::string path_;
  int fd_ = -1;
  struct stat listed_ {};
  std::uint64_t listed_size_ = 0;
};

// Undoes the ">From " quoting in place: a line of one or more '>' followed by "From " loses
// one '>' (mboxrd; the same as mboxo for a single '>').
void UnquoteFromLines(std::string& text);

}  // namespace tattlo

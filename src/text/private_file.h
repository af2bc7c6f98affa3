// A temporary file for another program to read, private to the user: the file (0600) in a
// folder of its own (0700), both removed when the object ends.
#pragma once

#include <string>
#include <string_view>

namespace tattlo {

class PrivateTempFile {
 public:
  // Makes the folder below $XDG_RUNTIME_DIR (else $TMPDIR, else /tmp) and writes the file
  // `name` in it; raises EFileError when either cannot be made or written (nothing is left
  // behind then).
  PrivateTempFile(const std::string& name, std::string_view content);
  ~PrivateTempFile();
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;

  const std::string& Path() const { return path_; }
  const std::string& Folder() const { return folder_; }

 private:
  void Remove();
  std::string folder_;
  std::string path_;
};

}  // namespace tattlo

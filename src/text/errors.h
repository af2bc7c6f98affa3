// Root of the program's error kinds: every error carries the message text the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace tattlo {

class TattloError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened, read or written.
class EFileError : public TattloError {
 public:
  using TattloError::TattloError;
  static EFileError CannotOpen(const std::string& path) {
    return EFileError("Cannot open file " + path);
  }
};

}  // namespace tattlo

// Reading and writing of profile ("INI") files with the value rules the settings rely on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/errors.h"

namespace tattlo {

// A value that the profile format cannot hold.
class EProfileError : public TattloError {
 public:
  using TattloError::TattloError;
};

inline constexpr size_t kProfileValueLimit = 2047;

// Reads a flag's text: "0x"/"0X" followed by hex digits, else a decimal integer; the
// result is nothing when the text is not an integer.
std::optional<long long> ParseProfileInteger(std::string_view text);

// True when a settings file can hold the value and reads it back unchanged: no line break
// or NUL, no blanks at its ends, no enclosing quotes, at most kProfileValueLimit bytes.
bool ProfileValueStorable(std::string_view value);

class ProfileFile {
 public:
  ProfileFile() = default;

  // A missing or unreadable file reads as empty.
  static ProfileFile Load(const std::string& path);
  static ProfileFile Parse(std::string_view content);

  // Sections and keys match without regard to case; the first match counts. Values are
  // trimmed, lose one pair of enclosing quotes and are cut to kProfileValueLimit bytes.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& default_value) const;
  // Zero is off, any other integer on, anything else the default.
  bool ReadFlag(std::string_view section, std::string_view key, bool default_value) const;

  // Sets a key, keeping every other line; raises EProfileError for a value holding a
  // line break.
  void SetValue(std::string_view section, std::string_view key, std::string_view value);

  // Writes the file atomically (temporary file beside it, then rename), creating missing
  // folders; raises EFileError on failure. The file keeps the mode of the one it replaces
  // (0644 when new), unless it is private: then it is readable by its owner only (0600),
  // from the moment it appears.
  void Save(const std::string& path, bool private_file = false) const;

  std::string Text() const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace tattlo

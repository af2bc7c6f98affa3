// Header lines of a message: "Name: value" entries folded at 78 columns, each continuation
// line its own entry beginning with a blank or a tab.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace tattlo {

inline constexpr size_t kFoldLength = 78;
// A header line may have at most 998 characters (RFC 5322); a quoted string that would make
// a line longer is folded at one of its blanks once the line passes this length.
inline constexpr size_t kFoldInQuotesLength = 990;

class HeaderList {
 public:
  // Replaces the header of that name (letter case ignored) with the folded new line, or
  // appends it; an empty value removes the header.
  void SetValue(std::string_view name, std::string_view value);

  // The value of the header, its continuation lines joined; empty when absent.
  std::string Value(std::string_view name) const;

  // Appends the lines of another list as they stand.
  void Append(const HeaderList& other);

  const Lines& Entries() const { return lines_; }
  bool Empty() const { return lines_.empty(); }
  void Clear() { lines_.clear(); }

 private:
  // Index of the first line of the header, or npos.
  size_t Find(std::string_view name) const;
  // Number of lines that belong to the header starting at index.
  size_t Extent(size_t index) const;

  Lines lines_;
};

// The pieces of "name: value" folded at fold_length: breaks after a blank, tab or comma
// outside double quotes and outside encoded words; each continuation piece begins with a
// blank or tab. A line with no usable break stays long.
Lines FoldHeaderLine(std::string_view line, size_t fold_length = kFoldLength);

}  // namespace tattlo

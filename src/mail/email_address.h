// Mailboxes and address lists: reading them from what the user typed, writing them into
// header lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/header_encoding.h"

namespace tattlo {

struct EmailAddress {
  std::string Name;     // display name; may be empty
  std::string Address;  // local part, at sign, domain; may be empty

  // Reads one mailbox written in RFC 822 style ("Name <a@b>", "a@b (comment)", "a@b").
  // Raises EEmailParseError for an at sign after the closing ">".
  void SetText(std::string_view text);

  // The mailbox as it goes into a header: the address alone, or the quoted (or, when it
  // is not printable ASCII, encoded) display name and the address in angle brackets.
  std::string FormatAddress(const HeaderCharset& charset) const;

  bool operator==(const EmailAddress&) const = default;
};

// The longest address mail carries (a path of 256 characters with its angle brackets).
inline constexpr size_t kMaxAddressLength = 254;

// Raises EEmailParseError when the address could break the line it is written into: a
// control character (CR, LF, NUL...) or, with angle_brackets, a "<" or ">" as well; or when
// it is longer than kMaxAddressLength.
void CheckAddressText(const std::string& address, bool angle_brackets);

class AddressList {
 public:
  // Replaces the list with the mailboxes of a list text: separated by commas or
  // semicolons, groups ("Friends: a@b, c@d;"), comments and quoted names understood.
  void ParseAddresses(std::string_view text);

  void Add(EmailAddress address) { items_.push_back(std::move(address)); }
  void Clear() { items_.clear(); }
  bool Empty() const { return items_.empty(); }
  size_t Size() const { return items_.size(); }
  const EmailAddress& operator[](size_t i) const { return items_[i]; }
  std::vector<EmailAddress>::const_iterator begin() const { return items_.begin(); }
  std::vector<EmailAddress>::const_iterator end() const { return items_.end(); }

  // The formatted mailboxes joined by ", ".
  std::string FormatList(const HeaderCharset& charset) const;

 private:
  std::vector<EmailAddress> items_;
};

}  // namespace tattlo

// Address lists as a user types them: parsing, formatting and reading the result back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "mail/email_address.h"
#include "mail/header_encoding.h"
#include "mail/header_list.h"
#include "mail/mail_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tattlo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  AddressList list;
  try {
    list.ParseAddresses(text);
  } catch (const EEmailParseError&) {
    return 0;  // a clear error for what cannot be an address list
  }
  for (const EmailAddress& address : list) {
    try {
      CheckAddressText(address.Address, true);
    } catch (const EEmailParseError&) {
      return 0;  // refused before anything is written
    }
  }
  const std::string formatted = list.FormatList(HeaderCharset{"UTF-8", 'Q', ""});
  HeaderList headers;
  headers.SetValue("To", formatted);
  for (const std::string& line : headers.Entries()) {
    // No line of the header may start a header of its own or hold a bare line break.
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(&line == &headers.Entries().front() || line[0] == ' ' || line[0] == '\t');
  }
  return 0;
}

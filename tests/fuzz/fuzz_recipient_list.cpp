// Recipient fields read strictly: either a clear error, or addresses that can each stand
// between the angle brackets of an SMTP command and in a header line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "mail/email_address.h"
#include "mail/mail_errors.h"
#include "mail/recipient_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tattlo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  AddressList list;
  try {
    list = ParseRecipientList(text);
  } catch (const EEmailParseError&) {
    return 0;  // the offending text named
  }
  for (const EmailAddress& address : list) {
    FUZZ_CHECK(IsMailboxAddress(address.Address));
    try {
      CheckAddressText(address.Address, true);
    } catch (const EEmailParseError&) {
      FUZZ_CHECK(false);  // an accepted address must never break a command line
    }
  }
  return 0;
}

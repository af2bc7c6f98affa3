// Errors of the message writer and the SMTP client's checks of what it is given.
#pragma once

#include "text/errors.h"

namespace tattlo {

// A mailbox text that cannot be read, or an address that cannot go into a header line or
// an SMTP command.
class EEmailParseError : public TattloError {
 public:
  using TattloError::TattloError;
};

// The local time or its zone offset cannot be read, so no Date header can be written.
class ETimeZoneError : public TattloError {
 public:
  ETimeZoneError() : TattloError("Failed attempting to retrieve time zone information.") {}
};

}  // namespace tattlo

// The Message-ID of an outgoing mail: random digits and the sender's domain.
#pragma once

#include <string>
#include <string_view>

namespace tattlo {

// Random bits in a Message-ID: enough that no two reports anywhere share one.
inline constexpr size_t kMessageIdRandomBytes = 16;

// "<" + 32 hex digits from the system's random source + "@" + the domain of `address` +
// ">". An address without a usable domain gives "localhost". Empty when the system has no
// random source to read (the mail then goes without one rather than with a guessable one).
std::string NewMessageId(std::string_view address);

// The domain of an address when it can stand right of the "@" of a Message-ID (a dot-atom
// or a domain literal); else "localhost".
std::string MessageIdDomain(std::string_view address);

}  // namespace tattlo

// Error texts of the network layer: plain words for each platform code, with the host they concern.
#include "net/net_errors.h"

#include <netdb.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace tattlo {

namespace {

// Used on the system's own texts (gai_strerror, strerror) so they match the lower-case phrases of
// the table below. The cast through unsigned char keeps std::tolower defined for bytes above 127.
// An empty text comes back unchanged.
std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// What went wrong, in words that start in lower case and end without a full stop, so that
// they fit behind the host they concern ("Cannot connect to mx.example:25: ...").
struct ErrnoPhrase {
  int errno_value;
  std::string_view phrase;
};

// Searched from the top by Phrase, and the first entry with a matching errno wins. Several codes
// share one phrase on purpose: EACCES and EPERM both read "the system does not permit it".
constexpr ErrnoPhrase kErrnoPhrases[] = {
    {EINTR, "the call was interrupted"},
    {EBADF, "the connection was already closed"},
    {ENOTSOCK, "the connection was already closed"},
    {EACCES, "the system does not permit it"},
    {EPERM, "the system does not permit it"},
    {EFAULT, "invalid argument"},
    {EINVAL, "invalid argument"},
    {EMFILE, "too many files are open"},
    {ENFILE, "too many files are open"},
    {EWOULDBLOCK, "the operation would block"},
    {EINPROGRESS, "the operation is still under way"},
    {EALREADY, "an operation is already under way"},
    {EDESTADDRREQ, "no destination address"},
    {EMSGSIZE, "the message is too long"},
    {EPROTOTYPE, "this computer does not support the protocol"},
    {ENOPROTOOPT, "this computer does not support the protocol"},
    {EPROTONOSUPPORT, "this computer does not support the protocol"},
    {ESOCKTNOSUPPORT, "this computer does not support the protocol"},
    {EOPNOTSUPP, "this computer does not support the operation"},
    {EPFNOSUPPORT, "this computer does not support the address family (IPv4 or IPv6)"},
    {EAFNOSUPPORT, "this computer does not support the address family (IPv4 or IPv6)"},
    {EADDRINUSE, "the address is already in use"},
    {EADDRNOTAVAIL, "the local address is not available"},
    {ENETDOWN, "the network is down. Is the computer online?"},
    {ENETUNREACH, "the network is unreachable. Is the computer online?"},
    {ENETRESET, "the network dropped the connection"},
    {ECONNABORTED, "the connection was aborted"},
    {ECONNRESET, "the connection was reset by the other side"},
    {ENOBUFS, "the system ran out of network memory"},
    {ENOMEM, "the system ran out of memory"},
    {EISCONN, "already connected"},
    {ENOTCONN, "not connected"},
    {ESHUTDOWN, "the connection is already closed"},
    {EPIPE, "the connection is already closed"},
    {ETIMEDOUT, "the other side did not answer in time"},
    {ECONNREFUSED, "the connection was refused"},
    {EHOSTDOWN, "the host is down"},
    {EHOSTUNREACH, "no route to the host"},
};

// The same for the resolver's codes.
std::string ResolverPhrase(int eai_code) {
  // EAI_NODATA and EAI_ADDRFAMILY are guarded because not every platform's netdb.h defines them.
  // Where defined, both give the same "no address" phrase.
  switch (eai_code) {
    case EAI_NONAME:
      return "no such host is known";
    case EAI_AGAIN:
      return "no name server answered. Is the computer online?";
    case EAI_FAIL:
      return "the name server failed to answer. Check the name server settings";
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return "the name is known but has no address";
    case EAI_MEMORY:
      return "the system ran out of memory";
    case EAI_FAMILY:
      return "this computer does not support the address family (IPv4 or IPv6)";
    case EAI_SERVICE:
    case EAI_SOCKTYPE:
    case EAI_BADFLAGS:
      return "invalid argument";
    default:
      // Any other resolver code falls back to gai_strerror's words with the first letter lowered.
      return LowerFirst(gai_strerror(eai_code));
  }
}

// Resolver codes go to ResolverPhrase. Errno codes try the table first, then fall back to
// strerror.
std::string Phrase(SocketErrorCode code) {
  if (code.Kind() == SocketErrorKind::kResolver) return ResolverPhrase(code.ResolverCode());
  for (const ErrnoPhrase& entry : kErrnoPhrases) {
    if (entry.errno_value == code.Errno()) return std::string(entry.phrase);
  }
  // Rare codes: the system's own words.
  return LowerFirst(std::strerror(code.Errno()));
}

// A sentence: the first letter up, a full stop unless the words end in one or a question.
std::string Sentence(std::string words) {
  // An empty phrase stays empty rather than becoming a lone full stop. For example, "the network
  // is down. Is the computer online?" ends in '?', so it only gains a capital: "The network is
  // down. Is the computer online?".
  if (words.empty()) return words;
  words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
  if (words.back() != '.' && words.back() != '?') words += '.';
  return words;
}

// "5 minutes", "60 seconds", "300 milliseconds".
std::string Duration(int ms) {
  // Minutes only from two whole minutes up, so 120000 gives "2 minutes" but 60000 gives "60
  // seconds". 1000 gives "1 second", 1500 gives "1500 milliseconds", and 0 gives "0 seconds".
  if (ms >= 120000 && ms % 60000 == 0) return std::to_string(ms / 60000) + " minutes";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " milliseconds";
}

// "16 MiB", "64 KiB", "100 bytes".
std::string Size(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
  // Only exact multiples take the larger unit: 16777216 gives "16 MiB", 65536 gives "64 KiB", and
  // 1536 gives "1536 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

SocketErrorCode SocketErrorCode::FromResolver(int eai_code, int errno_value) {
  // EAI_SYSTEM means the real cause is in errno, so the code becomes an errno one and takes its
  // phrase and name from the errno paths.
  if (eai_code == EAI_SYSTEM) return FromErrno(errno_value);
  return SocketErrorCode(SocketErrorKind::kResolver, eai_code);
}

std::string ErrorText(SocketErrorCode code) { return Sentence(Phrase(code)); }

// A colon marks an IPv6 literal, which is bracketed so the port separator stays unambiguous:
// ("::1", 25) gives "[::1]:25", and ("mx.example", 25) gives "mx.example:25".
std::string PeerName(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ResolveErrorText(SocketErrorCode code, std::string_view name) {
  return Sentence("Cannot find the address of " + std::string(name) + ": " + Phrase(code));
}

std::string ReverseErrorText(SocketErrorCode code, std::string_view address) {
  return Sentence("Cannot find the name of " + std::string(address) + ": " + Phrase(code));
}

// The three commonest connect failures get a short sentence that starts with the peer. Every other
// code reads "Cannot connect to <peer>: <phrase>."
std::string ConnectErrorText(SocketErrorCode code, const std::string& host, int port) {
  const std::string peer = PeerName(host, port);
  switch (code.Errno()) {
    case ECONNREFUSED:
      return peer + " refused the connection.";
    case ETIMEDOUT:
      return peer + " did not answer in time.";
    case ECONNRESET:
      return peer + " reset the connection.";
    default:
      return Sentence("Cannot connect to " + peer + ": " + Phrase(code));
  }
}

// A reset names the peer as the actor. Aborted, broken-pipe and shut-down connections all read as
// simply closed, and other codes take the general phrase.
std::string ExchangeErrorText(SocketErrorCode code, const std::string& peer) {
  switch (code.Errno()) {
    case ECONNRESET:
      return peer + " reset the connection.";
    case ECONNABORTED:
    case EPIPE:
    case ESHUTDOWN:
      return "The connection to " + peer + " was closed.";
    default:
      return Sentence("The connection to " + peer + " failed: " + Phrase(code));
  }
}

std::string CodeName(SocketErrorCode code) {
  if (code.Kind() == SocketErrorKind::kErrno) {
    // strerrorname_np gives the symbolic errno name, or null for a value it does not know; then
    // the number is shown, as in "errno 4000".
    const char* name = strerrorname_np(code.Errno());
    return name != nullptr ? name : "errno " + std::to_string(code.Errno());
  }
  // Only the commonest resolver codes get their symbolic names. The rest are shown as "EAI "
  // followed by the number.
  switch (code.ResolverCode()) {
    case EAI_NONAME:
      return "EAI_NONAME";
    case EAI_AGAIN:
      return "EAI_AGAIN";
    case EAI_FAIL:
      return "EAI_FAIL";
#ifdef EAI_NODATA
    case EAI_NODATA:
      return "EAI_NODATA";
#endif
    default:
      return "EAI " + std::to_string(code.ResolverCode());
  }
}

// Only ESocketError carries a code, so only it gains the bracketed name, as in "...refused the
// connection. [ECONNREFUSED]". Every other exception is logged with its what() text alone.
std::string LoggedText(const std::exception& error) {
  if (const auto* socket_error = dynamic_cast<const ESocketError*>(&error)) {
    return std::string(error.what()) + " [" + CodeName(socket_error->Code()) + "]";
  }
  return error.what();
}

// The message comes from the code itself. The second constructor keeps the code but takes a
// ready-made message, which the timeout and size errors below use.
ESocketError::ESocketError(SocketErrorCode code) : ENetError(ErrorText(code)), code_(code) {}

ESocketError::ESocketError(SocketErrorCode code, const std::string& message)
    : ENetError(message), code_(code) {}

// Tagged with ETIMEDOUT so that LoggedText names it. With limit_ms 30000, the message ends
// "...sent nothing for 30 seconds.".
EReadTimeout::EReadTimeout(int limit_ms)
    : ESocketError(SocketErrorCode::FromErrno(ETIMEDOUT),
                   "Read timed out: the server sent nothing for " + Duration(limit_ms) + ".") {}

EReadTimeout::EReadTimeout(const std::string& message)
    : ESocketError(SocketErrorCode::FromErrno(ETIMEDOUT), message) {}

// Built through EReadTimeout's message constructor, so it is also an ESocketError carrying
// ETIMEDOUT and can be caught as a read timeout.
EAnswerTimeout::EAnswerTimeout(int limit_ms)
    : EReadTimeout("Read timed out: the server did not finish its answer within " +
                   Duration(limit_ms) + ".") {}

// Tagged with ENOBUFS. A cap of 16777216 reads "more than 16 MiB".
EAnswerTooLong::EAnswerTooLong(std::size_t cap_bytes)
    : ESocketError(SocketErrorCode::FromErrno(ENOBUFS),
                   "Answer too long: the server sent more than " + Size(cap_bytes) + ".") {}

// Derives from ENetError, not ESocketError, so it carries no code and LoggedText appends no name.
EConnectTimeout::EConnectTimeout(const std::string& host, int port, int limit_ms)
    : ENetError(PeerName(host, port) + " did not answer within " + Duration(limit_ms) + ".") {}

// The phrase is lower case after the colon, with a full stop added.
EInvalidSocket::EInvalidSocket(SocketErrorCode code)
    : ENetError("Cannot open a network socket: " + Phrase(code) + ".") {}

// Offers two remedies: widening net.ipv4.ping_group_range to every group, or granting cap_net_raw
// to program_path, which has to be repeated after each upgrade.
EIcmpNotPermitted::EIcmpNotPermitted(const std::string& program_path)
    : EInvalidSocket(
          "Ping and trace route send ICMP echo requests, which this user is not permitted to "
          "do.\n\nTo permit them to every group, run:\n"
          "  echo 'net.ipv4.ping_group_range = 0 2147483647' | sudo tee "
          "/etc/sysctl.d/60-ping-group.conf\n"
          "  sudo sysctl --system\n\n"
          "Or give this program the capability (again after each upgrade):\n"
          "  sudo setcap cap_net_raw+ep " +
          program_path) {}

// Both limits are named because exceeding either one raises it.
EReplyTooLong::EReplyTooLong(std::size_t max_lines, std::size_t max_bytes)
    : ENetError("Reply too long: the server sent more than " + std::to_string(max_lines) +
                " lines or " + Size(max_bytes) + " in one reply.") {}

}  // namespace tattlo

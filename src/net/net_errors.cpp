// Error texts of the network layer: the number and text shown for each platform code.
#include "net/net_errors.h"

#include <netdb.h>

#include <cerrno>
#include <string_view>

namespace tattlo {

namespace {

// The texts of the numbers shown in "Socket Error # N": the numbers of Windows Sockets,
// which users and their logs have always seen for these errors.
struct NumberText {
  int number;
  std::string_view text;
};

constexpr NumberText kNumberTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block. "},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {11001, "Host not found."},
    // The resolver's other failures: what happened and what the user can do about it.
    {11002, "Name server did not answer. Check the network connection and try again later."},
    {11003, "Name server failed to answer the query. Check the name server settings."},
    {11004, "Name found, but it has no address. Check the host name."},
};

struct ErrnoNumber {
  int errno_value;
  int number;
};

// The shown number of each errno that has one.
constexpr ErrnoNumber kErrnoNumbers[] = {
    {EINTR, 10004},           {EBADF, 10009},        {EACCES, 10013},
    {EPERM, 10013},           {EFAULT, 10014},       {EINVAL, 10022},
    {EMFILE, 10024},          {ENFILE, 10024},       {EWOULDBLOCK, 10035},
    {EAGAIN, 10035},          {EINPROGRESS, 10036},  {EALREADY, 10037},
    {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},        {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},   {ENOBUFS, 10055},
    {ENOMEM, 10055},          {EISCONN, 10056},      {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},       {EPIPE, 10058},        {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061}, {ELOOP, 10062},
    {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
};

// The number shown for a code. An errno without a counterpart shows its own (small) number,
// which has no text; a resolver failure without one shows "no recovery" (11003).
int ShownNumber(SocketErrorCode code) {
  if (code.Kind() == SocketErrorKind::kErrno) {
    for (const ErrnoNumber& entry : kErrnoNumbers) {
      if (entry.errno_value == code.Errno()) return entry.number;
    }
    return code.Errno();
  }
  switch (code.ResolverCode()) {
    case EAI_NONAME:
      return 11001;
    case EAI_AGAIN:
      return 11002;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return 11004;
#endif
    case EAI_MEMORY:
      return 10055;
    case EAI_FAMILY:
      return 10047;
    case EAI_SERVICE:
    case EAI_SOCKTYPE:
    case EAI_BADFLAGS:
      return 10022;
    default:
      return 11003;
  }
}

std::string TextOfNumber(int number) {
  for (const NumberText& entry : kNumberTexts) {
    if (entry.number == number) return std::string(entry.text);
  }
  return {};
}

std::string SocketErrorMessage(SocketErrorCode code) {
  const int number = ShownNumber(code);
  return "Socket Error # " + std::to_string(number) + "\r\n" + TextOfNumber(number);
}

// "5 minutes", "60 seconds", "300 milliseconds".
std::string Duration(int ms) {
  if (ms >= 120000 && ms % 60000 == 0) return std::to_string(ms / 60000) + " minutes";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " milliseconds";
}

// "16 MiB", "64 KiB", "100 bytes".
std::string Size(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

SocketErrorCode SocketErrorCode::FromResolver(int eai_code, int errno_value) {
  if (eai_code == EAI_SYSTEM) return FromErrno(errno_value);
  return SocketErrorCode(SocketErrorKind::kResolver, eai_code);
}

std::string ErrorText(SocketErrorCode code) { return TextOfNumber(ShownNumber(code)); }

ESocketError::ESocketError(SocketErrorCode code)
    : ENetError(SocketErrorMessage(code)), code_(code) {}

ESocketError::ESocketError(SocketErrorCode code, const std::string& message)
    : ENetError(message), code_(code) {}

EReadTimeout::EReadTimeout(int limit_ms)
    : ESocketError(SocketErrorCode::FromErrno(ETIMEDOUT),
                   "Read timed out: the server sent nothing for " + Duration(limit_ms) + ".") {}

EReadTimeout::EReadTimeout(const std::string& message)
    : ESocketError(SocketErrorCode::FromErrno(ETIMEDOUT), message) {}

EAnswerTimeout::EAnswerTimeout(int limit_ms)
    : EReadTimeout("Read timed out: the server did not finish its answer within " +
                   Duration(limit_ms) + ".") {}

EAnswerTooLong::EAnswerTooLong(std::size_t cap_bytes)
    : ESocketError(SocketErrorCode::FromErrno(ENOBUFS),
                   "Answer too long: the server sent more than " + Size(cap_bytes) + ".") {}

EReplyTooLong::EReplyTooLong(std::size_t max_lines, std::size_t max_bytes)
    : ENetError("Reply too long: the server sent more than " + std::to_string(max_lines) +
                " lines or " + Size(max_bytes) + " in one reply.") {}

}  // namespace tattlo

// Error texts of the network layer and the mapping of platform codes onto them.
#include "net/net_errors.h"

#include <netdb.h>

#include <cerrno>
#include <string_view>

namespace tattlo {

namespace {

struct NumberText {
  int number;
  std::string_view text;
};

constexpr NumberText kErrorTexts[] = {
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

std::string SocketErrorMessage(int number) {
  return "Socket Error # " + std::to_string(number) + "\r\n" + ErrorText(number);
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

ESocketError::ESocketError(int number)
    : ENetError(SocketErrorMessage(number)), last_error_(number) {}

ESocketError::ESocketError(int number, const std::string& message)
    : ENetError(message), last_error_(number) {}

EReadTimeout::EReadTimeout(int limit_ms)
    : ESocketError(kWsaEtimedout,
                   "Read timed out: the server sent nothing for " + Duration(limit_ms) + ".") {}

EReadTimeout::EReadTimeout(const std::string& message) : ESocketError(kWsaEtimedout, message) {}

EAnswerTimeout::EAnswerTimeout(int limit_ms)
    : EReadTimeout("Read timed out: the server did not finish its answer within " +
                   Duration(limit_ms) + ".") {}

EAnswerTooLong::EAnswerTooLong(std::size_t cap_bytes)
    : ESocketError(kWsaEnobufs,
                   "Answer too long: the server sent more than " + Size(cap_bytes) + ".") {}

EReplyTooLong::EReplyTooLong(std::size_t max_lines, std::size_t max_bytes)
    : ENetError("Reply too long: the server sent more than " + std::to_string(max_lines) +
                " lines or " + Size(max_bytes) + " in one reply.") {}

std::string ErrorText(int number) {
  for (const NumberText& entry : kErrorTexts) {
    if (entry.number == number) return std::string(entry.text);
  }
  return {};
}

int WsaErrorFromErrno(int errno_value) {
  for (const ErrnoNumber& entry : kErrnoNumbers) {
    if (entry.errno_value == errno_value) return entry.number;
  }
  return errno_value;
}

int WsaErrorFromResolver(int eai_code, int errno_value) {
  switch (eai_code) {
    case EAI_NONAME:
      return kWsaHostNotFound;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return kWsaNoData;
#endif
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_MEMORY:
      return kWsaEnobufs;
    case EAI_FAMILY:
      return 10047;
    case EAI_SERVICE:
    case EAI_SOCKTYPE:
    case EAI_BADFLAGS:
      return kWsaEinval;
    case EAI_SYSTEM:
      return WsaErrorFromErrno(errno_value);
    default:
      return kWsaNoRecovery;
  }
}

}  // namespace tattlo

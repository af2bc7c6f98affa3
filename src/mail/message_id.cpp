// Message-IDs from the kernel's random source.
#include "mail/message_id.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tattlo {

namespace {

// Fills the buffer from getrandom, or from /dev/urandom where the kernel lacks it.
bool ReadRandom(unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    // getrandom may return fewer bytes than asked for, so the loop keeps filling from `done`
    // onward.
    const ssize_t got = getrandom(buffer + done, size - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && errno == ENOSYS) {
      // ENOSYS means the kernel lacks getrandom. The bytes already read are kept, and /dev/urandom
      // supplies the rest. Any other error fails.
      break;
    } else {
      return false;
    }
  }
  if (done == size) return true;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return done == size;
}

// The characters of a dot-atom besides the dots (RFC 5322 atext).
bool IsAtomText(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Reading text[i - 1] is in range because the first character is never a dot. This rejects
    // "a..b".
    if (text[i] == '.' ? text[i - 1] == '.' : !IsAtomText(text[i])) return false;
  }
  return true;
}

bool IsDomainLiteral(std::string_view text) {
  // At least one character must lie between the brackets.
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  for (const char c : text.substr(1, text.size() - 2)) {
    // The accepted characters are printable ASCII other than the brackets and the backslash.
    if (c <= ' ' || c > '~' || c == '[' || c == ']' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string MessageIdDomain(std::string_view address) {
  // The last '@' is used. An address without one yields an empty domain, which fails both tests
  // and gives "localhost".
  const size_t at = address.rfind('@');
  const std::string_view domain = at == std::string_view::npos ? "" : address.substr(at + 1);
  if (IsDotAtom(domain) || IsDomainLiteral(domain)) return std::string(domain);
  return "localhost";
}

std::string NewMessageId(std::string_view address) {
  unsigned char random[kMessageIdRandomBytes];
  if (!ReadRandom(random, sizeof random)) return std::string();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "<";
  for (const unsigned char byte : random) {
    // The high nibble is written first, so the byte 0xa5 becomes "a5". Sixteen bytes give 32
    // digits.
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  return id + "@" + MessageIdDomain(address) + ">";
}

}  // namespace tattlo

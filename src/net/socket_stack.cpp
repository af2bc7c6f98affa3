// The socket layer on POSIX sockets and the system resolver.
#include "net/socket_stack.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "net/anti_freeze.h"
#include "net/net_errors.h"
#include "text/ip_address.h"
#include "text/text.h"

namespace tattlo {

namespace {

std::atomic<SocketErrorCode> g_last_error{SocketErrorCode()};
static_assert(std::atomic<SocketErrorCode>::is_always_lock_free,
              "the last error must not need libatomic");

std::mutex g_stack_lock;
int g_stack_count = 0;
std::unique_ptr<SocketStack> g_stack;

// A decimal number of at most `max`; nothing for an empty text, other characters or a
// larger value.
std::optional<std::uint64_t> Decimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

// The literal's address, or nothing when the text is no literal.
std::optional<IPv4Bytes> ParseLiteral(std::string_view text) {
  // Cut at the first three dots into p1, p2, p3 and the rest r; missing parts are empty.
  std::string_view parts[4];
  std::string_view rest = text;
  int dots = 0;
  for (; dots < 3; ++dots) {
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) break;
    parts[dots] = rest.substr(0, dot);
    rest = rest.substr(dot + 1);
  }
  parts[dots] = rest;
  const std::string_view r = parts[3];

  IPv4Bytes out{};
  auto put = [&out](int from, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out[from + bytes - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  if (parts[1].empty()) {
    const auto a = Decimal(parts[0], 4294967295u);
    if (!a) return std::nullopt;
    put(0, *a, 4);
  } else if (parts[2].empty()) {
    const auto a = Decimal(parts[0], 255), b = Decimal(parts[1], 16777215);
    if (!a || !b) return std::nullopt;
    put(0, *a, 1);
    put(1, *b, 3);
  } else if (r.empty()) {
    const auto a = Decimal(parts[0], 255), b = Decimal(parts[1], 255);
    const auto c = Decimal(parts[2], 65535);
    if (!a || !b || !c) return std::nullopt;
    put(0, *a, 1);
    put(1, *b, 1);
    put(2, *c, 2);
  } else {
    const auto a = Decimal(parts[0], 255), b = Decimal(parts[1], 255);
    const auto c = Decimal(parts[2], 255), d = Decimal(r, 255);
    if (!a || !b || !c || !d) return std::nullopt;
    out = {static_cast<std::uint8_t>(*a), static_cast<std::uint8_t>(*b),
           static_cast<std::uint8_t>(*c), static_cast<std::uint8_t>(*d)};
  }
  return out;
}

// `text` gives the failure's words with the name or address asked about.
[[noreturn]] void RaiseResolverError(int eai_code, int errno_value,
                                     std::string (*text)(SocketErrorCode, std::string_view),
                                     std::string_view asked) {
  const SocketErrorCode code = SocketErrorCode::FromResolver(eai_code, errno_value);
  SocketStack::SetLastError(code);
  throw ESocketError(code, text(code, asked));
}

SocketStack::ResolverCalls& Calls() {
  static SocketStack::ResolverCalls calls;
  return calls;
}

// What one resolver call gave: its result code, the errno it left, and the name or address.
struct Lookup {
  int rc = 0;
  int errno_value = 0;
  std::string text;
};

// The worker that runs resolver calls while a pump serves the windows. One thread is kept
// for the process and waits for the next call, so a lookup that the resolver answers at
// once costs a hand-over, not a thread start. A lookup made while that thread is busy (a
// command run by the pump during another lookup) gets a thread of its own.
class ResolverWorker {
 public:
  struct Job {
    std::function<Lookup()> call;
    std::mutex lock;
    std::condition_variable done;
    std::atomic<bool> finished{false};
    Lookup result;

    void Run() {
      Lookup outcome = call();
      {
        const std::lock_guard<std::mutex> hold(lock);
        result = std::move(outcome);
        finished = true;
      }
      done.notify_one();
    }
  };

  static ResolverWorker& Instance() {
    // Never destroyed: the thread may still wait when the process ends.
    static ResolverWorker* worker = new ResolverWorker;
    return *worker;
  }

  // Starts the job on the kept thread when it is idle; false when it is busy.
  bool Offer(const std::shared_ptr<Job>& job) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (busy_) return false;
    busy_ = true;
    job_ = job;
    if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
    wake_.notify_one();
    return true;
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return job_ != nullptr; });
      const std::shared_ptr<Job> job = std::move(job_);
      hold.unlock();
      job->Run();
      hold.lock();
      busy_ = false;
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::shared_ptr<Job> job_;
  bool busy_ = false;
  std::thread thread_;
};

// Runs a blocking resolver call. While a pump serves the windows the call runs on a worker
// and the windows are served in short slices until it returns, so a resolver that does not
// answer freezes nothing; the result is the same either way. Without a pump (the
// command-line front end, or a worker thread) it runs here. The worker owns copies of
// everything it reads; a resolver call cannot be cancelled, and it returns within the
// resolver's own time-out, so the caller always waits for it.
Lookup OffTheWindowThread(std::function<Lookup()> call) {
  AntiFreeze* pump = AntiFreeze::Usable();
  if (pump == nullptr) return call();
  auto job = std::make_shared<ResolverWorker::Job>();
  job->call = std::move(call);
  std::thread own;
  if (!ResolverWorker::Instance().Offer(job)) own = std::thread([job] { job->Run(); });
  // An answer from /etc/hosts or a resolver cache takes microseconds: wait for it without
  // going to sleep first.
  const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  while (!job->finished && std::chrono::steady_clock::now() < spin_until) {
    std::this_thread::yield();
  }
  const auto slice = std::chrono::milliseconds(std::min(kResolverSlice, pump->IdleTimeOut));
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(job->lock);
      if (job->done.wait_for(hold, slice, [&job] { return job->finished.load(); })) break;
    }
    AntiFreeze::DoProcess(true);
  }
  if (own.joinable()) own.join();
  const std::lock_guard<std::mutex> hold(job->lock);
  return std::move(job->result);
}

Lookup LookUpName(const std::string& host) {
  addrinfo hints{};
  // Both families, so that a host with only an IPv6 address is reached too.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  errno = 0;
  Lookup lookup;
  lookup.rc = Calls().getaddrinfo(host.c_str(), nullptr, &hints, &found);
  lookup.errno_value = errno;
  if (lookup.rc != 0) return lookup;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
  // IPv4 first where the name has both: every answer for an IPv4 host stays as it was.
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    IPv4Bytes bytes;
    std::memcpy(bytes.data(), &in->sin_addr.s_addr, 4);
    lookup.text = SocketStack::AddrToString(bytes);
    return lookup;
  }
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET6 || a->ai_addr == nullptr) continue;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
    IPv6Bytes bytes;
    std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
    lookup.text = CanonicalAddress(IPv6Text(bytes));
    return lookup;
  }
  lookup.rc = EAI_NONAME;
  lookup.errno_value = 0;
  return lookup;
}

}  // namespace

void SocketStack::SetResolverCalls(ResolverCalls calls) { Calls() = calls; }

std::string SocketStack::ResolveHost(std::string_view host) {
  if (EqualsIgnoringCase(host, "LOCALHOST")) return "127.0.0.1";
  if (IsIP(host)) return std::string(host);
  if (IsIPv6Address(host)) return CanonicalAddress(host);
  return HostByName(host);
}

std::string SocketStack::HostByName(std::string_view name) {
  if (IsIPAddress(name) && IsIP(name)) return std::string(name);
  if (IsIPv6Address(name)) return CanonicalAddress(name);
  const Lookup lookup = OffTheWindowThread([host = std::string(name)] { return LookUpName(host); });
  if (lookup.rc != 0) RaiseResolverError(lookup.rc, lookup.errno_value, ResolveErrorText, name);
  return lookup.text;
}

std::string SocketStack::HostByAddr(std::string_view address) {
  const std::string text(address);
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* in = reinterpret_cast<sockaddr_in*>(&storage);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // The system's own parser, as for any address typed by the user.
  if (inet_aton(text.c_str(), &in->sin_addr) != 0) {
    in->sin_family = AF_INET;
    length = sizeof *in;
  } else if (const auto ipv6 = ParseIPv6(text)) {
    // The name of the PTR record under ip6.arpa.
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_addr, ipv6->data(), ipv6->size());
    length = sizeof *in6;
  } else {
    SetLastError(SocketErrorCode::FromErrno(EINVAL));
    throw ESocketError(SocketErrorCode::FromErrno(EINVAL));
  }
  const Lookup lookup = OffTheWindowThread([storage, length] {
    char name[NI_MAXHOST];
    errno = 0;
    Lookup result;
    result.rc = Calls().getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, name,
                                    sizeof name, nullptr, 0, NI_NAMEREQD);
    result.errno_value = errno;
    if (result.rc == 0) result.text = name;
    return result;
  });
  if (lookup.rc != 0) RaiseResolverError(lookup.rc, lookup.errno_value, ReverseErrorText, text);
  return lookup.text;
}

std::string SocketStack::LocalName() {
  char name[250] = {};
  if (gethostname(name, sizeof name - 1) != 0) CheckForSocketError(-1);
  return name;
}

bool SocketStack::IsIP(std::string_view text) { return ParseLiteral(text).has_value(); }

IPv4Bytes SocketStack::StringToAddr(std::string_view text) {
  const auto address = ParseLiteral(text);
  if (!address) throw EInvalidIPAddress(std::string(text));
  return *address;
}

std::string SocketStack::AddrToString(const IPv4Bytes& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

SocketErrorCode SocketStack::LastError() { return g_last_error.load(); }

void SocketStack::SetLastError(SocketErrorCode code) { g_last_error.store(code); }

int SocketStack::CheckForSocketError(long result, std::initializer_list<int> tolerated_errnos) {
  if (result != -1) return 0;
  const int errno_value = errno;
  SetLastError(SocketErrorCode::FromErrno(errno_value));
  for (int tolerated : tolerated_errnos) {
    if (tolerated == errno_value) return errno_value;
  }
  throw ESocketError(SocketErrorCode::FromErrno(errno_value));
}

SocketStackUse::SocketStackUse() {
  std::lock_guard<std::mutex> lock(g_stack_lock);
  // POSIX sockets need no start-up; the first use creates the shared object.
  if (g_stack_count++ == 0) g_stack.reset(new SocketStack());
  stack_ = g_stack.get();
}

SocketStackUse::~SocketStackUse() {
  std::lock_guard<std::mutex> lock(g_stack_lock);
  if (--g_stack_count == 0) g_stack.reset();
}

int SocketStackUse::Count() {
  std::lock_guard<std::mutex> lock(g_stack_lock);
  return g_stack_count;
}

}  // namespace tattlo

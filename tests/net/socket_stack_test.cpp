// The socket layer: IPv4 literals, resolution both ways, error numbers and texts.
#include "net/socket_stack.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <optional>
#include <string>

#include "net/net_errors.h"
#include "net/socket_handle.h"
#include "support/loopback_server.h"

namespace tattlo {
namespace {

// Each row drives three checks: IsIP must agree with whether an address is expected, an accepted
// text must give that dotted form after StringToAddr and AddrToString, and a rejected text must
// raise EInvalidIPAddress whose message repeats the text.
TEST(IPLiteral, FormsAndTheirAddresses) {
  struct Case {
    const char* text;
    std::optional<std::string> address;  // nothing: no literal
  };
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"1.2.3", "1.2.0.3"},
      {"1.2", "1.0.0.2"},
      {"258", "0.0.1.2"},
      {"4294967295", "255.255.255.255"},
      {"0", "0.0.0.0"},
      {"1.16777215", "1.255.255.255"},
      {"1.2.65535", "1.2.255.255"},
      {"010.1.1.1", "10.1.1.1"},  // decimal throughout, never octal
      {"4294967296", std::nullopt},
      {"1.16777216", std::nullopt},
      {"1.2.65536", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"1.2.3.4.5", std::nullopt},  // the rest still holds a dot
      {"", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.", "1.2.0.3"},  // an empty rest reads as the three-part form
      {"-1", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // IsIP must accept exactly the texts StringToAddr can convert, so a caller can test first and
    // convert without a try block.
    EXPECT_EQ(SocketStack::IsIP(c.text), c.address.has_value());
    if (c.address) {
      // The round trip shows the short forms expanded to four decimal parts.
      EXPECT_EQ(SocketStack::AddrToString(SocketStack::StringToAddr(c.text)), *c.address);
    } else {
      try {
        // Only reached for rows without an address; returning normally here counts as a failure.
        SocketStack::StringToAddr(c.text);
        ADD_FAILURE() << "no error";
      } catch (const EInvalidIPAddress& e) {
        // The message is the text as given, including a blank or an empty string, followed by the
        // fixed sentence.
        EXPECT_EQ(std::string(e.what()), std::string(c.text) + " is not a valid IP address.");
      }
    }
  }
}

TEST(IPLiteral, AddrToStringWritesDecimalWithoutLeadingZeros) {
  // Each byte is written in plain decimal: a zero stays a single "0" and no part is padded.
  EXPECT_EQ(SocketStack::AddrToString({0, 10, 200, 255}), "0.10.200.255");
}

TEST(ResolveHost, LocalhostAndLiteralsNeedNoResolver) {
  SocketStackUse stack;
  // Localhost is matched in any letter case and answered with the loopback address without calling
  // the resolver.
  for (const char* name : {"localhost", "LOCALHOST", "LocalHost"}) {
    EXPECT_EQ(stack->ResolveHost(name), "127.0.0.1") << name;
  }
  // Literals come back unchanged, in the form they were given.
  EXPECT_EQ(stack->ResolveHost("1.2.3"), "1.2.3");
  // ResolveHost does not rewrite a literal into dotted form, unlike StringToAddr followed by
  // AddrToString.
  EXPECT_EQ(stack->ResolveHost("258"), "258");
  EXPECT_EQ(stack->ResolveHost("127.0.3.1"), "127.0.3.1");
}

TEST(ResolveHost, NamesGoThroughTheResolver) {
  SocketStackUse stack;
  // /etc/hosts names localhost; the resolver answers with its IPv4 address.
  EXPECT_EQ(stack->HostByName("localhost"), "127.0.0.1");
  // A literal passed to the resolver comes back as the same four-part address.
  EXPECT_EQ(stack->HostByName("10.1.2.3"), "10.1.2.3");
}

TEST(ResolveHost, UnknownNameIsHostNotFound) {
  SocketStackUse stack;
  try {
    // The reserved .invalid top-level domain never resolves, so the resolver must report that the
    // name is unknown.
    stack->ResolveHost("no-such-host.invalid");
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    // The resolver's own code is kept alongside the text, so callers can tell this case apart from
    // a network failure.
    EXPECT_EQ(e.ResolverCode(), EAI_NONAME);
    EXPECT_STREQ(e.what(),
                 "Cannot find the address of no-such-host.invalid: no such host is known.");
    // LastError records the same failure, so code that reads it after catching sees the same code.
    EXPECT_EQ(SocketStack::LastError().ResolverCode(), EAI_NONAME);
  }
}

TEST(HostByAddr, NamesTheLoopbackAddress) {
  SocketStackUse stack;
  // The reverse lookup also goes through the system resolver and the hosts file.
  EXPECT_EQ(stack->HostByAddr("127.0.0.1"), "localhost");
}

TEST(HostByAddr, FailuresAreSocketErrors) {
  SocketStackUse stack;
  // 192.0.2.0/24 is for documentation: no name is registered.
  for (const char* address : {"192.0.2.1", "not an address", ""}) {
    SCOPED_TRACE(address);
    EXPECT_THROW(stack->HostByAddr(address), ESocketError);
  }
}

TEST(LocalName, IsThisComputersName) {
  SocketStackUse stack;
  // The buffer starts zeroed and only size minus one bytes are offered, so the name stays
  // terminated even if gethostname truncates it.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  // LocalName must equal what the system reports, and the next check rules out both being empty.
  EXPECT_EQ(stack->LocalName(), name);
  EXPECT_FALSE(stack->LocalName().empty());
}

// People read plain words: never a Windows Sockets number, and the host where one is known.
TEST(ErrorTexts, PlainWordsForEachCodeAndTheHostItConcerns) {
  struct Case {
    SocketErrorCode code;
    // Columns: the message alone, the connect message, the resolve message, and the symbolic code
    // a log shows in brackets.
    const char* alone;    // ESocketError(code), no host known
    const char* connect;  // connecting to whois.ripe.net:43
    const char* resolve;  // resolving whois.arin.net
    const char* log;      // the code a log file keeps in brackets
  };
  const auto errno_code = SocketErrorCode::FromErrno;
  // A lambda wraps FromResolver so that every row can build its code from the resolver number
  // alone.
  const auto resolver_code = [](int eai) { return SocketErrorCode::FromResolver(eai); };
  // Refused, timed-out and reset connects put the peer first, as in "host:port refused the
  // connection." Every other code reads "Cannot connect to host:port: " followed by its text with
  // the first letter lowered. Resolve messages always read "Cannot find the address of name: "
  // followed by the lowered text.
  const Case cases[] = {
      {errno_code(ECONNREFUSED), "The connection was refused.",
       "whois.ripe.net:43 refused the connection.",
       "Cannot find the address of whois.arin.net: the connection was refused.", "ECONNREFUSED"},
      {errno_code(ETIMEDOUT), "The other side did not answer in time.",
       "whois.ripe.net:43 did not answer in time.",
       "Cannot find the address of whois.arin.net: the other side did not answer in time.",
       "ETIMEDOUT"},
      {errno_code(ECONNRESET), "The connection was reset by the other side.",
       "whois.ripe.net:43 reset the connection.",
       "Cannot find the address of whois.arin.net: the connection was reset by the other side.",
       "ECONNRESET"},
      {errno_code(ENETUNREACH), "The network is unreachable. Is the computer online?",
       "Cannot connect to whois.ripe.net:43: the network is unreachable. Is the computer online?",
       "Cannot find the address of whois.arin.net: the network is unreachable. Is the computer "
       "online?",
       "ENETUNREACH"},
      {errno_code(EHOSTUNREACH), "No route to the host.",
       "Cannot connect to whois.ripe.net:43: no route to the host.",
       "Cannot find the address of whois.arin.net: no route to the host.", "EHOSTUNREACH"},
      {errno_code(EACCES), "The system does not permit it.",
       "Cannot connect to whois.ripe.net:43: the system does not permit it.",
       "Cannot find the address of whois.arin.net: the system does not permit it.", "EACCES"},
      // A rare code: the system's own words.
      {errno_code(ENOENT), "No such file or directory.",
       "Cannot connect to whois.ripe.net:43: no such file or directory.",
       "Cannot find the address of whois.arin.net: no such file or directory.", "ENOENT"},
      {resolver_code(EAI_NONAME), "No such host is known.",
       "Cannot connect to whois.ripe.net:43: no such host is known.",
       "Cannot find the address of whois.arin.net: no such host is known.", "EAI_NONAME"},
      {resolver_code(EAI_AGAIN), "No name server answered. Is the computer online?",
       "Cannot connect to whois.ripe.net:43: no name server answered. Is the computer online?",
       "Cannot find the address of whois.arin.net: no name server answered. Is the computer "
       "online?",
       "EAI_AGAIN"},
      {resolver_code(EAI_FAIL), "The name server failed to answer. Check the name server settings.",
       "Cannot connect to whois.ripe.net:43: the name server failed to answer. Check the name "
       "server settings.",
       "Cannot find the address of whois.arin.net: the name server failed to answer. Check the "
       "name server settings.",
       "EAI_FAIL"},
      {resolver_code(EAI_NODATA), "The name is known but has no address.",
       "Cannot connect to whois.ripe.net:43: the name is known but has no address.",
       "Cannot find the address of whois.arin.net: the name is known but has no address.",
       "EAI_NODATA"},
      // EAI_SYSTEM is the errno it stands for.
      {SocketErrorCode::FromResolver(EAI_SYSTEM, ECONNREFUSED), "The connection was refused.",
       "whois.ripe.net:43 refused the connection.",
       "Cannot find the address of whois.arin.net: the connection was refused.", "ECONNREFUSED"},
  };
  // Each code is checked in five ways: the message alone, the code kept, the connect text, the
  // resolve text and the logged line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alone);
    const ESocketError e(c.code);
    EXPECT_STREQ(e.what(), c.alone);
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(ConnectErrorText(c.code, "whois.ripe.net", 43), c.connect);
    EXPECT_EQ(ResolveErrorText(c.code, "whois.arin.net"), c.resolve);
    // The error is built with the connect text as its message, so LoggedText can be checked
    // against that message plus the bracketed symbolic code.
    const ESocketError located(c.code, c.connect);
    EXPECT_EQ(LoggedText(located), std::string(c.connect) + " [" + c.log + "]");
  }
  // An IPv6 peer in brackets; an error that is not a socket error is logged as it reads.
  EXPECT_EQ(ConnectErrorText(SocketErrorCode::FromErrno(ECONNREFUSED), "2001:db8::25", 25),
            "[2001:db8::25]:25 refused the connection.");
  // EConnectTimeout is not a socket error, so no code is appended; 10000 comes out as "10
  // seconds", that is 10000 / 1000.
  EXPECT_EQ(LoggedText(EConnectTimeout("mx.example", 25, 10000)),
            "mx.example:25 did not answer within 10 seconds.");
  // The peer text is used exactly as given, port included, inside a sentence about the connection
  // being closed.
  EXPECT_EQ(ExchangeErrorText(SocketErrorCode::FromErrno(EPIPE), "mx.example:25"),
            "The connection to mx.example:25 was closed.");
}

TEST(ErrorTexts, ResolverSystemErrorIsDecidedOnByItsErrno) {
  // EAI_SYSTEM with an errno becomes a plain errno code: Kind is kErrno and ResolverCode is 0, so
  // it is handled like any other system error.
  const SocketErrorCode system = SocketErrorCode::FromResolver(EAI_SYSTEM, ETIMEDOUT);
  EXPECT_EQ(system.Kind(), SocketErrorKind::kErrno);
  EXPECT_EQ(system.Errno(), ETIMEDOUT);
  EXPECT_EQ(system.ResolverCode(), 0);
  const SocketErrorCode unknown = SocketErrorCode::FromResolver(EAI_NONAME);
  // A plain resolver code has Errno 0, so at most one of the two numbers is nonzero for any code.
  EXPECT_EQ(unknown.ResolverCode(), EAI_NONAME);
  EXPECT_EQ(unknown.Errno(), 0);
  // The text alone, as a failed TLS handshake names its cause.
  EXPECT_EQ(ErrorText(SocketErrorCode::FromErrno(ECONNRESET)),
            "The connection was reset by the other side.");
}

TEST(ErrorCheck, PassesToleratesOrRaises) {
  // Results that are not negative pass and return 0, 42 as much as 0.
  EXPECT_EQ(SocketStack::CheckForSocketError(0), 0);
  EXPECT_EQ(SocketStack::CheckForSocketError(42), 0);
  // The check reads errno only when the result is -1, so the test sets errno just before each
  // call.
  errno = ECONNABORTED;
  // An errno in the tolerated list is returned instead of raised, and it still becomes LastError.
  EXPECT_EQ(SocketStack::CheckForSocketError(-1, {ESHUTDOWN, ECONNABORTED}), ECONNABORTED);
  EXPECT_EQ(SocketStack::LastError().Errno(), ECONNABORTED);
  errno = ECONNRESET;
  try {
    // ECONNRESET is not in the list, so this call raises an ESocketError that carries the errno.
    SocketStack::CheckForSocketError(-1, {ESHUTDOWN, ECONNABORTED});
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Errno(), ECONNRESET);
  }
}

TEST(SocketStackUse, CountsEveryNetworkObject) {
  // Count is checked relative to its starting value because other objects may already hold uses.
  const int before = SocketStackUse::Count();
  {
    SocketHandle socket;
    SocketStackUse use;
    // A SocketHandle counts as a use just like a SocketStackUse, so each adds one while it exists.
    EXPECT_EQ(SocketStackUse::Count(), before + 2);
  }
  // Leaving the scope gives both uses back, and the count returns exactly to its earlier value.
  EXPECT_EQ(SocketStackUse::Count(), before);
}

TEST(SocketHandle, BindReadsBackAndRefusesAnAddressInUse) {
  SocketHandle first;
  first.AllocateSocket(SOCK_STREAM, IPPROTO_TCP);
  first.IP = "127.0.3.2";
  // No port is set, so the system chooses one; Bind reads the chosen port back into Port.
  first.Bind();
  EXPECT_EQ(first.IP, "127.0.3.2");
  ASSERT_NE(first.Port, 0);
  // The first socket listens, which keeps the address and port taken while the second one binds.
  ASSERT_EQ(listen(first.Handle(), 1), 0);

  SocketHandle second;
  second.AllocateSocket(SOCK_STREAM, IPPROTO_TCP);
  second.IP = first.IP;
  second.Port = first.Port;
  try {
    second.Bind();
    FAIL() << "no error";
  } catch (const ECouldNotBindSocket& e) {
    // A bind to an address and port that are in use raises ECouldNotBindSocket with its own
    // sentence, not a generic socket error.
    EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
  }
}

TEST(SocketHandle, ClosedSocketRefusesSendReceiveAndWait) {
  SocketHandle socket;
  char byte = 0;
  // A handle that never allocated a socket refuses Send and Recv with EClosedSocket.
  EXPECT_THROW(socket.Send("x", 1), EClosedSocket);
  EXPECT_THROW(socket.Recv(&byte, 1), EClosedSocket);
  // Readable reports the missing socket as EConnClosedGracefully rather than EClosedSocket.
  EXPECT_THROW(socket.Readable(0), EConnClosedGracefully);
  // CloseSocket on a handle without a socket does nothing and does not raise.
  socket.CloseSocket();  // closing twice is harmless
  EXPECT_FALSE(socket.HandleAllocated());
}

TEST(SocketHandle, SendToAndReadableOnDatagrams) {
  SocketHandle receiver, sender;
  receiver.AllocateSocket(SOCK_DGRAM, IPPROTO_UDP);
  receiver.IP = "127.0.3.3";
  receiver.Bind();
  // Readable(0) returns at once, and false while no datagram is waiting.
  EXPECT_FALSE(receiver.Readable(0));
  sender.AllocateSocket(SOCK_DGRAM, IPPROTO_UDP);
  sender.SendTo("127.0.3.3", receiver.Port, "ping");
  // The longer limit gives the datagram time to arrive on loopback.
  EXPECT_TRUE(receiver.Readable(5000));
  char buffer[16];
  // Recv returns the number of bytes taken, which is exactly the four bytes of one datagram.
  ASSERT_EQ(receiver.Recv(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  // Longer than any datagram can be.
  EXPECT_THROW(sender.SendTo("127.0.3.3", receiver.Port, std::string(70000, 'x')),
               EPackageSizeTooBig);
}

}  // namespace
}  // namespace tattlo

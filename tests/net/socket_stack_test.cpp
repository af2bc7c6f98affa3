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
    EXPECT_EQ(SocketStack::IsIP(c.text), c.address.has_value());
    if (c.address) {
      EXPECT_EQ(SocketStack::AddrToString(SocketStack::StringToAddr(c.text)), *c.address);
    } else {
      try {
        SocketStack::StringToAddr(c.text);
        ADD_FAILURE() << "no error";
      } catch (const EInvalidIPAddress& e) {
        EXPECT_EQ(std::string(e.what()), std::string(c.text) + " is not a valid IP address.");
      }
    }
  }
}

TEST(IPLiteral, AddrToStringWritesDecimalWithoutLeadingZeros) {
  EXPECT_EQ(SocketStack::AddrToString({0, 10, 200, 255}), "0.10.200.255");
}

TEST(ResolveHost, LocalhostAndLiteralsNeedNoResolver) {
  SocketStackUse stack;
  for (const char* name : {"localhost", "LOCALHOST", "LocalHost"}) {
    EXPECT_EQ(stack->ResolveHost(name), "127.0.0.1") << name;
  }
  // Literals come back unchanged, in the form they were given.
  EXPECT_EQ(stack->ResolveHost("1.2.3"), "1.2.3");
  EXPECT_EQ(stack->ResolveHost("258"), "258");
  EXPECT_EQ(stack->ResolveHost("127.0.3.1"), "127.0.3.1");
}

TEST(ResolveHost, NamesGoThroughTheResolver) {
  SocketStackUse stack;
  // /etc/hosts names localhost; the resolver answers with its IPv4 address.
  EXPECT_EQ(stack->HostByName("localhost"), "127.0.0.1");
  EXPECT_EQ(stack->HostByName("10.1.2.3"), "10.1.2.3");
}

TEST(ResolveHost, UnknownNameIsHostNotFound) {
  SocketStackUse stack;
  try {
    stack->ResolveHost("no-such-host.invalid");
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ResolverCode(), EAI_NONAME);
    EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(SocketStack::LastError().ResolverCode(), EAI_NONAME);
  }
}

TEST(HostByAddr, NamesTheLoopbackAddress) {
  SocketStackUse stack;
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
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  EXPECT_EQ(stack->LocalName(), name);
  EXPECT_FALSE(stack->LocalName().empty());
}

TEST(ErrorTexts, MessagesOfThePlatformCodes) {
  struct Case {
    SocketErrorCode code;
    const char* message;
  };
  const auto errno_code = SocketErrorCode::FromErrno;
  const auto resolver_code = [](int eai) { return SocketErrorCode::FromResolver(eai); };
  const Case cases[] = {
      {errno_code(ECONNREFUSED), "Socket Error # 10061\r\nConnection refused."},
      {errno_code(ETIMEDOUT), "Socket Error # 10060\r\nConnection timed out."},
      {errno_code(ECONNRESET), "Socket Error # 10054\r\nConnection reset by peer."},
      {errno_code(EHOSTUNREACH), "Socket Error # 10065\r\nNo route to host."},
      {errno_code(ENETUNREACH), "Socket Error # 10051\r\nNetwork is unreachable."},
      {errno_code(EADDRINUSE), "Socket Error # 10048\r\nAddress already in use."},
      {errno_code(EACCES), "Socket Error # 10013\r\nAccess denied."},
      {errno_code(EPERM), "Socket Error # 10013\r\nAccess denied."},
      {errno_code(EPIPE), "Socket Error # 10058\r\nCannot send or receive after socket is closed."},
      {errno_code(ESHUTDOWN),
       "Socket Error # 10058\r\nCannot send or receive after socket is closed."},
      {errno_code(ECONNABORTED), "Socket Error # 10053\r\nSoftware caused connection abort."},
      {errno_code(EBADF), "Socket Error # 10009\r\nBad file number."},
      {errno_code(ENOTSOCK), "Socket Error # 10038\r\nSocket operation on non-socket."},
      {errno_code(EAGAIN), "Socket Error # 10035\r\nOperation would block. "},
      {errno_code(ENOTEMPTY), "Socket Error # 10066\r\nDirectory not empty"},
      // An errno without a counterpart shows its own number and no text: ends with CR LF.
      {errno_code(ENOENT), "Socket Error # 2\r\n"},
      {errno_code(11005), "Socket Error # 11005\r\n"},
      {errno_code(12345), "Socket Error # 12345\r\n"},
      {resolver_code(EAI_NONAME), "Socket Error # 11001\r\nHost not found."},
      {resolver_code(EAI_AGAIN),
       "Socket Error # 11002\r\nName server did not answer. Check the network connection "
       "and try again later."},
      {resolver_code(EAI_FAIL),
       "Socket Error # 11003\r\nName server failed to answer the query. Check the name "
       "server settings."},
      {resolver_code(EAI_NODATA),
       "Socket Error # 11004\r\nName found, but it has no address. Check the host name."},
      {resolver_code(EAI_ADDRFAMILY),
       "Socket Error # 11004\r\nName found, but it has no address. Check the host name."},
      {resolver_code(EAI_MEMORY), "Socket Error # 10055\r\nNo buffer space available."},
      {resolver_code(EAI_FAMILY),
       "Socket Error # 10047\r\nAddress family not supported by protocol family."},
      {resolver_code(EAI_SERVICE), "Socket Error # 10022\r\nInvalid argument."},
      // A resolver failure without a number of its own is one the user cannot remedy.
      {resolver_code(EAI_OVERFLOW),
       "Socket Error # 11003\r\nName server failed to answer the query. Check the name "
       "server settings."},
      // EAI_SYSTEM is the errno it stands for.
      {SocketErrorCode::FromResolver(EAI_SYSTEM, ECONNREFUSED),
       "Socket Error # 10061\r\nConnection refused."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ESocketError e(c.code);
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.Code(), c.code);
  }
}

TEST(ErrorTexts, ResolverSystemErrorIsDecidedOnByItsErrno) {
  const SocketErrorCode system = SocketErrorCode::FromResolver(EAI_SYSTEM, ETIMEDOUT);
  EXPECT_EQ(system.Kind(), SocketErrorKind::kErrno);
  EXPECT_EQ(system.Errno(), ETIMEDOUT);
  EXPECT_EQ(system.ResolverCode(), 0);
  const SocketErrorCode unknown = SocketErrorCode::FromResolver(EAI_NONAME);
  EXPECT_EQ(unknown.ResolverCode(), EAI_NONAME);
  EXPECT_EQ(unknown.Errno(), 0);
  // The text alone, as a failed TLS handshake names its cause.
  EXPECT_EQ(ErrorText(SocketErrorCode::FromErrno(ECONNRESET)), "Connection reset by peer.");
  EXPECT_EQ(ErrorText(SocketErrorCode::FromErrno(ENOENT)), "");
}

TEST(ErrorCheck, PassesToleratesOrRaises) {
  EXPECT_EQ(SocketStack::CheckForSocketError(0), 0);
  EXPECT_EQ(SocketStack::CheckForSocketError(42), 0);
  errno = ECONNABORTED;
  EXPECT_EQ(SocketStack::CheckForSocketError(-1, {ESHUTDOWN, ECONNABORTED}), ECONNABORTED);
  EXPECT_EQ(SocketStack::LastError().Errno(), ECONNABORTED);
  errno = ECONNRESET;
  try {
    SocketStack::CheckForSocketError(-1, {ESHUTDOWN, ECONNABORTED});
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Errno(), ECONNRESET);
  }
}

TEST(SocketStackUse, CountsEveryNetworkObject) {
  const int before = SocketStackUse::Count();
  {
    SocketHandle socket;
    SocketStackUse use;
    EXPECT_EQ(SocketStackUse::Count(), before + 2);
  }
  EXPECT_EQ(SocketStackUse::Count(), before);
}

TEST(SocketHandle, BindReadsBackAndRefusesAnAddressInUse) {
  SocketHandle first;
  first.AllocateSocket(SOCK_STREAM, IPPROTO_TCP);
  first.IP = "127.0.3.2";
  first.Bind();
  EXPECT_EQ(first.IP, "127.0.3.2");
  ASSERT_NE(first.Port, 0);
  ASSERT_EQ(listen(first.Handle(), 1), 0);

  SocketHandle second;
  second.AllocateSocket(SOCK_STREAM, IPPROTO_TCP);
  second.IP = first.IP;
  second.Port = first.Port;
  try {
    second.Bind();
    FAIL() << "no error";
  } catch (const ECouldNotBindSocket& e) {
    EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
  }
}

TEST(SocketHandle, ClosedSocketRefusesSendReceiveAndWait) {
  SocketHandle socket;
  char byte = 0;
  EXPECT_THROW(socket.Send("x", 1), EClosedSocket);
  EXPECT_THROW(socket.Recv(&byte, 1), EClosedSocket);
  EXPECT_THROW(socket.Readable(0), EConnClosedGracefully);
  socket.CloseSocket();  // closing twice is harmless
  EXPECT_FALSE(socket.HandleAllocated());
}

TEST(SocketHandle, SendToAndReadableOnDatagrams) {
  SocketHandle receiver, sender;
  receiver.AllocateSocket(SOCK_DGRAM, IPPROTO_UDP);
  receiver.IP = "127.0.3.3";
  receiver.Bind();
  EXPECT_FALSE(receiver.Readable(0));
  sender.AllocateSocket(SOCK_DGRAM, IPPROTO_UDP);
  sender.SendTo("127.0.3.3", receiver.Port, "ping");
  EXPECT_TRUE(receiver.Readable(5000));
  char buffer[16];
  ASSERT_EQ(receiver.Recv(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  // Longer than any datagram can be.
  EXPECT_THROW(sender.SendTo("127.0.3.3", receiver.Port, std::string(70000, 'x')),
               EPackageSizeTooBig);
}

}  // namespace
}  // namespace tattlo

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
    EXPECT_EQ(e.LastError(), 11001);
    EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(SocketStack::LastError(), 11001);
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

TEST(ErrorTexts, MessagesOfTheErrorNumbers) {
  struct Case {
    int number;
    const char* message;
  };
  const Case cases[] = {
      {10054, "Socket Error # 10054\r\nConnection reset by peer."},
      {10061, "Socket Error # 10061\r\nConnection refused."},
      {10035, "Socket Error # 10035\r\nOperation would block. "},
      {10066, "Socket Error # 10066\r\nDirectory not empty"},
      {11001, "Socket Error # 11001\r\nHost not found."},
      {11002,
       "Socket Error # 11002\r\nName server did not answer. Check the network connection "
       "and try again later."},
      {11003,
       "Socket Error # 11003\r\nName server failed to answer the query. Check the name "
       "server settings."},
      {11004, "Socket Error # 11004\r\nName found, but it has no address. Check the host name."},
      {11005, "Socket Error # 11005\r\n"},  // outside the table: ends with CR LF
      {12345, "Socket Error # 12345\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const ESocketError e(c.number);
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.LastError(), c.number);
  }
}

TEST(ErrorTexts, PlatformCodesMapOntoWindowsSocketsNumbers) {
  struct Case {
    int errno_value;
    int number;
  };
  const Case cases[] = {
      {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},    {ECONNRESET, 10054}, {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},  {EADDRINUSE, 10048},   {EACCES, 10013},     {EPERM, 10013},
      {EPIPE, 10058},        {ECONNABORTED, 10053}, {EBADF, 10009},      {ENOTSOCK, 10038},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WsaErrorFromErrno(c.errno_value), c.number) << c.errno_value;
  }
  EXPECT_EQ(WsaErrorFromResolver(EAI_NONAME, 0), 11001);
  EXPECT_EQ(WsaErrorFromResolver(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(WsaErrorFromResolver(EAI_FAIL, 0), 11003);
  EXPECT_EQ(WsaErrorFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(ErrorCheck, PassesToleratesOrRaises) {
  EXPECT_EQ(SocketStack::CheckForSocketError(0), 0);
  EXPECT_EQ(SocketStack::CheckForSocketError(42), 0);
  errno = ECONNABORTED;
  EXPECT_EQ(SocketStack::CheckForSocketError(-1, {10058, 10053}), 10053);
  EXPECT_EQ(SocketStack::LastError(), 10053);
  errno = ECONNRESET;
  try {
    SocketStack::CheckForSocketError(-1, {10058, 10053});
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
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

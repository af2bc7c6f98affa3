// The TCP connection against real loopback servers: connecting, status lines, line and
// whole-answer reads, numbered replies, writes, the peer's close and reset.
#include "net/tcp_connection.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <string>
#include <vector>

#include "net/anti_freeze.h"
#include "net/net_errors.h"
#include "support/loopback_server.h"

namespace tattlo {
namespace {

using testing::LoopbackListener;
using testing::LoopbackPeer;
using testing::LoopbackServer;

// A client whose status lines are recorded.
struct RecordingClient : TcpClient {
  // Every status text is appended in order, so the tests can compare the exact sequence a
  // connection reports.
  RecordingClient() {
    OnStatus = [this](TcpConnection&, ConnectionStatus, const std::string& text) {
      status.push_back(text);
    };
  }
  // Copies the server's address and port into the client before connecting, so later calls to
  // Connect reuse them.
  void ConnectTo(const LoopbackServer& server) {
    Host = server.Address();
    Port = server.Port();
    Connect();
  }
  std::vector<std::string> status;
};

// A server that sends `bytes` at once and then closes.
LoopbackServer::Script Sends(std::string bytes) {
  // bytes is captured by value, so the script still holds the data after Sends has returned.
  return [bytes](LoopbackPeer& peer) { peer.Send(bytes); };
}

// A port on which nothing listens.
std::uint16_t UnusedPort(const char* address) {
  // Listening on port 0 makes the system pick a free port; closing it right away leaves a port on
  // which a connect is refused.
  std::uint16_t port = 0;
  const int fd = testing::loopback_detail::Listen(address, port, 1);
  close(fd);
  return port;
}

using Status = std::vector<std::string>;

TEST(TcpConnect, StatusLinesForALiteral) {
  LoopbackServer server("127.0.3.10", 0, [](LoopbackPeer& peer) { peer.ReadAll(); });
  RecordingClient client;
  client.ConnectTo(server);
  // A literal host skips resolution, so there is no "Resolving hostname" line.
  EXPECT_EQ(client.status, (Status{"Connecting to 127.0.3.10.", "Connected."}));
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(client.Socket()->PeerIP, "127.0.3.10");
  EXPECT_EQ(client.Socket()->PeerPort, server.Port());
  // The client never sets a local address; after connecting, the IP and Port fields hold what the
  // system assigned.
  EXPECT_EQ(client.Socket()->IP, "127.0.0.1");  // read back: the system chose the local end
  EXPECT_NE(client.Socket()->Port, 0);
  client.Disconnect();
  // Disconnect adds two lines, one as it starts and one once the connection is closed.
  EXPECT_EQ(client.status,
            (Status{"Connecting to 127.0.3.10.", "Connected.", "Disconnecting.", "Disconnected."}));
  EXPECT_FALSE(client.Connected());
}

// A name adds a resolving line with the name exactly as given, capitals included. The connect line
// then shows the address it resolved to.
TEST(TcpConnect, StatusLinesForAName) {
  LoopbackServer server("127.0.0.1", 0, [](LoopbackPeer& peer) { peer.ReadAll(); });
  RecordingClient client;
  client.Host = "LocalHost";
  client.Port = server.Port();
  client.Connect();
  EXPECT_EQ(client.status,
            (Status{"Resolving hostname LocalHost.", "Connecting to 127.0.0.1.", "Connected."}));
}

// A name that fails to resolve raises before any connect attempt, so the resolving line is the
// only status line.
TEST(TcpConnect, UnknownNameFailsBeforeConnecting) {
  RecordingClient client;
  client.Host = "no-such-host.invalid";
  client.Port = 43;
  try {
    client.Connect();
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ResolverCode(), EAI_NONAME);
  }
  EXPECT_EQ(client.status, (Status{"Resolving hostname no-such-host.invalid."}));
  EXPECT_FALSE(client.Connected());
}

// Port comes from UnusedPort, so the connect is refused with an errno error whose text names the
// host and port.
TEST(TcpConnect, RefusedIsASocketErrorAndLeavesTheConnectionClosed) {
  RecordingClient client;
  client.Host = "127.0.3.11";
  client.Port = UnusedPort("127.0.3.11");
  try {
    client.Connect();
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Errno(), ECONNREFUSED);
    EXPECT_EQ(e.what(), "127.0.3.11:" + std::to_string(client.Port) + " refused the connection.");
  }
  EXPECT_EQ(client.status, (Status{"Connecting to 127.0.3.11."}));
  EXPECT_FALSE(client.Connected());
  // The socket object stays, but its handle is freed, so a later Connect starts from a closed
  // socket.
  ASSERT_NE(client.Socket(), nullptr);
  EXPECT_FALSE(client.Socket()->HandleAllocated());
}

// A second Connect raises EAlreadyConnected and leaves the open connection alone, as the write and
// read that follow show.
TEST(TcpConnect, AlreadyConnectedLeavesTheOpenConnectionAlone) {
  LoopbackServer server("127.0.3.12", 0, [](LoopbackPeer& peer) {
    peer.ReadLine();
    // The reply is only sent after the client's line arrives, so the read checks that the
    // connection was kept after the failed Connect.
    peer.Send("still here\r\n");
  });
  RecordingClient client;
  client.ConnectTo(server);
  try {
    client.Connect();
    FAIL() << "no error";
  } catch (const EAlreadyConnected& e) {
    EXPECT_STREQ(e.what(), "Already connected.");
  }
  client.WriteLn("hello");
  EXPECT_EQ(client.ReadLn(), "still here");
}

// The second Disconnect neither raises nor adds status lines, and the client can still connect
// again afterwards with the same Host and Port.
TEST(TcpConnect, DisconnectTwiceReportsOnce) {
  LoopbackServer server("127.0.3.13", 0, [](LoopbackPeer& peer) { peer.ReadAll(); });
  RecordingClient client;
  client.ConnectTo(server);
  client.Disconnect();
  const Status after_first = client.status;
  EXPECT_NO_THROW(client.Disconnect());
  EXPECT_EQ(client.status, after_first);
  // And a fresh connect works after it.
  client.Connect();
  EXPECT_TRUE(client.Connected());
}

// AllData notices the peer's close and reports "Disconnected." without a "Disconnecting." line.
// Neither later Disconnect adds anything, since the connection is already closed.
TEST(TcpConnect, PeerCloseIsReportedOnceWithoutDisconnecting) {
  LoopbackServer server("127.0.3.14", 0, Sends("bye\r\n"));
  RecordingClient client;
  client.ConnectTo(server);
  EXPECT_EQ(client.AllData(), "bye\r\n");
  client.Disconnect();
  client.Disconnect();
  EXPECT_EQ(client.status, (Status{"Connecting to 127.0.3.14.", "Connected.", "Disconnected."}));
}

TEST(TcpConnect, ConnectAfterAFailureStartsAfresh) {
  RecordingClient client;
  client.Host = "127.0.3.15";
  client.Port = UnusedPort("127.0.3.15");
  // The failed connect leaves the client ready for another attempt; only the port is changed
  // before the next Connect.
  EXPECT_THROW(client.Connect(), ESocketError);
  LoopbackServer server("127.0.3.15", 0, Sends("ok\r\n"));
  client.Port = server.Port();
  client.Connect();
  EXPECT_EQ(client.ReadLn(), "ok");
}

// Numbered replies: what the server sends, the code, the code text and the text lines.
TEST(GetResponse, ParsesReplies) {
  struct Case {
    const char* name;
    std::string sent;
    int code;
    std::string text_code;
    Lines text;
  };
  // A code with "-" keeps the reply going, and a code followed by a space or by nothing ends it. A
  // line without a code continues the reply if it is long, but a line too short to hold a code
  // ends it. Blank lines before the reply are skipped, the whole line loses its leading blanks,
  // and the text loses its trailing blanks but keeps the blanks right after the separator.
  const Case cases[] = {
      {"one line", "220 mail.example ready\r\n", 220, "220", {"mail.example ready"}},
      {"multi-line", "250-a\r\n250-b\r\n250 c\r\n", 250, "250", {"a", "b", "c"}},
      {"continuation without code",
       "250-first\r\nmore text\r\n250 last\r\n",
       250,
       "250",
       {"first", "more text", "last"}},
      {"short line ends it", "250-first\r\nok\r\n", 250, "250", {"first", "ok"}},
      {"code alone", "250\r\n", 250, "250", {""}},
      {"blank lines before", "\r\n   \r\n\r\n354 go ahead\r\n", 354, "354", {"go ahead"}},
      {"blanks trimmed", "  250-  a  \r\n   250 b   \r\n", 250, "250", {"  a", "b"}},
      // No three-digit code: no reply, kept whole so that it is shown as the server said it.
      {"end marker in any case", "25a-x\r\n25A y\r\n", 0, "", {"25a-x", "25A y"}},
      {"LF line ends", "221-bye\n221 now\n", 221, "221", {"bye", "now"}},
      {"no number", "hello world\r\n", 0, "", {"hello world"}},
  };
  // Each case gets a fresh server that sends the bytes and closes. GetResponse(-1) accepts any
  // code and returns the one it read, and LastCmdResult keeps the code, its text and the text
  // lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(Sends(c.sent));
    TcpClient client;
    client.Host = server.Address();
    client.Port = server.Port();
    client.Connect();
    EXPECT_EQ(client.GetResponse(-1), c.code);
    EXPECT_EQ(client.LastCmdResult.NumericCode, c.code);
    EXPECT_EQ(client.LastCmdResult.TextCode, c.text_code);
    EXPECT_EQ(client.LastCmdResult.Text, c.text);
  }
}

TEST(GetResponse, RefusedCodeRaisesWithTheReplyText) {
  LoopbackServer server([](LoopbackPeer& peer) {
    peer.ReadLine();
    peer.Send("550-No such user\r\n550 here\r\n");
    peer.ReadLine();
    peer.Send("451 later\r\n");
    peer.ReadLine();
    peer.Send("250 fine\r\n");
  });
  TcpClient client;
  client.Host = server.Address();
  client.Port = server.Port();
  client.Connect();
  try {
    // 550 is not among the allowed codes, so SendCmd raises EProtocolReplyError. It carries the
    // code, and its message is each text line followed by CR LF.
    client.SendCmd("RCPT TO:<x@example.org>", std::vector<int>{250, 251});
    FAIL() << "no error";
  } catch (const EProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 550);
    EXPECT_STREQ(e.what(), "No such user\r\nhere\r\n");
  }
  // The connection stays open and holds the refused reply.
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(client.LastCmdResult.NumericCode, 550);
  // -1 accepts any code.
  EXPECT_EQ(client.SendCmd("NOOP", -1), 451);
  EXPECT_EQ(client.SendCmd("NOOP", 250), 250);
}

// The server reads the command and closes without replying. The wait for a reply raises
// EConnClosedGracefully, reports "Disconnected." and leaves the client unconnected.
TEST(GetResponse, ServerClosingWhileAReplyIsAwaited) {
  LoopbackServer server([](LoopbackPeer& peer) { peer.ReadLine(); });
  RecordingClient client;
  client.ConnectTo(server);
  try {
    client.SendCmd("QUIT", 221);
    FAIL() << "no error";
  } catch (const EConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "The server closed the connection.");
  }
  EXPECT_EQ(client.status.back(), "Disconnected.");
  EXPECT_FALSE(client.Connected());
}

// One reply may have at most 1000 lines and at most 512 KiB, that is 524288 bytes. Going over
// either limit raises EReplyTooLong and closes the connection.
TEST(GetResponse, ARepliesLinesAndBytesAreBounded) {
  const std::string long_text(400, 'x');
  struct Case {
    const char* name;
    std::string sent;
    bool accepted;
  };
  std::string thousand_lines, thousand_and_one, big;
  // The loop runs 999 times; with the final "250 end" the reply has exactly 1000 lines.
  for (int i = 1; i < 1000; ++i) thousand_lines += "250-line\r\n";
  thousand_lines += "250 end\r\n";
  // One more line on top of those gives 1001 lines, one over the limit.
  thousand_and_one = "250-line\r\n" + thousand_lines;
  // Each line is 4 + 1000 + 2 = 1006 bytes, so 600 of them make 603600 bytes. That passes the byte
  // limit while 601 lines stay under the line limit.
  for (int i = 0; i < 600; ++i) big += "250-" + std::string(1000, 'x') + "\r\n";
  big += "250 end\r\n";
  const Case cases[] = {
      {"1000 lines", thousand_lines, true},
      {"1001 lines", thousand_and_one, false},
      {"600 KB in 601 lines", big, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&c](LoopbackPeer& peer) {
      peer.Send(c.sent);
      // The server keeps the connection open, so a rejection can only come from the limits and not
      // from a close.
      peer.HoldOpen();
    });
    RecordingClient client;
    client.ConnectTo(server);
    if (c.accepted) {
      EXPECT_EQ(client.GetResponse(250), 250);
      EXPECT_EQ(client.LastCmdResult.Text.size(), 1000u);
      EXPECT_TRUE(client.Connected());
    } else {
      EXPECT_THROW(client.GetResponse(250), EReplyTooLong);
      EXPECT_FALSE(client.Connected());
      EXPECT_EQ(client.status.back(), "Disconnected.");
    }
    // The server is stopped before the next case because its script keeps the connection open.
    server.Stop();
  }
}

TEST(GetResponse, AnEndlessReplyFailsAndClosesTheConnection) {
  LoopbackServer server([](LoopbackPeer& peer) {
    // The server stops sending once the client has closed or the server is stopping, so the
    // client's limit is the only thing that ends this reply.
    while (!peer.Stopping() && peer.Send("220-still greeting you\r\n")) {
    }
  });
  RecordingClient client;
  client.ConnectTo(server);
  try {
    client.GetResponse(220);
    FAIL() << "no error";
  } catch (const EReplyTooLong& e) {
    EXPECT_STREQ(e.what(),
                 "Reply too long: the server sent more than 1000 lines or 512 KiB in one reply.");
  }
  EXPECT_FALSE(client.Connected());
  server.Stop();
}

// The default limit is 16384 characters, and a CR before the LF counts toward it: 16384 characters
// plus CR make 16385 and raise, while 16384 plus a bare LF pass.
TEST(ReadLn, MaxLineLengthCountsTheCarriageReturn) {
  const std::string line16384(16384, 'x');
  struct Case {
    const char* name;
    std::string sent;
    bool raises;
  };
  const Case cases[] = {
      {"16384 and CR LF", line16384 + "\r\n", true},
      {"16384 and LF", line16384 + "\n", false},
      {"16383 and CR LF", std::string(16383, 'x') + "\r\n", false},
      {"16385 and LF", line16384 + "x\n", true},
      {"no line end at all, long", std::string(40000, 'x'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&c](LoopbackPeer& peer) {
      peer.Send(c.sent);
      peer.HoldOpen();
    });
    TcpClient client;
    client.Host = server.Address();
    client.Port = server.Port();
    client.Connect();
    if (c.raises) {
      EXPECT_THROW(client.ReadLn(), EMaxLineLengthExceeded);
      // The long line stays, the connection stays open.
      EXPECT_TRUE(client.Connected());
      // After the error the unread line is still in the input buffer, which holds more than 16384
      // bytes.
      EXPECT_GT(client.InputBufferSize(), 16384u);
    } else {
      // The returned line is everything before the first CR or LF, so its length is that position
      // in the sent bytes.
      EXPECT_EQ(client.ReadLn().size(), c.sent.find_first_of("\r\n"));
    }
    client.Disconnect();
  }
}

TEST(ReadLn, NoLimitWhenZero) {
  const std::string line(100000, 'y');
  LoopbackServer server(Sends(line + "\r\n"));
  TcpClient client;
  // A limit of 0 turns off the check, so a 100000-character line is read whole.
  client.MaxLineLength = 0;
  client.Host = server.Address();
  client.Port = server.Port();
  client.Connect();
  EXPECT_EQ(client.ReadLn(), line);
}

TEST(ReadLn, DataBeforeTheCloseStaysReadable) {
  LoopbackServer server(Sends("a\r\nb\nc\r\rd\r\npartial"));
  RecordingClient client;
  client.ConnectTo(server);
  // Waiting for the server first means all the data and the close are already there before the
  // first read.
  ASSERT_TRUE(server.WaitFinished(1));
  EXPECT_EQ(client.ReadLn(), "a");
  EXPECT_EQ(client.ReadLn(), "b");
  // Only a CR directly before an LF is removed; the two CRs in the middle stay part of the line.
  EXPECT_EQ(client.ReadLn(), "c\r\rd");  // only the CR right before the LF goes
  // The trailing "partial" has no line end, so it is not returned: the read raises the close
  // instead.
  EXPECT_THROW(client.ReadLn(), EConnClosedGracefully);
  // The partial line was not returned; the close was reported once.
  EXPECT_EQ(client.status, (Status{"Connecting to 127.0.0.1.", "Connected.", "Disconnected."}));
  // Reads after the close keep raising, but the status list shows the close was reported only
  // once.
  EXPECT_THROW(client.ReadLn(), EConnClosedGracefully);
}

TEST(ReadLn, LinesAcrossManyReceivesAndCompactions) {
  // Lines of varying length, well beyond the compaction point and one receive.
  std::string sent;
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    // Line i has i % 97 copies of one letter followed by i. For example, i = 100 gives three 'w'
    // and then "100", ending in CR LF because 100 % 3 is 1.
    lines.push_back(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)) +
                    std::to_string(i));
    sent += lines.back() + (i % 3 == 0 ? "\n" : "\r\n");
  }
  LoopbackServer server(Sends(sent));
  TcpClient client;
  client.Host = server.Address();
  client.Port = server.Port();
  client.Connect();
  for (const std::string& expected : lines) {
    ASSERT_EQ(client.ReadLn(), expected);
  }
  // Once every line has been read, nothing is left in the input buffer.
  EXPECT_EQ(client.InputBufferSize(), 0u);
}

TEST(ReadLnWait, SkipsBlankLinesAndTrims) {
  LoopbackServer server(Sends("\r\n \t\r\n\n  word \x01\r\n"));
  TcpClient client;
  client.Host = server.Address();
  client.Port = server.Port();
  client.Connect();
  // Lines that are blank after trimming are skipped, and the tab, the spaces and the control byte
  // around the word are trimmed.
  EXPECT_EQ(client.ReadLnWait(), "word");
}

TEST(AllData, ReadsTheWholeAnswerUntilTheClose) {
  std::string answer;
  for (int i = 0; i < 5000; ++i) answer += "line " + std::to_string(i) + "\n";
  answer += "no line end";
  LoopbackServer server(Sends(answer));
  RecordingClient client;
  client.ConnectTo(server);
  // AllData returns everything up to the peer's close, including the last part that has no line
  // end.
  EXPECT_EQ(client.AllData(), answer);
  // The peer's close ends AllData normally and is reported as "Disconnected."; it is not raised.
  EXPECT_EQ(client.status, (Status{"Connecting to 127.0.0.1.", "Connected.", "Disconnected."}));
  EXPECT_FALSE(client.Connected());
}

// The peer sends part of an answer and then resets the connection. AllData raises ESocketError
// with ECONNRESET and a host:port text instead of returning the part.
TEST(AllData, ResetRaisesConnectionResetByPeer) {
  LoopbackServer server([](LoopbackPeer& peer) {
    peer.ReadLine();
    peer.Send("part of an answer\n");
    peer.Reset();
  });
  RecordingClient client;
  client.ConnectTo(server);
  client.WriteLn("question");
  try {
    client.AllData();
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Errno(), ECONNRESET);
    EXPECT_EQ(e.what(), client.Host + ":" + std::to_string(client.Port) + " reset the connection.");
  }
  client.Disconnect();
}

TEST(CurrentReadBuffer, TakesWhatArrivedAndDoesNotRaiseOnTheClose) {
  LoopbackServer server(Sends("first part"));
  TcpClient client;
  client.Host = server.Address();
  client.Port = server.Port();
  client.Connect();
  std::string got;
  while (got.size() < 10) got += client.CurrentReadBuffer();
  EXPECT_EQ(got, "first part");
  // After the peer's close CurrentReadBuffer returns an empty string instead of raising, and the
  // connection counts as closed.
  EXPECT_EQ(client.CurrentReadBuffer(), "");
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.CurrentReadBuffer(), "");
}

TEST(Write, LinesAndBytesReachThePeerUnchanged) {
  std::string received;
  LoopbackServer server([&received](LoopbackPeer& peer) { received = peer.ReadAll(); });
  TcpClient client;
  client.Host = server.Address();
  client.Port = server.Port();
  client.Connect();
  // Writing an empty string sends nothing, and the embedded NUL byte in the nine-byte string is
  // sent like any other byte.
  client.Write("");
  client.Write(std::string("raw\0bytes", 9));
  client.WriteLn("a line");
  // Each string becomes its own line with CR LF, including the empty one.
  client.WriteStrings({"one", "", "three"});
  const std::string big(3 * 1024 * 1024, 'z');
  // A 3 MiB buffer is larger than the system takes in one send, so WriteBuffer has to send it in
  // several parts.
  client.WriteBuffer(big);
  client.Disconnect();
  // The server reads until the client disconnects, so the test waits for it to finish before
  // comparing.
  ASSERT_TRUE(server.WaitFinished(1));
  EXPECT_EQ(received, std::string("raw\0bytes", 9) + "a line\r\none\r\n\r\nthree\r\n" + big);
}

TEST(Write, FailsWithoutAConnectionOrAfterThePeerClosed) {
  TcpClient never;
  try {
    // A client that never connected raises ENotConnected for writes and for reads.
    never.Write("x");
    FAIL() << "no error";
  } catch (const ENotConnected& e) {
    EXPECT_STREQ(e.what(), "Not connected.");
  }
  EXPECT_THROW(never.ReadLn(), ENotConnected);

  LoopbackServer server(Sends(""));
  RecordingClient client;
  client.ConnectTo(server);
  EXPECT_EQ(client.AllData(), "");  // notices the close
  // Once AllData has seen the peer's close, a later write raises EConnClosedGracefully rather than
  // ENotConnected.
  EXPECT_THROW(client.WriteLn("too late"), EConnClosedGracefully);
}

TEST(Write, ResetPeerFailsTheWriteAndClosesTheSocket) {
  LoopbackServer server([](LoopbackPeer& peer) { peer.Reset(); });
  TcpClient client;
  client.Host = server.Address();
  client.Port = server.Port();
  client.Connect();
  ASSERT_TRUE(server.WaitFinished(1));
  // The first writes may still be taken by the system; a reset peer fails them soon.
  const std::string chunk(65536, 'w');
  try {
    // 100 chunks of 64 KiB, about 6.5 MB in all, give the reset time to turn a write into an
    // error.
    for (int i = 0; i < 100; ++i) client.WriteBuffer(chunk);
    FAIL() << "no error";
  } catch (const ENetError& e) {
    SCOPED_TRACE(e.what());
    // The base class is caught so that any other network error fails this assertion instead of
    // leaving the test.
    const auto* socket_error = dynamic_cast<const ESocketError*>(&e);
    ASSERT_NE(socket_error, nullptr);
    const int code = socket_error->Errno();
    // The errno depends on when the system noticed the reset, so a reset, a broken pipe or a
    // shutdown are all accepted.
    EXPECT_TRUE(code == ECONNRESET || code == EPIPE || code == ESHUTDOWN) << code;
  }
  // A failed write closes the connection.
  EXPECT_FALSE(client.Connected());
}

}  // namespace
}  // namespace tattlo

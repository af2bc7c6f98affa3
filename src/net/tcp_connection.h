// The blocking, line-oriented TCP client connection: connect with a watchdog, an input
// buffer, line and whole-answer reads, writes, the peer's close, numbered server replies.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket_handle.h"
#include "net/socket_stack.h"
#include "text/text.h"

namespace tattlo {

// The kinds of status line a connection reports.
enum class ConnectionStatus {
  kResolving,      // "Resolving hostname %s."
  kConnecting,     // "Connecting to %s."
  kConnected,      // "Connected."
  kDisconnecting,  // "Disconnecting."
  kDisconnected,   // "Disconnected."
  kText,           // a protocol client's own progress line
};

class TcpConnection;
class TlsSession;

// Receives the status lines: sender, kind, text.
using StatusCallback =
    std::function<void(TcpConnection& sender, ConnectionStatus kind, const std::string& text)>;

// A numbered server reply: three-digit code and its text lines.
struct ServerReply {
  int NumericCode = 0;   // 0 when there is no code or it is not a number
  std::string TextCode;  // the code as it stood in the reply
  Lines Text;            // one entry per reply line, without the codes

  void Clear();
  // Parses the lines of one reply (the first line starts with the code).
  void Parse(const Lines& lines);
};

// The longest line ReadLn accepts by default.
inline constexpr int kDefaultMaxLineLength = 16384;
// Consumed bytes after which the buffer moves its unread rest to the front.
inline constexpr std::size_t kBufferCompactAt = 32768;
// The most bytes one receive takes.
inline constexpr std::size_t kReceiveSize = 32768;
// The most lines and bytes one numbered reply may have (RFC 5321 replies are at most 512
// bytes a line; real multi-line greetings and EHLO replies have a few dozen lines).
inline constexpr std::size_t kMaxReplyLines = 1000;
inline constexpr std::size_t kMaxReplyBytes = 512 * 1024;
// Gathered writes leave in blocks of this size: the most one TLS record carries.
inline constexpr std::size_t kWriteBlock = 16384;

class TcpConnection {
 public:
  TcpConnection() = default;
  virtual ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Longest line ReadLn accepts; 0 means no limit.
  int MaxLineLength = kDefaultMaxLineLength;
  // Milliseconds a read may wait for data before it raises EReadTimeout; 0 means no limit.
  int ReadTimeOut = 0;
  // Milliseconds one numbered reply may take as a whole, from the start of GetResponse to
  // its last line, before EAnswerTimeout; 0 means no limit. ReadTimeOut alone would let a
  // server that sends a byte now and then hold the caller for ever.
  int ReplyTimeOut = 0;
  // Status lines; unset means no reporting.
  StatusCallback OnStatus;
  // The most recent reply read by GetResponse.
  ServerReply LastCmdResult;

  // Notices a close by the peer (without raising), then tells whether a socket is open.
  bool Connected();
  // Closes the connection: "Disconnecting." and "Disconnected." when it was connected;
  // nothing when it was not. Never raises.
  virtual void Disconnect();

  // Sends the bytes as they are; nothing for an empty text.
  void Write(std::string_view text);
  // The text and CR LF, as one send.
  void WriteLn(std::string_view text);
  // One WriteLn per line.
  void WriteStrings(const Lines& lines);
  // Sends every byte, pumping after each send. Raises EConnClosedGracefully when the peer
  // has closed, ENotConnected without a socket, ESocketError when a send fails.
  void WriteBuffer(const void* data, std::size_t size);
  void WriteBuffer(std::string_view bytes) { WriteBuffer(bytes.data(), bytes.size()); }
  // Gathers the writes from now on and sends them in blocks of kWriteBlock bytes (one send,
  // and one TLS record, each) until the connection next reads or FlushWrites is called:
  // pipelined commands, or a message's many lines, then cross the network in a few packets
  // and records, not one per line. The bytes on the wire are the same. Disconnect drops
  // what is still gathered.
  void GatherWrites() { gathering_ = true; }
  // Sends what was gathered and ends gathering.
  void FlushWrites();

  // The next line without its LF (and a CR right before it). Raises
  // EMaxLineLengthExceeded for a line longer than MaxLineLength, EConnClosedGracefully when
  // the peer closes before a whole line is there.
  std::string ReadLn();
  // The first line that is not empty after trimming, trimmed.
  std::string ReadLnWait();
  // Everything the peer sends until it closes.
  std::string AllData();
  // When connected, one receive that does not raise on a close; then everything buffered.
  std::string CurrentReadBuffer();

  // WriteLn of the command, then GetResponse. The single-code form takes -1 for "any code".
  int SendCmd(std::string_view command, const std::vector<int>& allowed);
  int SendCmd(std::string_view command, int allowed = -1);
  // Reads one numbered reply into LastCmdResult and returns its code, within ReplyTimeOut.
  // Raises EProtocolReplyError when the list is not empty and does not hold the code, and
  // EReplyTooLong (after closing the connection) for a reply past kMaxReplyLines lines or
  // kMaxReplyBytes bytes.
  int GetResponse(const std::vector<int>& allowed);
  int GetResponse(int allowed = -1);

  // Starts TLS on the open connection (after a protocol's own "start TLS" command, or at
  // once for implicit TLS): the handshake, waiting as reads do; the server's certificate
  // checked against the authorities of ca_file (PEM) or the system's, and its name against
  // host. Bytes the server sent before the handshake are dropped. Raises ETlsError with a
  // clear text when the handshake or a check fails; nothing ever falls back to plain text.
  void StartTls(const std::string& host, const std::string& ca_file);
  bool TlsActive() const { return tls_ != nullptr; }
  // "TLS 1.3, TLS_AES_256_GCM_SHA384" while TLS is active, else empty.
  std::string TlsDescription() const;

  // Reports a status line to OnStatus.
  void DoStatus(ConnectionStatus kind, const std::string& text);

  // Bytes received and not yet consumed.
  std::size_t InputBufferSize() const { return buffer_.size() - read_offset_; }
  // The socket while the connection has one (else null).
  SocketHandle* Socket() const { return socket_.get(); }

 protected:
  // The close check: notices the peer's close (closing the socket and reporting
  // "Disconnected."), and raises EConnClosedGracefully when asked to and nothing buffered
  // (or ignore_buffered) can serve the caller.
  void CheckForDisconnect(bool raise, bool ignore_buffered);
  // One receive into the input buffer, waiting as long as it takes; returns the count.
  long ReadFromStack(bool raise_if_closed);
  // Takes n bytes off the front of the input buffer.
  std::string Consume(std::size_t n);
  void ClearInputBuffer();
  bool SocketOpen() const { return socket_ && socket_->HandleAllocated(); }
  // The peer as errors name it: "host:port".
  virtual std::string PeerText() const;
  // A send or receive failed: raises ESocketError naming the peer.
  [[noreturn]] void RaiseExchangeError(SocketErrorCode code) const;

  // The socket, shared so that a wait that pumps keeps it alive while a nested command
  // disconnects.
  std::shared_ptr<SocketHandle> socket_;
  // The TLS session while one runs on the socket; shared for the same reason.
  std::shared_ptr<TlsSession> tls_;
  bool closed_gracefully_ = false;

 private:
  // Waits until the socket is readable (or writable), under ReadTimeOut.
  void WaitForData(SocketHandle& socket, bool for_writing = false);
  // One send, through TLS while it is active: as the socket's, but a TLS write that must
  // wait for the socket waits as reads do.
  long Transmit(SocketHandle& socket, const std::shared_ptr<TlsSession>& tls, const char* data,
                std::size_t size);

  friend class AnswerDeadline;

  // Sends the bytes now, pumping after each send.
  void SendBytes(const char* bytes, std::size_t size);

  SocketStackUse stack_;
  // Writes gathered and not yet sent; see GatherWrites.
  std::string gathered_;
  bool gathering_ = false;
  std::string buffer_;
  std::size_t read_offset_ = 0;
  // The end of the answer being read, while an AnswerDeadline lives.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  int deadline_ms_ = 0;
};

// While it lives, the reads of the connection must have the whole answer within limit_ms
// of its creation, however the bytes trickle in: a wait past that raises EAnswerTimeout.
// 0 sets no limit. A deadline already running that ends sooner stays in force.
class AnswerDeadline {
 public:
  AnswerDeadline(TcpConnection& connection, int limit_ms);
  ~AnswerDeadline();
  AnswerDeadline(const AnswerDeadline&) = delete;
  AnswerDeadline& operator=(const AnswerDeadline&) = delete;

 private:
  TcpConnection& connection_;
  std::optional<std::chrono::steady_clock::time_point> saved_deadline_;
  int saved_ms_;
};

// The connect watchdog's limit used by the system.
inline constexpr int kConnectTimeOut = 120000;
// The watchdog's slice when no shorter pump slice applies.
inline constexpr int kConnectSlice = 125;

class TcpClient : public TcpConnection {
 public:
  std::string Host;
  int Port = 0;
  // Milliseconds the watchdog lets a connect take while a pump is usable.
  int ConnectTimeOut = kConnectTimeOut;

  // Opens the connection to Host:Port. Raises EAlreadyConnected when a socket is open;
  // on any other failure the socket is closed before the error leaves.
  virtual void Connect();

 protected:
  std::string PeerText() const override { return PeerName(Host, Port); }

 private:
  void ConnectWithWatchdog(int limit_ms);
};

}  // namespace tattlo

// The TCP connection: input buffer, close check, reads, writes and disconnect.
#include "net/tcp_connection.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/anti_freeze.h"
#include "net/net_errors.h"
#include "net/tls_session.h"

namespace tattlo {

TcpConnection::~TcpConnection() {
  if (socket_) socket_->CloseSocket();
}

void TcpConnection::DoStatus(ConnectionStatus kind, const std::string& text) {
  if (OnStatus) OnStatus(*this, kind, text);
}

bool TcpConnection::Connected() {
  CheckForDisconnect(false, false);
  return SocketOpen();
}

void TcpConnection::Disconnect() {
  gathered_.clear();
  gathering_ = false;
  const bool was_connected = Connected();
  if (was_connected) {
    DoStatus(ConnectionStatus::kDisconnecting, "Disconnecting.");
    if (tls_) tls_->Shutdown();
    socket_->CloseSocket();
  }
  // The next connect starts with a fresh socket.
  socket_.reset();
  tls_.reset();
  if (was_connected) DoStatus(ConnectionStatus::kDisconnected, "Disconnected.");
}

void TcpConnection::CheckForDisconnect(bool raise, bool ignore_buffered) {
  if (!socket_) return;
  bool closed;
  if (closed_gracefully_) {
    if (socket_->HandleAllocated()) {
      socket_->CloseSocket();
      DoStatus(ConnectionStatus::kDisconnected, "Disconnected.");
    }
    closed = true;
  } else {
    closed = !socket_->HandleAllocated();
  }
  if (closed && raise && (InputBufferSize() == 0 || ignore_buffered)) {
    throw EConnClosedGracefully();
  }
}

AnswerDeadline::AnswerDeadline(TcpConnection& connection, int limit_ms)
    : connection_(connection),
      saved_deadline_(connection.deadline_),
      saved_ms_(connection.deadline_ms_) {
  if (limit_ms <= 0) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  if (!connection_.deadline_ || end < *connection_.deadline_) {
    connection_.deadline_ = end;
    connection_.deadline_ms_ = limit_ms;
  }
}

AnswerDeadline::~AnswerDeadline() {
  connection_.deadline_ = saved_deadline_;
  connection_.deadline_ms_ = saved_ms_;
}

void TcpConnection::WaitForData(SocketHandle& socket, bool for_writing) {
  auto ready = [&socket, for_writing](int timeout) {
    return for_writing ? socket.Writable(timeout) : socket.Readable(timeout);
  };
  if (ReadTimeOut <= 0 && !deadline_) {
    ready(kWaitForever);
    return;
  }
  // A limited wait in pump-sized slices, so that the windows stay alive throughout. The
  // answer's deadline is checked even when data is there at once: a trickle never waits.
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::time_point::max();
  if (ReadTimeOut > 0) deadline = Clock::now() + std::chrono::milliseconds(ReadTimeOut);
  const bool answer_limit = deadline_ && *deadline_ <= deadline;
  if (answer_limit) deadline = *deadline_;
  for (;;) {
    // Rounded up: a wait never ends before its limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      if (answer_limit) throw EAnswerTimeout(deadline_ms_);
      throw EReadTimeout(ReadTimeOut);
    }
    int slice = static_cast<int>(left);
    if (AntiFreeze* pump = AntiFreeze::Usable(); pump != nullptr && pump->IdleTimeOut < slice) {
      slice = pump->IdleTimeOut;
    }
    if (ready(slice)) return;
  }
}

long TcpConnection::Transmit(SocketHandle& socket, const std::shared_ptr<TlsSession>& tls,
                             const char* data, std::size_t size) {
  if (!tls) return socket.Send(data, size);
  for (;;) {
    if (!socket.HandleAllocated()) throw EClosedSocket();
    TlsWait wait;
    const long sent = tls->Write(data, size, &wait);
    if (wait == TlsWait::kNone) return sent;
    WaitForData(socket, wait == TlsWait::kWritable);
  }
}

void TcpConnection::StartTls(const std::string& host, const std::string& ca_file) {
  CheckForDisconnect(true, true);
  if (!SocketOpen()) throw ENotConnected();
  if (tls_) throw ETlsError("TLS is already active.");
  // Whatever came before the handshake was not protected: a server (or someone on the
  // path) must not be able to slip replies in ahead of it.
  ClearInputBuffer();
  const std::shared_ptr<SocketHandle> socket = socket_;
  const int flags = fcntl(socket->Handle(), F_GETFL);
  if (flags < 0 || fcntl(socket->Handle(), F_SETFL, flags | O_NONBLOCK) != 0) {
    SocketStack::CheckForSocketError(-1);
  }
  try {
    // The first TLS of the process loads the module and serves the windows meanwhile: a
    // command run then may have closed the connection.
    TlsSession::LoadModule();
    if (socket_ != socket || !socket->HandleAllocated()) throw ENotConnected();
    auto tls = std::make_shared<TlsSession>(socket->Handle(), host, ca_file);
    for (;;) {
      const TlsWait wait = tls->Handshake();
      if (wait == TlsWait::kNone) break;
      WaitForData(*socket, wait == TlsWait::kWritable);
      if (socket_ != socket || !socket->HandleAllocated()) throw ENotConnected();
    }
    tls_ = std::move(tls);
  } catch (...) {
    // The stream is neither plain nor TLS any more: nothing more may be said on it.
    if (socket->HandleAllocated()) {
      socket->CloseSocket();
      DoStatus(ConnectionStatus::kDisconnected, "Disconnected.");
    }
    throw;
  }
}

std::string TcpConnection::TlsDescription() const { return tls_ ? tls_->Description() : ""; }

long TcpConnection::ReadFromStack(bool raise_if_closed) {
  // What was gathered is what the peer answers: it leaves before the wait for the answer.
  if (gathering_) FlushWrites();
  CheckForDisconnect(raise_if_closed, false);
  if (!SocketOpen()) {
    if (raise_if_closed) throw ENotConnected();
    return 0;
  }
  long count;
  TlsWait tls_wait = TlsWait::kReadable;
  for (;;) {
    // Held here so that a nested command's Disconnect during the wait cannot free them.
    const std::shared_ptr<SocketHandle> socket = socket_;
    const std::shared_ptr<TlsSession> tls = tls_;
    // Bytes TLS has already decrypted are not waiting on the socket.
    if (!tls || tls->Pending() == 0) WaitForData(*socket, tls_wait == TlsWait::kWritable);
    if (socket_ != socket || !socket->HandleAllocated()) {
      count = 0;
      if (raise_if_closed) throw ENotConnected();
    } else {
      // Receive straight into the tail of the buffer; nothing pumps until it is trimmed.
      const std::size_t old_size = buffer_.size();
      buffer_.resize(old_size + kReceiveSize);
      TlsWait wait = TlsWait::kNone;
      try {
        count = tls ? tls->Read(buffer_.data() + old_size, kReceiveSize, &wait)
                    : socket->Recv(buffer_.data() + old_size, kReceiveSize);
      } catch (...) {
        buffer_.resize(old_size);
        throw;
      }
      const int recv_errno = errno;
      buffer_.resize(old_size + (count > 0 ? static_cast<std::size_t>(count) : 0));
      errno = recv_errno;
      // A TLS record not yet whole (or a record without data): wait for more.
      if (wait != TlsWait::kNone) {
        tls_wait = wait;
        continue;
      }
    }
    closed_gracefully_ = count == 0;
    if (count < 0) {
      // The connection was shut down or aborted: what was received can still be read.
      int tolerated = 0;
      try {
        tolerated = SocketStack::CheckForSocketError(count, {ESHUTDOWN, EPIPE, ECONNABORTED});
      } catch (const ESocketError& e) {
        RaiseExchangeError(e.Code());
      }
      if (tolerated != 0) {
        socket->CloseSocket();
        if (InputBufferSize() == 0) RaiseExchangeError(SocketErrorCode::FromErrno(tolerated));
        count = 0;
      }
    }
    CheckForDisconnect(raise_if_closed, false);
    if (count != 0 || !SocketOpen()) return count;
    tls_wait = TlsWait::kReadable;
  }
}

std::string TcpConnection::Consume(std::size_t n) {
  std::string out;
  if (read_offset_ == 0 && n == buffer_.size()) {
    out.swap(buffer_);
    return out;
  }
  out.assign(buffer_, read_offset_, n);
  read_offset_ += n;
  if (read_offset_ == buffer_.size()) {
    ClearInputBuffer();
  } else if (read_offset_ >= kBufferCompactAt) {
    buffer_.erase(0, read_offset_);
    read_offset_ = 0;
  }
  return out;
}

void TcpConnection::ClearInputBuffer() {
  buffer_.clear();
  read_offset_ = 0;
}

std::string TcpConnection::ReadLn() {
  const std::size_t limit = MaxLineLength > 0 ? static_cast<std::size_t>(MaxLineLength) : 0;
  std::size_t scanned = 0;
  std::size_t position = 0;  // 1-based offset of the LF in the unread bytes; 0: none yet
  for (;;) {
    const std::size_t size = InputBufferSize();
    if (size > scanned) {
      const char* unread = buffer_.data() + read_offset_;
      const void* lf = std::memchr(unread + scanned, '\n', size - scanned);
      if (lf != nullptr) position = static_cast<const char*>(lf) - unread + 1;
      scanned = size;
    }
    if (limit != 0 && position > 0 && position - 1 > limit) throw EMaxLineLengthExceeded();
    if (position > 0) break;
    if (limit != 0 && scanned > limit) throw EMaxLineLengthExceeded();
    CheckForDisconnect(true, true);
    ReadFromStack(true);
  }
  std::string line = Consume(position);
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string TcpConnection::ReadLnWait() {
  for (;;) {
    std::string line = Trimmed(ReadLn());
    if (!line.empty()) return line;
  }
}

std::string TcpConnection::CurrentReadBuffer() {
  if (Connected()) ReadFromStack(false);
  return Consume(InputBufferSize());
}

std::string TcpConnection::AllData() {
  std::string result;
  while (Connected()) result += CurrentReadBuffer();
  return result;
}

void TcpConnection::Write(std::string_view text) { WriteBuffer(text.data(), text.size()); }

void TcpConnection::WriteLn(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  WriteBuffer(line.data(), line.size());
}

void TcpConnection::WriteStrings(const Lines& lines) {
  for (const std::string& line : lines) WriteLn(line);
}

void TcpConnection::WriteBuffer(const void* data, std::size_t size) {
  if (size == 0) return;
  if (!gathering_) {
    SendBytes(static_cast<const char*>(data), size);
    return;
  }
  gathered_.append(static_cast<const char*>(data), size);
  if (gathered_.size() < kWriteBlock) return;
  // Whole blocks leave; the rest waits for more.
  const std::size_t whole = gathered_.size() - gathered_.size() % kWriteBlock;
  std::string rest = gathered_.substr(whole);
  gathered_.resize(whole);
  std::string blocks = std::move(gathered_);
  gathered_ = std::move(rest);
  try {
    SendBytes(blocks.data(), blocks.size());
  } catch (...) {
    gathered_.clear();
    gathering_ = false;
    throw;
  }
}

void TcpConnection::FlushWrites() {
  gathering_ = false;
  const std::string blocks = std::move(gathered_);
  gathered_.clear();
  SendBytes(blocks.data(), blocks.size());
}

std::string TcpConnection::PeerText() const {
  const std::shared_ptr<SocketHandle> socket = socket_;
  return socket ? PeerName(socket->PeerIP, socket->PeerPort) : "the server";
}

void TcpConnection::RaiseExchangeError(SocketErrorCode code) const {
  throw ESocketError(code, ExchangeErrorText(code, PeerText()));
}

void TcpConnection::SendBytes(const char* bytes, std::size_t size) {
  if (size == 0) return;
  CheckForDisconnect(true, true);
  if (!SocketOpen()) throw ENotConnected();
  std::size_t offset = 0;
  do {
    const std::shared_ptr<SocketHandle> socket = socket_;
    if (!socket) throw ENotConnected();
    const long sent = Transmit(*socket, tls_, bytes + offset, size - offset);
    const int send_errno = errno;
    closed_gracefully_ = sent == 0;
    CheckForDisconnect(true, false);
    if (sent < 0) {
      errno = send_errno;
      // A connection that was shut down, aborted or reset is closed before the error goes up.
      int tolerated = 0;
      try {
        tolerated =
            SocketStack::CheckForSocketError(sent, {ESHUTDOWN, EPIPE, ECONNABORTED, ECONNRESET});
      } catch (const ESocketError& e) {
        RaiseExchangeError(e.Code());
      }
      if (tolerated != 0) {
        socket->CloseSocket();
        RaiseExchangeError(SocketErrorCode::FromErrno(tolerated));
      }
    }
    AntiFreeze::DoProcess(false);
    offset += static_cast<std::size_t>(sent);
  } while (offset < size);
}

int TcpConnection::SendCmd(std::string_view command, const std::vector<int>& allowed) {
  WriteLn(command);
  return GetResponse(allowed);
}

int TcpConnection::SendCmd(std::string_view command, int allowed) {
  WriteLn(command);
  return GetResponse(allowed);
}

int TcpConnection::GetResponse(int allowed) {
  return GetResponse(allowed == -1 ? std::vector<int>{} : std::vector<int>{allowed});
}

int TcpConnection::GetResponse(const std::vector<int>& allowed) {
  const AnswerDeadline deadline(*this, ReplyTimeOut);
  Lines lines{ReadLnWait()};
  const std::string& first = lines.front();
  if (first.size() > 3 && first[3] == '-') {
    const std::string end_marker = first.substr(0, 3) + " ";
    std::size_t bytes = first.size();
    for (;;) {
      std::string line = ReadLnWait();
      const bool last = line.size() < 4 || EqualsIgnoringCase(line.substr(0, 4), end_marker);
      bytes += line.size();
      lines.push_back(std::move(line));
      if (last) break;
      // A server that never ends its reply would otherwise take all memory; what is left of
      // its stream cannot be trusted, so the connection ends here.
      if (lines.size() >= kMaxReplyLines || bytes > kMaxReplyBytes) {
        TcpConnection::Disconnect();
        throw EReplyTooLong(kMaxReplyLines, kMaxReplyBytes);
      }
    }
  }
  LastCmdResult.Parse(lines);
  const int code = LastCmdResult.NumericCode;
  if (allowed.empty()) return code;
  for (int a : allowed) {
    if (a == code) return code;
  }
  throw EProtocolReplyError(code, ListText(LastCmdResult.Text));
}

}  // namespace tattlo

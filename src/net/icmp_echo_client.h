// The ICMP echo client: one request with a chosen time-to-live (hop limit for an IPv6
// host), and the answer that belongs to it (echo reply, time exceeded, unreachable, or
// none). It sends on a raw socket where the process may open one, else on an ICMP datagram
// socket, which Linux grants to users whose group is in net.ipv4.ping_group_range; both
// give the same replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/icmp_echo.h"
#include "net/icmp_packet.h"
#include "net/socket_handle.h"

namespace tattlo {

inline constexpr std::uint16_t kFirstEchoSequence = 3489;

class IcmpEchoClient : public EchoClient {
 public:
  IcmpEchoClient() = default;

  void SetHost(const std::string& host) override { host_ = host; }
  const std::string& Host() const { return host_; }
  // Stores the TTL and sets it on the socket at once, creating the socket when there is
  // none (so a missing right to both kinds of ICMP socket shows here: EInvalidSocket). The
  // socket is an ICMPv6 one when the host is an IPv6 literal, and the TTL its hop limit.
  void SetTtl(int ttl) override;
  int Ttl() const { return ttl_; }
  void SetReceiveTimeoutMs(int timeout_ms) override { receive_timeout_ms_ = timeout_ms; }
  int ReceiveTimeoutMs() const { return receive_timeout_ms_; }
  // The sequence number of the next request.
  std::uint16_t Sequence() const { return sequence_; }

  // Sends one request and waits up to ReceiveTimeoutMs for its answer, then closes the
  // socket, so that every ping starts on a fresh socket. Raises the socket layer's errors
  // and EIcmpError for an unreadable answer; then the last reply and the sequence counter
  // stay as they were.
  void Ping(std::string_view text = {}, std::uint16_t sequence = 0) override;
  const EchoReply& LastReply() const override { return last_reply_; }

 private:
  // Creates a socket of the family when there is none or it is of the other family; sets
  // the stored TTL on it.
  void PrepareSocket(int family);
  // A raw socket, else a datagram one; raises EInvalidSocket when neither can be had.
  void AllocateSocket(int family);
  // The identifier the kernel put into the request just sent on a datagram socket.
  std::uint16_t KernelIdentifier();
  EchoReply WaitForAnswer(std::uint16_t identifier);
  // One message of the socket decoded; false when it belongs to someone else.
  bool ReceiveOne(std::uint16_t identifier, EchoReply* reply);

  SocketStackUse stack_;
  SocketHandle socket_;
  bool datagram_ = false;  // socket_ is an ICMP datagram socket, not a raw one
  std::string host_;
  std::uint16_t port_ = 0;  // given to the send; ICMP has no ports
  int ttl_ = 128;
  int receive_timeout_ms_ = 5000;
  std::uint16_t sequence_ = kFirstEchoSequence;
  EchoReply last_reply_;
};

}  // namespace tattlo

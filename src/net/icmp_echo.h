// What trace route needs of an ICMP echo client; IcmpEchoClient is the one that sends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/icmp_packet.h"

namespace tattlo {

class EchoClient {
 public:
  virtual ~EchoClient() = default;

  // Target host name or dotted address.
  virtual void SetHost(const std::string& host) = 0;
  // The time-to-live of the requests that follow.
  virtual void SetTtl(int ttl) = 0;
  // Longest wait for the answer of one request.
  virtual void SetReceiveTimeoutMs(int timeout_ms) = 0;
  // Sends one request and waits for its answer; the outcome is in LastReply(). A sequence
  // other than 0 sets the counter first.
  virtual void Ping(std::string_view text = {}, std::uint16_t sequence = 0) = 0;
  virtual const EchoReply& LastReply() const = 0;
};

}  // namespace tattlo

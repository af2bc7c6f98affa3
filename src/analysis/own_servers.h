// The user's own mail servers as the message shows them, for a user who has named none: the
// host that wrote the topmost Received: field and the hosts of its registered domain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tattlo {

struct InferredOwnServers {
  // The host that wrote the topmost Received: field that names its writer by a host name
  // ("by mx.example.net"), lower case; empty when no field does.
  std::string top_host;
  // Its registered domain as the Public Suffix List decides ("example.net" for
  // "mx.example.net", "example.co.uk" for "mx.example.co.uk"); empty with top_host.
  std::string domain;

  bool Empty() const { return top_host.empty(); }
  // The own-servers list that means the same: the top host, the domain and every host
  // below it (".example.net"), as PopMailHostList writes them.
  std::vector<std::string> HostList() const;
  // The names for a person: "mx.example.net, example.net" (the domain once when the top
  // host is the domain itself); empty when nothing was inferred.
  std::string Names() const;
};

// The own servers of a header block (a message's lines without their line breaks, up to the
// first blank line). Fields whose writer is an address ("by 2001:db8::1"), a single label
// ("by localhost") or a name without a registered domain are passed over: they lie inside
// the own system, above the server that took the message in.
InferredOwnServers InferOwnServers(const std::vector<std::string_view>& header_lines);
// The same for a whole message text.
InferredOwnServers InferOwnServers(std::string_view message);

// The registered domain of a host name by the Public Suffix List, or empty (an address, a
// public suffix itself, a name the list cannot place).
std::string RegisteredDomain(std::string_view host);

}  // namespace tattlo

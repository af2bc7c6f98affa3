// Own mail servers inferred from the topmost Received: field, domains by libpsl.
#include "analysis/own_servers.h"

#include <libpsl.h>

#include <memory>

#include "analysis/received_header.h"
#include "text/ip_address.h"
#include "text/text.h"

namespace tattlo {

namespace {

struct PslFree {
  void operator()(psl_ctx_t* psl) const { psl_free(psl); }
};

// The system's list (the publicsuffix package) where it is newer than the one built into
// libpsl, loaded once; the built-in one when the file cannot be read.
const psl_ctx_t* PublicSuffixList() {
  static const std::unique_ptr<psl_ctx_t, PslFree> latest(psl_latest(nullptr));
  return latest ? latest.get() : psl_builtin();
}

// A "by" host as written, as a bare lower-case name: brackets and a final dot taken off.
std::string HostName(std::string_view written) {
  while (!written.empty() && (written.front() == '[' || written.front() == '<')) {
    written.remove_prefix(1);
  }
  while (!written.empty() &&
         (written.back() == ']' || written.back() == '>' || written.back() == '.')) {
    written.remove_suffix(1);
  }
  return LowerCased(written);
}

bool IsDomainName(const std::string& name) {
  if (name.empty() || name.find('.') == std::string::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                    static_cast<unsigned char>(c) >= 0x80;
    if (!ok) return false;
  }
  return !IpAddress::Parse(name);
}

}  // namespace

std::string RegisteredDomain(std::string_view host) {
  const std::string name = HostName(host);
  if (!IsDomainName(name)) return std::string();
  const psl_ctx_t* psl = PublicSuffixList();
  if (psl == nullptr) return std::string();
  const char* domain = psl_registrable_domain(psl, name.c_str());
  return domain == nullptr ? std::string() : std::string(domain);
}

std::vector<std::string> InferredOwnServers::HostList() const {
  if (Empty()) return {};
  std::vector<std::string> hosts{top_host};
  if (domain != top_host) hosts.push_back(domain);
  hosts.push_back("." + domain);
  return hosts;
}

std::string InferredOwnServers::Names() const {
  if (Empty()) return std::string();
  return domain == top_host ? domain : top_host + ", " + domain;
}

InferredOwnServers InferOwnServers(const std::vector<std::string_view>& header_lines) {
  for (const HeaderField& field : HeaderFields(header_lines)) {
    if (!EqualsIgnoringCase(field.name, "Received")) continue;
    const std::string host = HostName(ReadReceived(field.body).by);
    const std::string domain = RegisteredDomain(host);
    if (!domain.empty()) return InferredOwnServers{host, domain};
  }
  return InferredOwnServers{};
}

InferredOwnServers InferOwnServers(std::string_view message) {
  std::vector<std::string_view> lines;
  std::string_view line;
  for (LineReader reader(message); reader.Next(line);) {
    if (IsBlank(line)) break;
    lines.push_back(line);
  }
  return InferOwnServers(lines);
}

}  // namespace tattlo

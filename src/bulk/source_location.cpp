// Source names and the sources made from them.
#include "bulk/source_location.h"

#include <cstdlib>

#include "bulk/folder_source.h"
#include "bulk/imap_source.h"
#include "bulk/maildir_source.h"
#include "bulk/mbox_source.h"
#include "bulk/message_source.h"
#include "config/profile_file.h"
#include "config/settings.h"
#include "text/errors.h"
#include "text/file_utils.h"
#include "text/text.h"

namespace tattlo {

namespace {

// The IMAP prefixes are matched without regard to case, the other two exactly (see
// ParseSourceLocation).
constexpr std::string_view kImaps = "imaps://";
constexpr std::string_view kImap = "imap://";
constexpr std::string_view kMaildir = "maildir:";
constexpr std::string_view kMbox = "mbox:";

// %XX escapes decoded; nothing when one is malformed.
std::optional<std::string> PercentDecoded(std::string_view text) {
  // Example: "a%40b" gives "a@b" and "%41" gives "A" (4*16+1); a '%' without two hex digits after
  // it, as a trailing "%4", gives nothing.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) {
      return std::nullopt;
    }
    out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

// Hosts match without regard to case; logins are compared exactly where this is used.
bool SameHost(const std::string& a, const std::string& b) { return LowerCased(a) == LowerCased(b); }

std::optional<SourceLocation> ParseImap(std::string_view text, bool implicit_tls,
                                    const std::vector<MailboxAccount>& saved, std::string& why) {
  const std::string_view rest = text.substr(implicit_tls ? kImaps.size() : kImap.size());
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  // The login may be an address itself: the host follows the last '@'.
  const size_t at = authority.rfind('@');
  // An '@' in the first place leaves an empty login.
  if (at == std::string_view::npos || at == 0) {
    why = "An IMAP source names its login: imaps://user@host/Folder";
    return std::nullopt;
  }
  const auto user = PercentDecoded(authority.substr(0, at));
  const auto folder = PercentDecoded(path);
  std::string_view host_port = authority.substr(at + 1);
  std::string host;
  std::string_view port_text;
  // A bracketed host keeps its colons: "[::1]:143" gives host "::1" and port "143". An unbracketed
  // host ends at its first colon.
  if (host_port.starts_with('[')) {
    const size_t close = host_port.find(']');
    if (close == std::string_view::npos) {
      why = "The IMAP host's bracket is not closed: " + std::string(text);
      return std::nullopt;
    }
    host = std::string(host_port.substr(1, close - 1));
    if (close + 1 < host_port.size()) {
      if (host_port[close + 1] != ':') {
        why = "Text after the IMAP host: " + std::string(text);
        return std::nullopt;
      }
      port_text = host_port.substr(close + 2);
    }
  } else {
    const size_t colon = host_port.find(':');
    host = std::string(host_port.substr(0, colon));
    // A trailing ':' with nothing after it leaves the port text empty, as if no port were named.
    if (colon != std::string_view::npos) port_text = host_port.substr(colon + 1);
  }
  // A malformed %XX escape in the login or folder shows only here, with the same words as an empty
  // login or host.
  if (!user || !folder || user->empty() || host.empty()) {
    why = "Not an IMAP source: " + std::string(text) +
          " (imaps://user@host[:port]/Folder, with %XX for special characters)";
    return std::nullopt;
  }
  SourceLocation location;
  location.kind = SourceKind::kImap;
  MailboxAccount& account = location.account;
  bool matched = false;
  // The first saved IMAP account with this host and login is copied whole, password and folder of
  // reported messages included; the parsed host and login then replace its own.
  for (const MailboxAccount& known : saved) {
    if (known.kind == MailboxKind::kImap && SameHost(known.host, host) && known.user == *user) {
      account = known;
      matched = true;
      break;
    }
  }
  // A saved account's port serves a name of the same kind (implicit TLS or not).
  const bool saved_port =
      matched && (account.security == kImapSecurityTls) == implicit_tls && account.port > 0;
  account.kind = MailboxKind::kImap;
  account.host = host;
  account.user = *user;
  // With no folder in the name, the account keeps the saved account's folder, or the empty one
  // (the \Junk folder).
  if (!folder->empty()) account.folder = *folder;
  if (implicit_tls) {
    account.security = kImapSecurityTls;
  } else if (account.security != kImapSecurityNone) {
    // imap:// is the plain port, made private by STARTTLS; plain text only when the saved
    // account says so.
    account.security = kImapSecurityStartTls;
  }
  // A port in the name wins over the saved one and must lie in 1..65535.
  if (!port_text.empty()) {
    const auto port = ParseProfileInteger(port_text);
    if (!port || *port < 1 || *port > 65535) {
      why = "Not a port number: " + std::string(port_text);
      return std::nullopt;
    }
    account.port = static_cast<int>(*port);
  } else if (!saved_port) {
    account.port = implicit_tls ? kImapsPort : kImapPort;
  }
  // The environment's password fills only an account that has none saved.
  if (account.password.empty()) {
    if (const char* password = std::getenv("TATTLO_IMAP_PASSWORD")) account.password = password;
  }
  return location;
}

}  // namespace

std::optional<SourceLocation> ParseSourceLocation(const std::string& text,
                                          const std::vector<MailboxAccount>& saved,
                                          std::string& why) {
  const std::string lower = LowerCased(text.substr(0, 8));
  if (lower.starts_with(kImaps)) return ParseImap(text, true, saved, why);
  if (lower.starts_with(kImap)) return ParseImap(text, false, saved, why);
  SourceLocation location;
  if (text.starts_with(kMaildir)) {
    location.kind = SourceKind::kMaildir;
    location.path = text.substr(kMaildir.size());
  } else if (text.starts_with(kMbox)) {
    location.kind = SourceKind::kMbox;
    location.path = text.substr(kMbox.size());
  } else {
    // Any other text is a folder path.
    location.path = text;
  }
  // A bare "maildir:" or "mbox:" names no path and is refused.
  if (location.path.empty()) {
    why = "No path given: " + text;
    return std::nullopt;
  }
  return location;
}

std::unique_ptr<MessageSource> MakeSource(const SourceLocation& location, SourceContext& context) {
  switch (location.kind) {
    case SourceKind::kFolder:
      // A folder's path is given its trailing separator; the other kinds take the path as parsed.
      return std::make_unique<FolderSource>(WithTrailingSeparator(location.path),
                                            context.config.MaxMessageBytes);
    case SourceKind::kImap:
      return MakeImapSource(location.account, context);
    case SourceKind::kMaildir:
      return std::make_unique<MaildirSource>(location.path, context.progress,
                                             location.account.reported_folder,
                                             context.config.MaxMessageBytes);
    case SourceKind::kMbox:
      // Claims go in ".claims/" inside the program folder, shared by every run of the program.
      return std::make_unique<MboxSource>(location.path, context.progress,
                                          context.config.AppPath + kClaimsFolderName,
                                          context.config.MaxMessageBytes);
  }
  // Reached only for a kind outside the four the switch names.
  throw TattloError("Unknown kind of mailbox.");
}

}  // namespace tattlo

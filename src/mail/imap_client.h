// The IMAP client of the mailbox runs (IMAP4rev1, RFC 3501): one connection, secured as the
// SMTP client's is (implicit TLS or STARTTLS through the program's own TCP and TLS layer,
// with its certificate checks and time-outs), the folder list with the special uses of RFC
// 6154, a folder's messages fetched by UID without touching \Seen, and a message moved
// aside (UID MOVE of RFC 6851, else UID COPY and UID EXPUNGE of RFC 4315, else a keyword).
// libetpan reads and writes the protocol; its types stay in imap_client.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text/errors.h"

namespace tattlo {

// Every failure of an IMAP session: the text names the server ("host:port"), the command
// and what went wrong, with the server's own words where it gave some.
class EImapError : public TattloError {
 public:
  using TattloError::TattloError;
};

// The connection broke or went silent (a drop, a time-out, an answer too long or
// unreadable): the session is over, and whatever command was under way may or may not
// have been carried out.
class EImapConnectionError : public EImapError {
 public:
  using EImapError::EImapError;
};

// A session the security setting does not allow: no STARTTLS where it is required, or a
// login that would send the password over plain text.
class EImapSecurityError : public EImapError {
 public:
  using EImapError::EImapError;
};

// The server refused the user name or password.
class EImapLoginRefused : public EImapError {
 public:
  using EImapError::EImapError;
};

struct ImapSettings {
  std::string host;
  int port = 993;
  // "tls", "starttls" or "none" (config/mailbox_accounts.h).
  std::string security = "tls";
  std::string user;
  std::string password;
  // A PEM file of trusted authorities in place of the system's.
  std::string ca_file;
  // Milliseconds any one read may wait for the server.
  int read_timeout_ms = 60000;
  int connect_timeout_ms = 30000;
};

// The keyword of a message the program set aside: it stays in its folder, and later runs
// pass it over.
inline constexpr char kKeptKeyword[] = "$TattloKept";
// The keyword of a message reported where it could not be moved.
inline constexpr char kReportedKeyword[] = "$Reported";
// A batch of fetched messages holds at most this many bytes (one message larger than
// that goes alone) and this many messages.
inline constexpr std::size_t kFetchBatchBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kFetchBatchCount = 100;

struct ImapFolder {
  std::string name;                // in UTF-8 (the server's modified UTF-7 read)
  char delimiter = '\0';           // the hierarchy delimiter; '\0' for a flat name space
  std::vector<std::string> flags;  // "\Junk", "\HasNoChildren", ... as listed
  bool selectable = true;
  bool junk = false;  // the \Junk special use
};

struct ImapSelection {
  std::uint32_t uidvalidity = 0;
  std::uint32_t exists = 0;
  bool read_only = false;  // EXAMINEd, or the server said [READ-ONLY]
};

struct ImapMessage {
  std::uint32_t uid = 0;
  std::shared_ptr<const std::string> bytes;
};

// How a message left the folder.
enum class ImapMoveWay { kMove, kCopyExpunge, kFlagged };

class ImapClient {
 public:
  explicit ImapClient(ImapSettings settings);
  ~ImapClient();
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;

  // Connects, greets, secures the connection as `security` asks and logs in (AUTHENTICATE
  // PLAIN when offered, else LOGIN). Raises EImapSecurityError rather than sending the
  // password without TLS unless security is "none", EImapLoginRefused, ETlsError for the
  // certificate or handshake, and EImapError for anything else. The connection is closed
  // when it raises.
  void Connect();
  // LOGOUT and close; never raises.
  void Disconnect();
  bool Connected() const;

  // The server's capabilities (upper case) as it named them after the login.
  bool HasCapability(const std::string& name) const;
  // "host:port"
  std::string Peer() const;

  // LIST "" "*": every folder, the \Junk ones first, the rest in the server's order.
  std::vector<ImapFolder> List();
  // STATUS folder (MESSAGES).
  std::size_t MessageCount(const std::string& folder);
  // SELECT (or EXAMINE when read_only): the folder is current from now on.
  ImapSelection Select(const std::string& folder, bool read_only = false);
  // UID SEARCH UNDELETED UNKEYWORD $TattloKept UNKEYWORD $Reported in the current folder,
  // in ascending order: the messages no run has dealt with.
  std::vector<std::uint32_t> SearchUnkept();
  // UID FETCH (FLAGS) of one message: its flags, or nothing when it is gone.
  std::optional<std::vector<std::string>> Flags(std::uint32_t uid);
  // UID FETCH RFC822.SIZE: the sizes of the messages that still exist, by UID.
  std::vector<std::pair<std::uint32_t, std::size_t>> FetchSizes(
      const std::vector<std::uint32_t>& uids);
  // UID FETCH BODY.PEEK[] of several messages in one command (\Seen stays as it was);
  // those expunged meanwhile are missing from the result. At most `max_bytes` are taken in.
  std::vector<ImapMessage> FetchBodies(const std::vector<std::uint32_t>& uids,
                                       std::size_t max_bytes);
  // Moves the messages to `folder` in one go: UID MOVE when offered, else UID COPY, +FLAGS
  // (\Deleted) and UID EXPUNGE when UIDPLUS is offered, else +FLAGS ($Reported) and they
  // stay.
  ImapMoveWay Move(const std::vector<std::uint32_t>& uids, const std::string& folder);
  ImapMoveWay Move(std::uint32_t uid, const std::string& folder) {
    return Move(std::vector<std::uint32_t>{uid}, folder);
  }
  // UID STORE +FLAGS.SILENT (flag).
  void AddFlag(const std::vector<std::uint32_t>& uids, const std::string& flag);
  void AddFlag(std::uint32_t uid, const std::string& flag) {
    AddFlag(std::vector<std::uint32_t>{uid}, flag);
  }
  // CREATE; a folder that exists already is no error.
  void Create(const std::string& folder);

 private:
  struct Session;
  std::unique_ptr<Session> session_;
};

}  // namespace tattlo

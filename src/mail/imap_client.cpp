// The IMAP session on libetpan: libetpan writes the commands and parses the answers; its
// stream reads and writes through a TcpClient of our own (a mailstream low driver), so
// that TLS, its certificate checks, the time-outs and the network errors are those of the
// SMTP client.
#include "mail/imap_client.h"


#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "mail/base64.h"
#include "mail/etpan_library.h"
#include "mail/imap_utf7.h"
#include "net/net_errors.h"
#include "net/tcp_connection.h"
#include "net/tls_session.h"

namespace tattlo {

namespace {

// What one answer other than a fetch may hold before the connection is given up: a line
// that never ends cannot fill the memory.
constexpr std::size_t kAnswerBudget = 4 * 1024 * 1024;
// What a fetch may take beyond the message bytes it asked for.
constexpr std::size_t kFetchOverhead = 1024 * 1024;

// Upper-cases byte by byte, going through unsigned char so that bytes above 127 stay valid input
// for std::toupper. Capabilities are stored this way and Has upper-cases its argument too, so
// "auth=plain" and "AUTH=PLAIN" compare equal.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A quoted IMAP string (for the few commands written by hand).
std::string Quoted(const std::string& text) {
  // Backslashes and double quotes get a backslash in front: a"b becomes "a\"b" and a\b becomes
  // "a\\b". The result is used only in the text of a CREATE refusal.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The connection libetpan reads and writes, with a read that hands out what has arrived.
class ImapConnection : public TcpClient {
 public:
  // Up to `size` bytes, waiting (under ReadTimeOut) when none are buffered.
  std::size_t ReadSome(char* buffer, std::size_t size) {
    // The stack is read only when nothing is buffered, so the call returns as soon as any bytes
    // are there and never waits to fill the whole buffer. libetpan calls again for the rest. A
    // time-out or a closed connection throws here, and Session::Read catches it.
    if (InputBufferSize() == 0) ReadFromStack(true);
    // At most what is buffered, so Consume never asks for more than it holds. The copy into
    // libetpan's buffer has exactly the length returned.
    const std::string bytes = Consume(std::min(size, InputBufferSize()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    return bytes.size();
  }
};

}  // namespace

// Holds the whole state of one connection. The stream driver gets this Session as its data
// pointer, so its address must stay fixed while the stream lives; ImapClient keeps it behind a
// unique_ptr for that reason.
struct ImapClient::Session {
  ImapSettings settings;
  ImapConnection connection;
  // Null whenever no session is open: before Connect, after Drop and after a stream failure. Begin
  // and Connected test it.
  mailimap* imap = nullptr;
  // The failure the stream met inside libetpan, raised again once libetpan returns.
  std::exception_ptr stream_error;
  // Bytes the current command may still read before its answer counts as too long.
  std::size_t budget = kAnswerBudget;
  // Set by Read when the budget is used up, and cleared by Begin. Check reports it ahead of any
  // other cause.
  bool over_budget = false;
  // Upper-case names, with authentication types kept as "AUTH=TYPE". The list is read again after
  // the greeting, after STARTTLS and after the login, and each read replaces the previous list.
  std::vector<std::string> capabilities;
  // Written by Select from the read-only state the server granted.
  bool selected_read_only = false;

  std::string Peer() const { return settings.host + ":" + std::to_string(settings.port); }

  // The stream callbacks: never let an exception cross libetpan's C code.
  static ssize_t Read(mailstream_low* low, void* buffer, size_t size) {
    // low->data is the Session passed to mailstream_low_new in Connect.
    auto* self = static_cast<Session*>(low->data);
    try {
      // Returning -1 makes libetpan give up the command with a stream error. Check then sees
      // over_budget and reports the answer as too long instead of as a broken connection.
      if (self->budget == 0) {
        self->over_budget = true;
        return -1;
      }
      // Asks for at most the remaining budget, so the budget never goes negative. For example,
      // with 100 bytes left and libetpan asking for 8192, at most 100 are read; the next call
      // finds a budget of 0.
      const std::size_t got =
          self->connection.ReadSome(static_cast<char*>(buffer), std::min(size, self->budget));
      self->budget -= got;
      return static_cast<ssize_t>(got);
    } catch (...) {
      // Kept so that Check can rethrow it once libetpan has returned and turn its type into the
      // reason given in the error text.
      self->stream_error = std::current_exception();
      return -1;
    }
  }
  static ssize_t Write(mailstream_low* low, const void* data, size_t size) {
    auto* self = static_cast<Session*>(low->data);
    try {
      // WriteBuffer either writes everything or throws, so a success always reports the full size.
      self->connection.WriteBuffer(data, size);
      return static_cast<ssize_t>(size);
    } catch (...) {
      self->stream_error = std::current_exception();
      return -1;
    }
  }
  // Only the TCP connection is closed here; the Session itself stays alive, because ImapClient
  // owns it.
  static int Close(mailstream_low* low) {
    static_cast<Session*>(low->data)->connection.Disconnect();
    return 0;
  }
  // -1 when no socket exists.
  static int GetFd(mailstream_low* low) {
    SocketHandle* socket = static_cast<Session*>(low->data)->connection.Socket();
    return socket != nullptr ? socket->Handle() : -1;
  }
  // Releases the mailstream_low struct itself with std::free; the Session it points to is left
  // alone.
  static void Free(mailstream_low* low) { std::free(low); }
  // Cancellation is not supported: both cancel hooks do nothing, and GetCancel reports that no
  // cancel object exists.
  static void Cancel(mailstream_low* /*low*/) {}
  static struct mailstream_cancel* GetCancel(mailstream_low* /*low*/) { return nullptr; }

  // Starts a command: resets the stream's failure and the answer's budget.
  void Begin(std::size_t answer_budget = kAnswerBudget) {
    // A command after Drop fails here with a connection error, so libetpan never gets a null
    // session.
    if (imap == nullptr) {
      throw EImapConnectionError("The connection to the IMAP server " + Peer() + " is closed.");
    }
    // Resetting these stops the failure or overrun of an earlier command from being blamed on this
    // one.
    stream_error = nullptr;
    over_budget = false;
    budget = answer_budget;
  }

  // The server's last words, for the texts.
  std::string ServerText() const {
    if (imap == nullptr || imap->imap_response == nullptr) return "";
    return imap->imap_response;
  }

  // Raises the error for libetpan's result `rc` of `command` (nothing for success).
  void Check(const std::string& command, int rc) {
    // libetpan reports success with any of these three codes, depending on the state the greeting
    // or the command leaves.
    if (rc == MAILIMAP_NO_ERROR || rc == MAILIMAP_NO_ERROR_AUTHENTICATED ||
        rc == MAILIMAP_NO_ERROR_NON_AUTHENTICATED) {
      return;
    }
    const std::string where = "The IMAP server " + Peer();
    // A failure of the stream or the parser leaves the protocol state unknown, so the connection
    // is dropped. A plain refusal (NO or BAD) falls through below and keeps the connection open.
    // The reasons are tested in order: budget, stream exception, parse error, anything else.
    if (stream_error || over_budget || rc == MAILIMAP_ERROR_STREAM || rc == MAILIMAP_ERROR_PARSE) {
      std::string why;
      if (over_budget) {
        why = "its answer is longer than any message could make it";
      } else if (stream_error) {
        try {
          std::rethrow_exception(stream_error);
        } catch (const EReadTimeout&) {
          // Whole seconds by integer division: a read_timeout_ms of 30000 gives "30 seconds", and
          // 1500 gives "1 seconds".
          why =
              "it sent nothing for " + std::to_string(settings.read_timeout_ms / 1000) + " seconds";
        } catch (const EConnClosedGracefully&) {
          why = "it closed the connection";
        } catch (const ETlsError& e) {
          why = e.what();
        } catch (const std::exception& e) {
          why = e.what();
        }
      } else if (rc == MAILIMAP_ERROR_PARSE) {
        why = "its answer could not be read";
      } else {
        why = "the connection broke";
      }
      // Dropped before throwing, so imap is null and the next Begin refuses at once.
      Drop();
      throw EImapConnectionError(where + " failed during " + command + ": " + why + ".");
    }
    // The refusal carries the server's own words, for example "refused SELECT Inbox: Mailbox does
    // not exist", or "(no text)" when it gave none.
    std::string text = ServerText();
    if (text.empty()) text = "(no text)";
    throw EImapError(where + " refused " + command + ": " + text);
  }

  // Closes the connection without a word to the server.
  void Drop() {
    // The session is freed and the pointer cleared before the socket is closed, so Connected
    // reports false from here on.
    if (imap != nullptr) {
      Etpan().mailimap_free(imap);
      imap = nullptr;
    }
    connection.Disconnect();
  }

  // Sends CAPABILITY and replaces the whole list with the answer; capabilities with no name are
  // skipped.
  void ReadCapabilities() {
    Begin();
    mailimap_capability_data* data = nullptr;
    Check("CAPABILITY", Etpan().mailimap_capability(imap, &data));
    capabilities.clear();
    if (data != nullptr) {
      for (clistiter* it = clist_begin(data->cap_list); it != nullptr; it = clist_next(it)) {
        auto* cap = static_cast<struct mailimap_capability*>(clist_content(it));
        // An authentication capability has only its type in cap_auth_type, so the "AUTH=" prefix
        // is put back here for Has("AUTH=PLAIN") to match.
        if (cap->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE) {
          capabilities.push_back("AUTH=" + Upper(cap->cap_data.cap_auth_type));
        } else if (cap->cap_data.cap_name != nullptr) {
          capabilities.push_back(Upper(cap->cap_data.cap_name));
        }
      }
      Etpan().mailimap_capability_data_free(data);
    }
  }

  // Exact match after upper-casing both sides: a call with "move" finds "MOVE", but "MOV" does
  // not.
  bool Has(const std::string& name) const {
    return std::find(capabilities.begin(), capabilities.end(), Upper(name)) != capabilities.end();
  }

  void LogIn() {
    // An empty password is no login: the server's refusal would not say what is missing.
    if (settings.password.empty()) {
      throw EImapLoginRefused("No password is known for the login " + settings.user + " at " +
                              Peer() + ": give it in the mailbox's settings (tattlo-cli also "
                              "takes it from TATTLO_IMAP_PASSWORD).");
    }
    // Only the setting "none" allows a password over plain text; under "tls" or "starttls", a
    // missing TLS layer stops the login before anything is sent.
    const bool plain_text = !connection.TlsActive();
    if (plain_text && settings.security != "none") {
      throw EImapSecurityError("The password for " + settings.user + " is not sent to " + Peer() +
                               " over a connection without TLS.");
    }
    // SASL-IR lets the credentials go on the command line itself, so no continuation round trip is
    // needed. The PLAIN message is NUL, user, NUL, password, sent in Base64; a user "u" with
    // password "p" gives "\0u\0p".
    if (Has("AUTH=PLAIN") && Has("SASL-IR")) {
      std::string credentials;
      credentials += '\0';
      credentials += settings.user;
      credentials += '\0';
      credentials += settings.password;
      Begin();
      const std::string command = "AUTHENTICATE PLAIN " + Base64Encode(credentials);
      const int rc = Etpan().mailimap_custom_command(imap, command.c_str());
      // A refusal by the server becomes a login refusal with its text. Refused never returns, so
      // Check sees only the other codes.
      if (rc == MAILIMAP_ERROR_CUSTOM_COMMAND) Refused("AUTHENTICATE PLAIN");
      Check("AUTHENTICATE PLAIN", rc);
      // libetpan does not follow a command of our own: it learns the new state here.
      imap->imap_state = MAILIMAP_STATE_AUTHENTICATED;
      // Skips LOGIN, since the session is already authenticated.
      return;
    }
    // Checked only when AUTHENTICATE PLAIN was not possible: LOGIN is the one way left, and the
    // server has disabled it.
    if (Has("LOGINDISABLED")) {
      throw EImapSecurityError("The IMAP server " + Peer() + " does not take a login here.");
    }
    Begin();
    // The plain LOGIN command, used when PLAIN with SASL-IR is not on offer.
    const int rc = Etpan().mailimap_login(imap, settings.user.c_str(), settings.password.c_str());
    if (rc == MAILIMAP_ERROR_LOGIN) Refused("LOGIN");
    Check("LOGIN", rc);
  }

  // Quotes the server's text even when it is empty.
  [[noreturn]] void Refused(const std::string& command) {
    std::string text = ServerText();
    throw EImapLoginRefused("The IMAP server " + Peer() + " refused the login of " + settings.user +
                            " (" + command + "): " + text);
  }

  // TLS on the connection, with the certificate checks of the SMTP client; the error names
  // the server and the step.
  void StartTls(const std::string& after) {
    // Serves both the direct TLS of "tls" and the upgrade after STARTTLS; `after` names the step
    // for the error.
    try {
      connection.StartTls(settings.host, settings.ca_file);
    } catch (const ETlsError& e) {
      std::string text =
          "TLS with the IMAP server " + Peer() + " failed after " + after + ": " + e.what();
      // A server that answers TLS with plain text listens for STARTTLS (or for nothing).
      if (settings.security == "tls" && std::string_view(e.what()).find("wrong version number") !=
                                            std::string_view::npos) {
        text += " The server speaks plain text on port " + std::to_string(settings.port) +
                ": it may be a port for STARTTLS (usually 143); choose STARTTLS there, or the "
                "port for TLS (usually 993).";
      }
      // Thrown again as ETlsError with the server, the step and any hint added.
      throw ETlsError(text);
    }
  }

  // The order is TCP, then TLS for "tls", then the libetpan stream, the greeting, the
  // capabilities, STARTTLS with a fresh capability list for "starttls", the login, and a last
  // capability list. Capabilities read before TLS or login do not count afterwards, so each list
  // is read again.
  void Connect() {
    connection.Host = settings.host;
    connection.Port = settings.port;
    connection.ConnectTimeOut = settings.connect_timeout_ms;
    connection.ReadTimeOut = settings.read_timeout_ms;
    connection.MaxLineLength = 0;
    try {
      connection.Connect();
    } catch (const ENetError& e) {
      throw EImapConnectionError("Cannot connect to the IMAP server " + Peer() + ": " +
                                 e.what());
    }
    if (settings.security == "tls") StartTls("the connection");

    // Static and shared by every session; each connection is told apart only by the data pointer
    // given to mailstream_low_new. The seven callbacks are followed by four null entries.
    static mailstream_low_driver driver = {Read,      Write,   Close,   GetFd,   Free,   Cancel,
                                           GetCancel, nullptr, nullptr, nullptr, nullptr};
    mailstream_low* low = Etpan().mailstream_low_new(this, &driver);
    if (low == nullptr) throw EImapError("No memory for the IMAP connection to " + Peer());
    // The stream buffers 8192 bytes; reads still go through Read and so through the budget.
    mailstream* stream = Etpan().mailstream_new(low, 8192);
    if (stream == nullptr) {
      // The stream was never made, so the low driver must be freed here, or it would leak.
      Etpan().mailstream_low_free(low);
      throw EImapError("No memory for the IMAP connection to " + Peer());
    }
    imap = Etpan().mailimap_new(0, nullptr);
    if (imap == nullptr) {
      // Closing the stream also closes and frees the low driver through Close and Free.
      Etpan().mailstream_close(stream);
      throw EImapError("No memory for the IMAP connection to " + Peer());
    }
    // The budget and error state must be fresh before the greeting is read.
    Begin();
    try {
      Check("the greeting", Etpan().mailimap_connect(imap, stream));
    } catch (const EImapConnectionError& e) {
      // A server on a port for TLS waits for the client's TLS greeting and says nothing.
      if (settings.security == "tls" ||
          std::string_view(e.what()).find("sent nothing") == std::string_view::npos) {
        // Rethrown unchanged unless a plain connection timed out waiting for the greeting.
        throw;
      }
      // A greeting that never came suggests a TLS-only port, so the error text adds that hint.
      throw EImapConnectionError(std::string(e.what()) +
                                 " A server on a port for TLS (usually 993) says nothing until "
                                 "TLS begins: choose TLS there, or the port for STARTTLS "
                                 "(usually 143).");
    }
    // STARTTLS is looked for in this first, pre-TLS list.
    ReadCapabilities();
    if (settings.security == "starttls") {
      if (!Has("STARTTLS")) {
        throw EImapSecurityError("The IMAP server " + Peer() +
                                 " does not offer STARTTLS, which the account's security "
                                 "setting \"starttls\" requires.");
      }
      Begin();
      // libetpan sends STARTTLS and reads the OK first; only then does the TLS handshake run on
      // the same socket.
      Check("STARTTLS", Etpan().mailimap_starttls(imap));
      StartTls("STARTTLS");
      ReadCapabilities();
    }
    // After the login the capabilities are read once more: Move relies on MOVE and UIDPLUS, which
    // a server may announce only to a logged-in user.
    LogIn();
    ReadCapabilities();
  }
};

// The Session lives on the heap so that its address, handed to the stream driver, stays fixed even
// if the ImapClient moves.
ImapClient::ImapClient(ImapSettings settings) : session_(std::make_unique<Session>()) {
  session_->settings = std::move(settings);
}

// Sends LOGOUT when still connected; Disconnect guards Begin, so a closed client does not throw
// here.
ImapClient::~ImapClient() { Disconnect(); }

void ImapClient::Connect() {
  try {
    // A failure at any step drops whatever was built, so a failed Connect leaves the client closed
    // and ready to try again.
    session_->Connect();
  } catch (...) {
    session_->Drop();
    throw;
  }
}

void ImapClient::Disconnect() {
  // LOGOUT is sent only when both the session and the socket are still up; its result is ignored,
  // and Drop closes everything in any case.
  if (session_->imap != nullptr && session_->connection.Connected()) {
    session_->Begin();
    Etpan().mailimap_logout(session_->imap);
  }
  session_->Drop();
}

// Reports only whether a session object exists; the socket may have broken since then without this
// knowing.
bool ImapClient::Connected() const { return session_->imap != nullptr; }

bool ImapClient::HasCapability(const std::string& name) const { return session_->Has(name); }

std::string ImapClient::Peer() const { return session_->Peer(); }

// LIST "" "*" returns every folder the server shows, at every depth.
std::vector<ImapFolder> ImapClient::List() {
  Session& s = *session_;
  s.Begin();
  clist* result = nullptr;
  s.Check("LIST", Etpan().mailimap_list(s.imap, "", "*", &result));
  std::vector<ImapFolder> folders;
  if (result == nullptr) return folders;
  for (clistiter* it = clist_begin(result); it != nullptr; it = clist_next(it)) {
    auto* entry = static_cast<mailimap_mailbox_list*>(clist_content(it));
    ImapFolder folder;
    // Names are UTF-8 in the program; the server's modified UTF-7 is read (kept as given
    // when it is none).
    folder.name = ImapUtf7Decode(entry->mb_name).value_or(entry->mb_name);
    folder.delimiter = entry->mb_delimiter;
    if (entry->mb_flag != nullptr) {
      // At most one of \Marked, \Noselect and \Unmarked can appear; the other flags arrive in
      // mbf_oflags.
      if (entry->mb_flag->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG) {
        switch (entry->mb_flag->mbf_sflag) {
          case MAILIMAP_MBX_LIST_SFLAG_MARKED:
            folder.flags.push_back("\\Marked");
            break;
          case MAILIMAP_MBX_LIST_SFLAG_NOSELECT:
            folder.flags.push_back("\\Noselect");
            folder.selectable = false;
            break;
          case MAILIMAP_MBX_LIST_SFLAG_UNMARKED:
            folder.flags.push_back("\\Unmarked");
            break;
          default:
            break;
        }
      }
      for (clistiter* f = clist_begin(entry->mb_flag->mbf_oflags); f != nullptr;
           f = clist_next(f)) {
        auto* flag = static_cast<mailimap_mbx_list_oflag*>(clist_content(f));
        if (flag->of_type == MAILIMAP_MBX_LIST_OFLAG_NOINFERIORS) {
          folder.flags.push_back("\\Noinferiors");
        } else if (flag->of_flag_ext != nullptr) {
          const std::string name = std::string("\\") + flag->of_flag_ext;
          folder.flags.push_back(name);
          // Flag names are compared without regard to case, so both "\Junk" and "\JUNK" mark the
          // folder as junk.
          if (Upper(name) == "\\JUNK") folder.junk = true;
          if (Upper(name) == "\\NOSELECT" || Upper(name) == "\\NONEXISTENT") {
            folder.selectable = false;
          }
        }
      }
    }
    folders.push_back(std::move(folder));
  }
  Etpan().mailimap_list_result_free(result);
  // Junk folders come first, and the other folders keep the server's order among themselves.
  std::stable_partition(folders.begin(), folders.end(),
                        [](const ImapFolder& folder) { return folder.junk; });
  return folders;
}

// Asks STATUS for MESSAGES only. The count is 0 when the answer lacks that item, just as when the
// folder is empty.
std::size_t ImapClient::MessageCount(const std::string& folder) {
  Session& s = *session_;
  s.Begin();
  mailimap_status_att_list* atts = Etpan().mailimap_status_att_list_new_empty();
  Etpan().mailimap_status_att_list_add(atts, MAILIMAP_STATUS_ATT_MESSAGES);
  mailimap_mailbox_data_status* status = nullptr;
  const int rc = Etpan().mailimap_status(s.imap, ImapUtf7Encode(folder).c_str(), atts, &status);
  // The attribute list is freed before Check, which may throw.
  Etpan().mailimap_status_att_list_free(atts);
  s.Check("STATUS " + folder, rc);
  std::size_t count = 0;
  if (status != nullptr) {
    if (status->st_info_list != nullptr) {
      for (clistiter* it = clist_begin(status->st_info_list); it != nullptr; it = clist_next(it)) {
        auto* info = static_cast<mailimap_status_info*>(clist_content(it));
        if (info->st_att == MAILIMAP_STATUS_ATT_MESSAGES) count = info->st_value;
      }
    }
    Etpan().mailimap_mailbox_data_status_free(status);
  }
  return count;
}

ImapSelection ImapClient::Select(const std::string& folder, bool read_only) {
  Session& s = *session_;
  s.Begin();
  // The command text used in errors names the folder in UTF-8, while the wire form is modified
  // UTF-7.
  const std::string command = (read_only ? "EXAMINE " : "SELECT ") + folder;
  const std::string wire = ImapUtf7Encode(folder);
  s.Check(command, read_only ? Etpan().mailimap_examine(s.imap, wire.c_str())
                             : Etpan().mailimap_select(s.imap, wire.c_str()));
  ImapSelection selection;
  selection.read_only = read_only;
  if (mailimap_selection_info* info = s.imap->imap_selection_info; info != nullptr) {
    selection.uidvalidity = info->sel_uidvalidity;
    selection.exists = info->sel_exists;
    // A SELECT can still come back read-only when the server grants only that; the selection then
    // says so.
    if (info->sel_perm == MAILIMAP_MAILBOX_READONLY) selection.read_only = true;
  }
  // A UIDVALIDITY of 0 counts as missing. Without it a UID cannot be told apart from one of an
  // earlier folder with the same name, so the connection is dropped.
  if (selection.uidvalidity == 0) {
    s.Drop();
    throw EImapConnectionError("The IMAP server " + s.Peer() + " gave no UIDVALIDITY for " +
                               command + ", without which no message can be named safely.");
  }
  s.selected_read_only = selection.read_only;
  return selection;
}

// Finds messages that are not deleted and carry neither of the two keywords: UNDELETED, UNKEYWORD
// and UNKEYWORD combined by AND. The UIDs come back in ascending order.
std::vector<std::uint32_t> ImapClient::SearchUnkept() {
  Session& s = *session_;
  s.Begin();
  mailimap_search_key* key = Etpan().mailimap_search_key_new_multiple_empty();
  Etpan().mailimap_search_key_multiple_add(
      key, Etpan().mailimap_search_key_new(MAILIMAP_SEARCH_KEY_UNDELETED, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr));
  // The keyword is handed to libetpan as a strdup copy on the heap, because the key is released
  // with mailimap_search_key_free below.
  Etpan().mailimap_search_key_multiple_add(key, Etpan().mailimap_search_key_new_unkeyword(strdup(kKeptKeyword)));
  Etpan().mailimap_search_key_multiple_add(key,
                                   Etpan().mailimap_search_key_new_unkeyword(strdup(kReportedKeyword)));
  clist* result = nullptr;
  const int rc = Etpan().mailimap_uid_search(s.imap, nullptr, key, &result);
  // Freed before Check, so a refusal does not leak the key.
  Etpan().mailimap_search_key_free(key);
  s.Check("UID SEARCH", rc);
  std::vector<std::uint32_t> uids;
  if (result != nullptr) {
    for (clistiter* it = clist_begin(result); it != nullptr; it = clist_next(it)) {
      // Each item of the search result points to one UID.
      uids.push_back(*static_cast<std::uint32_t*>(clist_content(it)));
    }
    Etpan().mailimap_search_result_free(result);
  }
  std::sort(uids.begin(), uids.end());
  return uids;
}

namespace {

// One entry per UID, with no merging into ranges: {5,6,7} is sent as 5,6,7.
mailimap_set* SetOf(const std::vector<std::uint32_t>& uids) {
  mailimap_set* set = Etpan().mailimap_set_new_empty();
  for (std::uint32_t uid : uids) Etpan().mailimap_set_add_single(set, uid);
  return set;
}

// The UID, size and body of one FETCH answer.
struct Fetched {
  std::uint32_t uid = 0;
  std::size_t size = 0;
  const char* body = nullptr;
  std::size_t body_length = 0;
};

// Fields that are absent stay 0 or null. The body points into libetpan's result and is valid only
// until mailimap_fetch_list_free.
Fetched ReadFetched(mailimap_msg_att* att) {
  Fetched out;
  for (clistiter* it = clist_begin(att->att_list); it != nullptr; it = clist_next(it)) {
    auto* item = static_cast<mailimap_msg_att_item*>(clist_content(it));
    if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) continue;
    mailimap_msg_att_static* value = item->att_data.att_static;
    switch (value->att_type) {
      case MAILIMAP_MSG_ATT_UID:
        out.uid = value->att_data.att_uid;
        break;
      case MAILIMAP_MSG_ATT_RFC822_SIZE:
        out.size = value->att_data.att_rfc822_size;
        break;
      case MAILIMAP_MSG_ATT_BODY_SECTION:
        if (value->att_data.att_body_section != nullptr &&
            value->att_data.att_body_section->sec_body_part != nullptr) {
          out.body = value->att_data.att_body_section->sec_body_part;
          out.body_length = value->att_data.att_body_section->sec_length;
        }
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace

// Each UID may add 64 bytes to the answer's budget: 1000 UIDs allow 4194304 + 64000 bytes.
std::vector<std::pair<std::uint32_t, std::size_t>> ImapClient::FetchSizes(
    const std::vector<std::uint32_t>& uids) {
  std::vector<std::pair<std::uint32_t, std::size_t>> sizes;
  if (uids.empty()) return sizes;
  Session& s = *session_;
  s.Begin(kAnswerBudget + uids.size() * 64);
  mailimap_set* set = SetOf(uids);
  mailimap_fetch_type* type = Etpan().mailimap_fetch_type_new_fetch_att_list_empty();
  Etpan().mailimap_fetch_type_new_fetch_att_list_add(type, Etpan().mailimap_fetch_att_new_uid());
  Etpan().mailimap_fetch_type_new_fetch_att_list_add(type, Etpan().mailimap_fetch_att_new_rfc822_size());
  clist* result = nullptr;
  const int rc = Etpan().mailimap_uid_fetch(s.imap, set, type, &result);
  Etpan().mailimap_fetch_type_free(type);
  Etpan().mailimap_set_free(set);
  s.Check("UID FETCH (RFC822.SIZE)", rc);
  if (result == nullptr) return sizes;
  for (clistiter* it = clist_begin(result); it != nullptr; it = clist_next(it)) {
    const Fetched fetched = ReadFetched(static_cast<mailimap_msg_att*>(clist_content(it)));
    // A UID of 0 means the FETCH carried no UID, so it cannot be matched to a message and is
    // skipped.
    if (fetched.uid != 0) sizes.emplace_back(fetched.uid, fetched.size);
  }
  Etpan().mailimap_fetch_list_free(result);
  // Sorted by UID; the size only breaks ties.
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// The budget is max_bytes plus 1 MiB plus 256 bytes per UID: 10 UIDs with max_bytes of 5000000
// allow 5000000 + 1048576 + 2560 bytes before the answer counts as too long.
std::vector<ImapMessage> ImapClient::FetchBodies(const std::vector<std::uint32_t>& uids,
                                                 std::size_t max_bytes) {
  std::vector<ImapMessage> messages;
  if (uids.empty()) return messages;
  Session& s = *session_;
  s.Begin(max_bytes + kFetchOverhead + uids.size() * 256);
  mailimap_set* set = SetOf(uids);
  mailimap_fetch_type* type = Etpan().mailimap_fetch_type_new_fetch_att_list_empty();
  Etpan().mailimap_fetch_type_new_fetch_att_list_add(type, Etpan().mailimap_fetch_att_new_uid());
  Etpan().mailimap_fetch_type_new_fetch_att_list_add(
      type, Etpan().mailimap_fetch_att_new_body_peek_section(Etpan().mailimap_section_new(nullptr)));
  clist* result = nullptr;
  const int rc = Etpan().mailimap_uid_fetch(s.imap, set, type, &result);
  Etpan().mailimap_fetch_type_free(type);
  Etpan().mailimap_set_free(set);
  s.Check("UID FETCH (BODY.PEEK[])", rc);
  if (result == nullptr) return messages;
  for (clistiter* it = clist_begin(result); it != nullptr; it = clist_next(it)) {
    const Fetched fetched = ReadFetched(static_cast<mailimap_msg_att*>(clist_content(it)));
    // A FETCH the server sends of its own (a flag changed by another client) has no body.
    if (fetched.uid == 0 || fetched.body == nullptr) continue;
    // A FETCH answer for a UID that was not asked for is dropped.
    if (std::find(uids.begin(), uids.end(), fetched.uid) == uids.end()) continue;
    // The body is copied into an owned string here, because the result list is freed right after
    // the loop.
    messages.push_back(
        {fetched.uid, std::make_shared<const std::string>(fetched.body, fetched.body_length)});
  }
  Etpan().mailimap_fetch_list_free(result);
  std::sort(messages.begin(), messages.end(),
            [](const ImapMessage& a, const ImapMessage& b) { return a.uid < b.uid; });
  return messages;
}

// Returns nullopt when no FETCH answer names this UID, for example after the message was expunged.
std::optional<std::vector<std::string>> ImapClient::Flags(std::uint32_t uid) {
  Session& s = *session_;
  // NOOP first: the server tells of messages other clients expunged meanwhile, which a
  // FETCH alone may still show.
  s.Begin();
  s.Check("NOOP", Etpan().mailimap_noop(s.imap));
  s.Begin();
  mailimap_set* set = Etpan().mailimap_set_new_single(uid);
  mailimap_fetch_type* type = Etpan().mailimap_fetch_type_new_fetch_att_list_empty();
  Etpan().mailimap_fetch_type_new_fetch_att_list_add(type, Etpan().mailimap_fetch_att_new_uid());
  Etpan().mailimap_fetch_type_new_fetch_att_list_add(type, Etpan().mailimap_fetch_att_new_flags());
  clist* result = nullptr;
  const int rc = Etpan().mailimap_uid_fetch(s.imap, set, type, &result);
  Etpan().mailimap_fetch_type_free(type);
  Etpan().mailimap_set_free(set);
  s.Check("UID FETCH " + std::to_string(uid) + " (FLAGS)", rc);
  std::optional<std::vector<std::string>> flags;
  if (result == nullptr) return flags;
  for (clistiter* it = clist_begin(result); it != nullptr; it = clist_next(it)) {
    auto* att = static_cast<mailimap_msg_att*>(clist_content(it));
    // Stays 0 unless this answer carries a UID, and a UID of 0 never matches a message.
    std::uint32_t found = 0;
    std::vector<std::string> names;
    for (clistiter* i = clist_begin(att->att_list); i != nullptr; i = clist_next(i)) {
      auto* item = static_cast<mailimap_msg_att_item*>(clist_content(i));
      if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC &&
          item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID) {
        found = item->att_data.att_static->att_data.att_uid;
      }
      if (item->att_type != MAILIMAP_MSG_ATT_ITEM_DYNAMIC || item->att_data.att_dyn == nullptr ||
          item->att_data.att_dyn->att_list == nullptr) {
        continue;
      }
      for (clistiter* f = clist_begin(item->att_data.att_dyn->att_list); f != nullptr;
           f = clist_next(f)) {
        auto* fetched = static_cast<mailimap_flag_fetch*>(clist_content(f));
        // Only FETCH_OTHER entries hold a flag; other kinds are skipped.
        if (fetched->fl_type != MAILIMAP_FLAG_FETCH_OTHER || fetched->fl_flag == nullptr) {
          continue;
        }
        const mailimap_flag* flag = fetched->fl_flag;
        // Only \Deleted, \Seen and keywords are reported; other system flags are left out of the
        // list.
        switch (flag->fl_type) {
          case MAILIMAP_FLAG_DELETED:
            names.push_back("\\Deleted");
            break;
          case MAILIMAP_FLAG_SEEN:
            names.push_back("\\Seen");
            break;
          case MAILIMAP_FLAG_KEYWORD:
            names.push_back(flag->fl_data.fl_keyword);
            break;
          default:
            break;
        }
      }
    }
    // When several answers carry this UID, the last one wins.
    if (found == uid) flags = std::move(names);
  }
  Etpan().mailimap_fetch_list_free(result);
  return flags;
}

namespace {

// "5", "5,7,9" for the texts.
std::string UidList(const std::vector<std::uint32_t>& uids) {
  // The UIDs joined by commas for the error texts: {5,7,9} gives "5,7,9", and an empty list gives
  // "".
  std::string text;
  for (std::uint32_t uid : uids) {
    if (!text.empty()) text += ',';
    text += std::to_string(uid);
  }
  return text;
}

}  // namespace

// Uses +FLAGS.SILENT, so the server does not answer with the new flags. An empty list sends
// nothing.
void ImapClient::AddFlag(const std::vector<std::uint32_t>& uids, const std::string& flag) {
  if (uids.empty()) return;
  Session& s = *session_;
  s.Begin();
  mailimap_set* set = SetOf(uids);
  mailimap_flag_list* flags = Etpan().mailimap_flag_list_new_empty();
  // \Deleted is a system flag; any other name is sent as a keyword.
  if (flag == "\\Deleted") {
    Etpan().mailimap_flag_list_add(flags, Etpan().mailimap_flag_new_deleted());
  } else {
    Etpan().mailimap_flag_list_add(flags, Etpan().mailimap_flag_new_flag_keyword(strdup(flag.c_str())));
  }
  mailimap_store_att_flags* store = Etpan().mailimap_store_att_flags_new_add_flags_silent(flags);
  const int rc = Etpan().mailimap_uid_store(s.imap, set, store);
  Etpan().mailimap_store_att_flags_free(store);
  Etpan().mailimap_set_free(set);
  // The flag list belongs to `store` and is freed with it, before Check may throw.
  s.Check("UID STORE " + UidList(uids) + " +FLAGS (" + flag + ")", rc);
}

// Picks the first way the server offers: MOVE, else COPY with \Deleted and UID EXPUNGE, else only
// the keyword. The caller learns which way was taken from the return value.
ImapMoveWay ImapClient::Move(const std::vector<std::uint32_t>& uids, const std::string& folder) {
  Session& s = *session_;
  const std::string uid_text = UidList(uids);
  if (s.Has("MOVE")) {
    s.Begin();
    mailimap_set* set = SetOf(uids);
    const int rc = Etpan().mailimap_uid_move(s.imap, set, ImapUtf7Encode(folder).c_str());
    Etpan().mailimap_set_free(set);
    s.Check("UID MOVE " + uid_text + " " + folder, rc);
    return ImapMoveWay::kMove;
  }
  // UID EXPUNGE removes only the given UIDs, so messages that other clients marked deleted stay
  // untouched. The copy must succeed before the originals are flagged.
  if (s.Has("UIDPLUS")) {
    s.Begin();
    mailimap_set* set = SetOf(uids);
    int rc = Etpan().mailimap_uid_copy(s.imap, set, ImapUtf7Encode(folder).c_str());
    Etpan().mailimap_set_free(set);
    s.Check("UID COPY " + uid_text + " " + folder, rc);
    AddFlag(uids, "\\Deleted");
    s.Begin();
    set = SetOf(uids);
    rc = Etpan().mailimap_uid_expunge(s.imap, set);
    Etpan().mailimap_set_free(set);
    s.Check("UID EXPUNGE " + uid_text, rc);
    return ImapMoveWay::kCopyExpunge;
  }
  // Without MOVE or UIDPLUS the message stays in its folder and is only marked with the keyword.
  AddFlag(uids, kReportedKeyword);
  return ImapMoveWay::kFlagged;
}

// Creating a folder that already exists counts as success.
void ImapClient::Create(const std::string& folder) {
  Session& s = *session_;
  s.Begin();
  const int rc = Etpan().mailimap_create(s.imap, ImapUtf7Encode(folder).c_str());
  // The ALREADYEXISTS response code is enough proof, with no LIST needed.
  if (rc == MAILIMAP_ERROR_CREATE && s.ServerText().find("ALREADYEXISTS") != std::string::npos) {
    return;
  }
  if (rc == MAILIMAP_ERROR_CREATE) {
    // Servers without the ALREADYEXISTS code: the folder counts as there when LIST finds it.
    const std::string refusal = s.ServerText();
    // The names List returns are decoded to UTF-8 and must equal `folder` exactly, letter case
    // included.
    for (const ImapFolder& existing : List()) {
      if (existing.name == folder) return;
    }
    throw EImapError("The IMAP server " + s.Peer() + " refused CREATE " + Quoted(folder) + ": " +
                     refusal);
  }
  // Success passes through Check; any other error code raises the usual error.
  s.Check("CREATE " + folder, rc);
}

}  // namespace tattlo

// A real IMAP server for the mailbox tests: Dovecot started in the foreground with a
// configuration of its own in a temporary folder (Maildir store, a password file with one
// user, TLS with a test authority), listening on loopback addresses of its own, stopped
// when the object is dropped. Runs as the current user; under root the mail processes take
// the uid of "nobody", as Dovecot never serves mail as root. Python's imaplib (imap_peek.py)
// is the second client that puts messages in and shows where they are.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace tattlo::testing {

// Which extensions the server names after the login.
enum class DovecotCapabilities {
  kAll,            // MOVE and UIDPLUS among them
  kNoMove,         // UIDPLUS, no MOVE
  kNoMoveUidplus,  // neither
};

// One message as the second client sees it.
struct PeekedMessage {
  std::string folder;
  unsigned uid = 0;
  std::string flags;  // sorted, space-separated, without \Recent
  std::string sha256;
};

class DovecotServer {
 public:
  static constexpr char kUser[] = "tester";
  static constexpr char kPassword[] = "secret";
  static constexpr int kImapPort = 10143;   // plain, STARTTLS offered
  static constexpr int kImapsPort = 10993;  // implicit TLS
  // A folder the user may read and not change (SELECT answers [READ-ONLY]).
  static constexpr char kReadOnlyFolder[] = "Frozen";

  // Listens on `address` and `wrong_name_address`, whose name the certificate does not
  // carry. Error() says why when it did not start.
  DovecotServer(const std::string& address, const std::string& wrong_name_address,
                DovecotCapabilities capabilities = DovecotCapabilities::kAll);
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  const std::string& Error() const { return error_; }
  const std::string& Address() const { return address_; }
  // The test authority's certificate (PEM).
  std::string Authority() const { return certificates_.Authority(); }

  // Through the second client: appends the messages (their bytes) to the folder, in order.
  void Append(const std::string& folder, const std::vector<std::string>& messages,
              const std::string& flags = "");
  void Create(const std::string& folder);
  void Delete(const std::string& folder);
  // Another client expunges the message.
  void Expunge(const std::string& folder, unsigned uid);
  // Every message of every folder.
  std::vector<PeekedMessage> Show();
  // Puts the message into the folder's Maildir on disk (for a folder the user cannot
  // write through IMAP).
  void Deliver(const std::string& folder, const std::string& bytes);
  // The server's log, for failure texts.
  std::string Log() const;

 private:
  std::string Peek(const std::vector<std::string>& args);
  bool WaitForPort(int port);
  bool WaitForStart();
  bool Listening(int port) const;

  TempDir dir_;
  TestCertificates certificates_;
  std::string address_;
  std::string error_;
  pid_t pid_ = -1;
  uid_t mail_uid_ = 0;
  gid_t mail_gid_ = 0;
  int delivered_ = 0;
};

}  // namespace tattlo::testing

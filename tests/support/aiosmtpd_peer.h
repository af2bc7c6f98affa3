// The real SMTP server of the mail tests (aiosmtpd) and the read-back of what it received
// through Python's email package.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server_process.h"
#include "support/temp_dir.h"

namespace tattlo::testing {

inline constexpr char kSystemPython[] = "/usr/bin/python3";

// What a mail program shows of one received message.
struct ReadBack {
  std::map<std::string, std::string> headers;  // decoded values
  struct Mailbox {
    std::string header, name, address;
  };
  std::vector<Mailbox> mailboxes;
  std::string body;  // the text, line ends as LF
  struct File {
    std::string name, bytes, type;
  };
  std::vector<File> attachments;
  std::vector<std::string> defects;
};

struct Received {
  std::string user;  // the authenticated login, empty without authentication
  std::string mail_from;
  std::vector<std::string> rcpt_to;
  std::string data;  // as the server stored it (dot-unstuffed)
  std::string peer;  // the client's address and port of the session that carried it
  std::string path;
};

// How the server offers TLS; the certificate and key files are needed for all but kNone.
struct AiosmtpdTls {
  enum Mode { kNone, kStartTls, kRequireStartTls, kImplicit } mode = kNone;
  std::string cert, key;
};

class AiosmtpdServer {
 public:
  // Starts the server on host:port; skips the test (by leaving Running() false) when
  // aiosmtpd is not installed.
  // With `pipelining` the server offers PIPELINING; with `hold_data_reply` it stores each
  // message and never answers the message's end.
  AiosmtpdServer(const std::string& host, int port, bool auth_required = false,
                 const AiosmtpdTls& tls = {}, bool pipelining = false,
                 bool hold_data_reply = false);
  bool Running() const { return process_ != nullptr; }
  const std::string& Error() const { return error_; }

  // The messages received so far, in order.
  std::vector<Received> Messages() const;

 private:
  TempDir spool_;
  std::unique_ptr<ServerProcess> process_;
  std::string error_;
};

// Python's reading of a stored message.
ReadBack ReadBackMessage(const std::string& path);

// Where a mail reader can still read one of the own addresses in a stored message, after
// undoing every encoding and escape it and a person would (readable_addresses.py), each as
// "where: text"; empty when nowhere.
std::vector<std::string> ReadableOwnAddresses(const std::string& path,
                                              const std::vector<std::string>& own);

// The text of the hex the read-back scripts print ("-" for an empty text).
std::string Unhex(const std::string& hex);

// The folder of the helper scripts (this file's folder).
std::string MailTestDir();

}  // namespace tattlo::testing

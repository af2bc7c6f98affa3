// A scripted SMTP server on loopback for the replies real servers rarely give: it answers
// every command from a table (prefix -> reply) with defaults for a plain session, and keeps
// a transcript of what the client sent.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_server.h"

namespace tattlo::testing {

struct SmtpTranscript {
  std::vector<std::string> commands;  // every command line, without CR LF
  std::vector<std::string> data;      // the data lines as received (still dot-stuffed)
  bool data_ended = false;            // the final "." arrived
  bool closed_by_client = false;      // the client closed the connection
};

struct SmtpScript {
  std::string greeting = "220 scripted.test ESMTP\r\n";
  std::string ehlo = "250-scripted.test\r\n250 AUTH LOGIN PLAIN\r\n";
  // Replies by command prefix, checked in order before the defaults.
  std::vector<std::pair<std::string, std::string>> replies;
  std::string data_end = "250 accepted\r\n";
  bool close_after_data_end = false;
};

class ScriptedSmtpServer {
 public:
  ScriptedSmtpServer(const std::string& address, SmtpScript script)
      : script_(std::move(script)),
        server_(address, 0, [this](LoopbackPeer& peer) { Serve(peer); }) {}

  const std::string& Address() const { return server_.Address(); }
  uint16_t Port() const { return server_.Port(); }

  // The transcript once the session has ended (waits for it).
  SmtpTranscript Transcript() {
    server_.WaitFinished(1);
    std::lock_guard<std::mutex> hold(lock_);
    return transcript_;
  }

 private:
  std::string ReplyTo(const std::string& command, int& auth_step, bool& in_data) {
    for (const auto& [prefix, reply] : script_.replies) {
      if (command.rfind(prefix, 0) == 0) {
        if (reply.rfind("334", 0) == 0 && command.rfind("AUTH", 0) == 0) auth_step = 1;
        if (reply.rfind("354", 0) == 0) in_data = true;
        return reply;
      }
    }
    if (auth_step == 1) {
      auth_step = 2;
      return "334 UGFzc3dvcmQ6\r\n";
    }
    if (auth_step == 2) {
      auth_step = 0;
      return "235 2.7.0 Authentication successful\r\n";
    }
    if (command.rfind("EHLO", 0) == 0) return script_.ehlo;
    if (command.rfind("AUTH LOGIN", 0) == 0) {
      auth_step = 1;
      return "334 VXNlcm5hbWU6\r\n";
    }
    if (command == "DATA") {
      in_data = true;
      return "354 End data with <CR><LF>.<CR><LF>\r\n";
    }
    if (command == "QUIT") return "221 bye\r\n";
    return "250 ok\r\n";
  }

  void Serve(LoopbackPeer& peer) {
    peer.Send(script_.greeting);
    int auth_step = 0;
    bool in_data = false;
    while (true) {
      std::string line = peer.ReadLine();
      std::lock_guard<std::mutex> hold(lock_);
      if (line.empty() || line.back() != '\n') {
        transcript_.closed_by_client = true;
        return;
      }
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (in_data) {
        if (line != ".") {
          transcript_.data.push_back(line);
          continue;
        }
        in_data = false;
        transcript_.data_ended = true;
        peer.Send(script_.data_end);
        if (script_.close_after_data_end) return;
        continue;
      }
      transcript_.commands.push_back(line);
      const std::string reply = ReplyTo(line, auth_step, in_data);
      if (!reply.empty()) peer.Send(reply);
      if (line == "QUIT") return;
    }
  }

  SmtpScript script_;
  std::mutex lock_;
  SmtpTranscript transcript_;
  LoopbackServer server_;  // last: its threads stop before the members above go
};

}  // namespace tattlo::testing

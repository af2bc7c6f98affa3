// Web pages served on a loopback address for the browser tests: one HTTP/1.1 answer per
// connection, 404 for a path that was not added.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace tattlo::testing {

class HttpPages {
 public:
  explicit HttpPages(const std::string& address)
      : server_(address, 0, [this](LoopbackPeer& peer) { Serve(peer); }) {}

  // `headers`: extra header lines, each ending in CR LF.
  void Add(const std::string& path, const std::string& html, const std::string& headers = "") {
    std::lock_guard lock(mutex_);
    pages_[path] = {html, headers};
  }

  std::string Url(const std::string& path) const {
    return "http://" + server_.Address() + ":" + std::to_string(server_.Port()) + path;
  }

  // The paths asked for, in the order the requests arrived.
  std::vector<std::string> Requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  struct Page {
    std::string html;
    std::string headers;
  };

  void Serve(LoopbackPeer& peer) {
    const std::string request = peer.ReadUntil("\r\n\r\n");
    const auto first = request.find(' ');
    const auto second = request.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return;
    const std::string path = request.substr(first + 1, second - first - 1);
    Page page{"not here", ""};
    std::string status = "404 Not Found";
    {
      std::lock_guard lock(mutex_);
      requested_.push_back(path);
      if (auto it = pages_.find(path); it != pages_.end()) {
        page = it->second;
        status = "200 OK";
      }
    }
    peer.Send("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\n" +
              page.headers + "Content-Length: " + std::to_string(page.html.size()) +
              "\r\nConnection: close\r\n\r\n" + page.html);
  }

  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::vector<std::string> requested_;
  LoopbackServer server_;  // last: stops before the pages go
};

}  // namespace tattlo::testing

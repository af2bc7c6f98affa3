// Shared pieces of the mail benchmarks: a temporary file and a report of about 10 KiB.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <string>

#include "mail/mail_message.h"

namespace tattlo::bench {

class TempFile {
 public:
  TempFile(const std::string& name, const std::string& content) {
    char folder[] = "/tmp/tattlo-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = folder;
    path_ = folder_ + "/" + name;
    FILE* f = fopen(path_.c_str(), "wb");
    if (f == nullptr || fwrite(content.data(), 1, content.size(), f) != content.size()) {
      throw std::runtime_error("cannot write " + path_);
    }
    fclose(f);
  }
  ~TempFile() {
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

inline std::string RandomBytes(size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A report as the program sends one: two recipients, a read receipt, 10 KiB of text.
inline MailMessage Report() {
  MailMessage message;
  message.From = {"Tattlo", "reporter@example.org"};
  message.ReceiptRecipient = message.From;
  message.Subject = "Virus report";
  message.Recipients.ParseAddresses("abuse@one.example,abuse@two.example");
  for (int i = 0; i < 128; ++i) {
    message.Body.push_back("Received: from relay" + std::to_string(i) +
                           ".example.net ([192.0.2.1]) by mx.example.org with SMTP id 4711");
  }
  return message;
}

}  // namespace tattlo::bench

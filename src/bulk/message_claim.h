// A message of a mailbox held by one run, so that runs at once on one mailbox share its
// messages out: an exclusive lock on a small file named after the source and the message's
// key, in the program folder's ".claims/". The system ends the lock however the run ends, a
// killed run included, and the next run takes the message over.
#pragma once

#include <string>
#include <utility>

namespace tattlo {

inline constexpr char kClaimsFolderName[] = ".claims/";

class MessageClaim {
 public:
  // `folder`: the claims folder with its trailing separator, made when first needed.
  explicit MessageClaim(std::string folder) : folder_(std::move(folder)) {}
  ~MessageClaim() { Release(); }
  MessageClaim(const MessageClaim&) = delete;
  MessageClaim& operator=(const MessageClaim&) = delete;

  // Ends any claim held, then claims the message; false when another run holds it. Raises
  // EFileError when the claims folder or file cannot be made.
  bool Claim(const std::string& source, const std::string& key);
  // Ends the claim (its file is removed).
  void Release();
  bool Held() const { return fd_ >= 0; }
  // True when another run holds this message now (this run's own claim is not counted).
  bool HeldElsewhere(const std::string& source, const std::string& key) const;

 private:
  std::string PathOf(const std::string& source, const std::string& key) const;

  std::string folder_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace tattlo

// What runs on a mailbox remember between them, in the contact cache file beside the
// history: the messages set aside (they stay in their mailbox, and later runs pass them
// over) and an IMAP folder's UIDVALIDITY, without which a stored UID names no message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tattlo {

class ContactCache;

// The word stored for a message set aside.
inline constexpr char kProgressKept[] = "kept";
// The word stored for a message reported that stays where it is (an mbox is never written).
inline constexpr char kProgressReported[] = "reported";

class SourceProgress {
 public:
  // `cache` outlives this object.
  explicit SourceProgress(ContactCache& cache) : cache_(cache) {}

  // The fate recorded for the message (a SourceMessage's key) of the source; empty when
  // none. Raises ECacheError when the file cannot be read.
  std::string Fate(const std::string& source, const std::string& message);
  // Records (or replaces) the message's fate. Raises ECacheError when it cannot be written.
  void Record(const std::string& source, const std::string& message, const std::string& fate);
  // Forgets every message of the source (its UIDVALIDITY changed: the keys name other
  // messages now).
  void Forget(const std::string& source);

  std::optional<std::uint32_t> UidValidity(const std::string& source);
  void SetUidValidity(const std::string& source, std::uint32_t value);

 private:
  ContactCache& cache_;
};

}  // namespace tattlo

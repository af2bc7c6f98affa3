// The mbox source: the listing is made once when the run opens the file; every message is
// read again from its place when it is taken, which also shows whether the file was written
// anew meanwhile.
#include "bulk/mbox_source.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "bulk/source_progress.h"
#include "report/message_file.h"
#include "text/errors.h"
#include "text/sha256.h"

namespace tattlo {

// Only stores its arguments. The file is not touched until Open, so until then Name() gives the
// path as it was given.
MboxSource::MboxSource(std::string path, SourceProgress& progress, std::string claims_folder,
                       std::uintmax_t limit)
    : path_(std::move(path)),
      progress_(progress),
      limit_(limit),
      claim_(std::move(claims_folder)) {}

MboxSource::~MboxSource() = default;

size_t MboxSource::Open() {
  // The real path makes Name(), and with it every key and claim, the same for every run on this
  // file however it was named; realpath allocates the text, which is freed once copied.
  char* real = ::realpath(path_.c_str(), nullptr);
  if (real == nullptr) {
    throw TattloError("Cannot open the mbox file " + path_ + ": " + std::strerror(errno));
  }
  path_ = real;
  std::free(real);
  file_ = std::make_unique<MboxFile>(path_);
  listing_ = file_->List();
  // An empty file, or one of empty lines only, opens with no messages; text with no "From " line
  // that starts a message is refused.
  if (listing_.messages.empty() && listing_.leading > 0) {
    throw TattloError(path_ + " is no mbox file: no line in it starts a message with \"From \"");
  }
  return listing_.messages.size();
}

// The key is the digest of the bytes as read, so an identical message gets the same key wherever
// it lies. Identical copies are numbered in the order met: three copies give Name():D, Name():D:2
// and Name():D:3.
std::string MboxSource::KeyOf(const std::string& bytes, std::map<std::string, int>& copies) const {
  const std::string digest = Sha256Hex(bytes);
  const int copy = ++copies[digest];
  std::string key = Name();
  key.append(":").append(digest);
  if (copy > 1) key.append(":").append(std::to_string(copy));
  return key;
}

TakeResult MboxSource::Take(SourceMessage& message, std::string& why) {
  // A message still in hand when the next is taken is counted as left, and its claim is released.
  if (in_hand_) Done(MessageFate::kLeft);
  if (!file_) {
    why = "The mbox file " + path_ + " is not open";
    return TakeResult::kError;
  }
  // The bytes before the first message are told once per run, as a skipped entry ahead of every
  // message.
  if (listing_.leading > 0 && !leading_told_) {
    leading_told_ = true;
    message.name = "the start of " + path_;
    why = std::to_string(listing_.leading) +
          " bytes before the first \"From \" line, which start no message";
    return TakeResult::kSkipped;
  }
  while (next_ < listing_.messages.size()) {
    const size_t index = next_++;
    const MboxEntry& entry = listing_.messages[index];
    if (entry.end - entry.body > limit_) {
      // Measured by its place: a huge message is never loaded.
      message.name = "message " + std::to_string(index + 1);
      why = MessageFaultWords(MessageFault::kTooLarge, limit_);
      return TakeResult::kSkipped;
    }
    auto bytes = std::make_shared<std::string>();
    // A failed read means the file is no longer the one listed; Read has set `why`, and the run
    // stops.
    if (!file_->Read(listing_.messages[index], *bytes, why)) return TakeResult::kError;
    std::string key = KeyOf(*bytes, copies_);
    try {
      // A fate recorded by an earlier run (reported or kept) passes the message over without a
      // claim.
      if (!progress_.Fate(Name(), key).empty()) {
        ++passed_over_;
        continue;
      }
      if (!claim_.Claim(Name(), key)) {
        // Kept so that CountLeft can ask again, when the run ends, whether that run still holds
        // it.
        held_elsewhere_.push_back(std::move(key));
        continue;
      }
      // Another run may have dealt with it between the look above and the claim.
      if (!progress_.Fate(Name(), key).empty()) {
        claim_.Release();
        ++passed_over_;
        continue;
      }
    } catch (const std::exception& e) {
      why = e.what();
      return TakeResult::kError;
    }
    in_hand_ = true;
    key_ = key;
    name_ = "message " + std::to_string(index + 1);
    message.name = name_;
    message.key = std::move(key);
    message.bytes = std::move(bytes);
    return TakeResult::kMessage;
  }
  return TakeResult::kEnd;
}

std::string MboxSource::Done(MessageFate fate) {
  if (!in_hand_) return std::string();
  in_hand_ = false;
  std::string line;
  // The fate is recorded before the claim is released, so a run that claims the message next finds
  // the fate at its second look.
  if (fate == MessageFate::kReported || fate == MessageFate::kKept) {
    const bool reported = fate == MessageFate::kReported;
    try {
      progress_.Record(Name(), key_, reported ? kProgressReported : kProgressKept);
    } catch (const std::exception& e) {
      // Done never raises: a failed record becomes the line for the info area.
      line = name_ + (reported ? ": reported" : ": kept") +
             ", but not noted as done, so a later run may take it again: " + e.what();
    }
  } else if (fate == MessageFate::kLeft) {
    ++left_;
  }
  claim_.Release();
  return line;
}

SourceLeft MboxSource::CountLeft() {
  SourceLeft result;
  result.left = left_ + (in_hand_ ? 1 : 0);
  if (!file_) return result;
  // Held by another run counts as taken; no fate recorded counts as left; a recorded fate counts
  // as neither.
  auto count = [&](const std::string& key) {
    if (claim_.HeldElsewhere(Name(), key)) {
      ++result.taken;
    } else if (progress_.Fate(Name(), key).empty()) {
      ++result.left;
    }
  };
  try {
    // Keys held elsewhere when met are looked at again: their run may have ended with a fate, let
    // them go without one, or hold them still.
    for (const std::string& key : held_elsewhere_) count(key);
    // A copy, so the numbering of identical copies goes on from where Take stopped without
    // changing what Take will number.
    std::map<std::string, int> copies = copies_;
    std::string bytes;
    std::string why;
    for (size_t index = next_; index < listing_.messages.size(); ++index) {
      const MboxEntry& entry = listing_.messages[index];
      if (entry.end - entry.body > limit_) continue;  // skipped, not left
      if (!file_->Read(entry, bytes, why)) {
        // A failed read counts this entry and every one after it as left, unread.
        result.left += listing_.messages.size() - index;
        break;
      }
      count(KeyOf(bytes, copies));
    }
  } catch (const std::exception&) {
    // The counts are what could be read.
  }
  return result;
}

}  // namespace tattlo

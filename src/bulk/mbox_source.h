// An mbox file as the source of a bulk run. The file is only read, never written: which of
// its messages were reported or set aside is kept in the runs' memory by the message's
// SHA-256, and later runs pass those over. Runs at once share the messages out by claims.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bulk/mbox_reader.h"
#include "bulk/message_claim.h"
#include "bulk/message_source.h"

namespace tattlo {

class SourceProgress;

class MboxSource : public MessageSource {
 public:
  // `progress` outlives the source; `claims_folder`: see MessageClaim. A message larger than
  // `limit` bytes is skipped unread.
  MboxSource(std::string path, SourceProgress& progress, std::string claims_folder,
             std::uintmax_t limit = SIZE_MAX - 1);
  ~MboxSource() override;

  // "mbox:" and the file's real path (the path as given before Open).
  std::string Name() const override { return "mbox:" + path_; }
  size_t Open() override;
  TakeResult Take(SourceMessage& message, std::string& why) override;
  std::string Done(MessageFate fate) override;
  SourceLeft CountLeft() override;
  size_t PassedOver() const override { return passed_over_; }
  bool ReadOnly() const override { return true; }

  // The largest message of the file (known after Open).
  std::uint64_t Largest() const { return listing_.largest; }

 private:
  // The key of a message of these bytes; counts identical copies in `copies`.
  std::string KeyOf(const std::string& bytes, std::map<std::string, int>& copies) const;

  std::string path_;
  SourceProgress& progress_;
  std::uintmax_t limit_;
  MessageClaim claim_;
  std::unique_ptr<MboxFile> file_;
  MboxListing listing_;
  bool leading_told_ = false;
  size_t next_ = 0;
  // Identical copies met so far, by digest: the n-th copy's key ends in ":n".
  std::map<std::string, int> copies_;
  // The message in hand.
  bool in_hand_ = false;
  std::string key_;
  std::string name_;
  // Messages of this run left for a later one, and keys another run held when met.
  size_t left_ = 0;
  std::vector<std::string> held_elsewhere_;
  size_t passed_over_ = 0;
};

}  // namespace tattlo

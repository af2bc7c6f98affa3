// A folder of saved messages, one message per file, as a bulk run's source. A file is
// claimed before it is read (runs at once never take the same file), deleted only once its
// message is dealt with and only when it is still the file that was read.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "bulk/bulk_folder.h"
#include "bulk/message_source.h"

namespace tattlo {

class FolderSource : public MessageSource {
 public:
  // `folder` with its trailing separator; files larger than `limit` bytes are skipped unread.
  FolderSource(std::string folder, std::uintmax_t limit);

  std::string Name() const override { return folder_; }
  size_t Open() override;
  TakeResult Take(SourceMessage& message, std::string& why) override;
  std::string Done(MessageFate fate) override;
  SourceLeft CountLeft() override;
  void KeptAt(const std::string& path) override;
  bool KnownByText() const override { return false; }

 private:
  // Appends the folder's entries not passed over to the listing; false when the folder
  // cannot be read (`why` says why).
  bool ListFolder(std::string& why);

  std::string folder_;
  std::uintmax_t limit_;
  ClaimedFile claim_;
  // Names passed over in this run: entries skipped, files another run holds, files that
  // changed or could not be deleted, and "_TL" files the run kept into this very folder.
  std::set<std::string> passed_over_;
  // The entries of the last listing not yet looked at; listings in a row that gave nothing
  // to claim; whether a file of the listing was replaced while it was read.
  std::deque<std::string> listed_;
  int fruitless_listings_ = 0;
  bool replaced_ = false;
  // The "_TL" files the run made in this folder, and the entries it skipped.
  std::set<std::string> own_kept_;
  std::set<std::string> skipped_names_;
};

}  // namespace tattlo

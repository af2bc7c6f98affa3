// What the Maildir and mbox source tests share: the runs' memory in a real cache file, the
// reference reader (Python's mailbox module) and a loop that takes every message of a source.
#pragma once

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bulk/message_source.h"
#include "bulk/source_progress.h"
#include "config/settings.h"
#include "contacts/contact_cache.h"
#include "investigate/investigation.h"
#include "support/aiosmtpd_peer.h"
#include "support/recording_notifier.h"
#include "support/run_process.h"
#include "support/status_recorder.h"

namespace tattlo::testing {

// The runs' memory of one run, in the cache file `database` of the program folder `app`; a
// run in another thread makes its own on the same file.
struct RunMemory {
  RunMemory(const std::string& app, const std::string& database)
      : config(app),
        investigation(config, status),
        cache(app, notifier, investigation, ContactCache::DefaultClock(), database),
        progress(cache) {}
  Settings config;
  StatusRecorder status;
  RecordingNotifier notifier;
  Investigation investigation;
  ContactCache cache;
  SourceProgress progress;
};

struct ReadMessage {
  std::string name;
  std::string bytes;
};

// The messages Python's mailbox module reads from `path` ("mbox" or "maildir"); see
// read_mailbox.py.
inline std::vector<ReadMessage> ReferenceMessages(const std::string& kind,
                                                  const std::string& path) {
  const ProcessResult result =
      RunProcess(kSystemPython, {MailTestDir() + "read_mailbox.py", kind, path});
  if (result.exit_code != 0) throw std::runtime_error("read_mailbox.py: " + result.err);
  std::vector<ReadMessage> messages;
  size_t at = 0;
  while (at < result.out.size()) {
    const size_t line_end = result.out.find('\n', at);
    const std::string line = result.out.substr(at, line_end - at);
    const size_t space = line.find(' ');
    const size_t length = std::stoul(line.substr(0, space));
    messages.push_back({line.substr(space + 1), result.out.substr(line_end + 1, length)});
    at = line_end + 1 + length + 1;
  }
  return messages;
}

struct Taken {
  std::string name;
  std::string key;
  std::string bytes;
};

// Takes every message of an opened source, telling it the fate `fate_of` gives (by the
// message's place in the run; none: left); skipped entries are collected in `skipped` with why.
inline std::vector<Taken> TakeAll(
    MessageSource& source, const std::function<MessageFate(size_t)>& fate_of = {},
    std::vector<std::pair<std::string, std::string>>* skipped = nullptr,
    std::string* error = nullptr) {
  std::vector<Taken> taken;
  for (;;) {
    SourceMessage message;
    std::string why;
    const TakeResult result = source.Take(message, why);
    if (result == TakeResult::kEnd) break;
    if (result == TakeResult::kError) {
      if (error != nullptr) *error = why;
      break;
    }
    if (result == TakeResult::kSkipped) {
      if (skipped != nullptr) skipped->emplace_back(message.name, why);
      continue;
    }
    taken.push_back({message.name, message.key, *message.bytes});
    source.Done(fate_of ? fate_of(taken.size() - 1) : MessageFate::kLeft);
  }
  return taken;
}

}  // namespace tattlo::testing

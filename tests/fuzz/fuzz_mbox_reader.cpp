// The mbox reader on any bytes: the messages it lists and reads equal those of a plain
// line-by-line reading of the whole text kept here (the same rule: a "From " line at the
// start or after an empty line starts a message; the empty line before it and one at the
// end belong to no message; one '>' less before "From ").
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/mbox_reader.h"
#include "fuzz/fuzz_check.h"

namespace {

bool IsEmptyLine(std::string_view line) { return line == "\n" || line == "\r\n"; }

std::vector<std::string> PlainReading(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  std::vector<std::string> messages;
  bool open = false;
  std::string current;
  std::string pending_empty;  // an empty line not yet known to be part of the message
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const bool after_empty = i == 0 || IsEmptyLine(lines[i - 1]);
    if (line.starts_with("From ") && after_empty) {
      if (open) messages.push_back(current);
      open = true;
      current.clear();
      pending_empty.clear();
      continue;
    }
    if (!open) continue;
    current += pending_empty;
    pending_empty.clear();
    if (IsEmptyLine(line)) {
      pending_empty = std::string(line);
    } else {
      std::string quoted(line);
      size_t quotes = 0;
      while (quotes < quoted.size() && quoted[quotes] == '>') ++quotes;
      if (quotes > 0 && std::string_view(quoted).substr(quotes).starts_with("From ")) {
        quoted.erase(0, 1);
      }
      current += quoted;
    }
  }
  if (open) messages.push_back(current);
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("mbox", 0);
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    tattlo::MboxFile file("/proc/self/fd/" + std::to_string(fd));
    const tattlo::MboxListing listing = file.List();
    FUZZ_CHECK(listing.size == size);
    std::uint64_t last_end = 0;
    std::vector<std::string> messages;
    for (const tattlo::MboxEntry& entry : listing.messages) {
      FUZZ_CHECK(entry.start >= last_end && entry.start < entry.end + 1);
      FUZZ_CHECK(entry.start < entry.body || entry.body == size);
      FUZZ_CHECK(entry.body <= entry.end && entry.end <= size);
      FUZZ_CHECK(std::string_view(text).substr(entry.start).starts_with("From "));
      last_end = entry.end;
      std::string message;
      std::string why;
      FUZZ_CHECK(file.Read(entry, message, why));
      messages.push_back(message);
    }
    FUZZ_CHECK(messages == PlainReading(text));
  } catch (const std::exception&) {
  }
  ::close(fd);
  return 0;
}

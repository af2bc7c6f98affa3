// A large mbox file as a bulk run's source: the time to list its messages against
// `grep -c '^From '` over the same file, and the peak memory of listing it and of reading
// every message once (as a run takes them) against its largest message.
//
// Usage: bench_bulk_mbox_tool [MEGABYTES] [FOLDER]   (default 2048 MB in /tmp)
// The file is made here, read warm by each contender (the best of three runs), and deleted
// at the end. When the folder has not room for it and as much again, a smaller file is made
// and the output says so.
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "bulk/mbox_reader.h"
#include "text/sha256.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;
// One message this large, the rest between 2 and 60 kB.
constexpr std::uint64_t kLargest = 24 * kMiB;

// Writes a file of about `bytes` bytes of ordinary spam; the number of messages.
size_t MakeMbox(const std::string& path, std::uint64_t bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::mt19937 random(7);
  const std::string line =
      "Dear winner, claim your prize of 1.000.000.00 at once by answering this mail.\n";
  std::uint64_t written = 0;
  size_t count = 0;
  std::string message;
  while (written < bytes) {
    const std::uint64_t body =
        count == 3 ? kLargest : 2000 + static_cast<std::uint64_t>(random() % 58000);
    message =
        "From spammer@example.net  Mon Jun 24 17:05:27 2002\n"
        "Received: from relay.example.net ([192.0.2.7]) by mx.example.org\n"
        "Message-ID: <" +
        std::to_string(count) +
        "@example.net>\n"
        "Subject: you have won\n\n";
    for (std::uint64_t size = 0; size < body; size += line.size()) message += line;
    message += ">From the desk of the director\n\n";
    std::fwrite(message.data(), 1, message.size(), file);
    written += message.size();
    ++count;
  }
  std::fclose(file);
  return count;
}

// Runs `work` in a child process: its time in seconds (the best of three) and its peak
// resident size in bytes.
std::pair<double, long> Measure(const std::function<void()>& work) {
  double best = 1e9;
  long peak = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      work();
      std::_Exit(0);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    peak = std::max(peak, usage.ru_maxrss * 1024L);
  }
  return {best, peak};
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const std::string folder = argc > 2 ? argv[2] : "/tmp";
  struct statvfs room {};
  if (::statvfs(folder.c_str(), &room) == 0) {
    const std::uint64_t free_mb = room.f_bavail * room.f_frsize / kMiB;
    if (free_mb < 2 * megabytes) {
      std::printf("only %llu MB free in %s: the file is %llu MB instead of %llu MB\n",
                  static_cast<unsigned long long>(free_mb), folder.c_str(),
                  static_cast<unsigned long long>(free_mb / 2),
                  static_cast<unsigned long long>(megabytes));
      megabytes = free_mb / 2;
    }
  }
  const std::string path = folder + "/tattlo-bench-" + std::to_string(::getpid()) + ".mbox";
  const size_t made = MakeMbox(path, megabytes * kMiB);

  // Into a file: GNU grep stops at the first match when its output is /dev/null.
  const std::string grep = "grep -c '^From ' " + path + " >" + path + ".count";
  const auto [grep_seconds, grep_peak] = Measure([&] { std::_Exit(std::system(grep.c_str())); });
  tattlo::MboxListing listing;
  {
    tattlo::MboxFile file(path);
    listing = file.List();
  }
  const auto [list_seconds, list_peak] = Measure([&] {
    tattlo::MboxFile file(path);
    if (file.List().messages.size() != made) std::_Exit(1);
  });
  // As a run takes them: each message read from its place, its quoting undone, its digest.
  const auto [read_seconds, read_peak] = Measure([&] {
    tattlo::MboxFile file(path);
    const tattlo::MboxListing listed = file.List();
    std::string message;
    std::string why;
    for (const tattlo::MboxEntry& entry : listed.messages) {
      if (!file.Read(entry, message, why)) std::_Exit(1);
      tattlo::Sha256Hex(message);
    }
  });
  std::remove(path.c_str());
  std::remove((path + ".count").c_str());

  const double size_mb = static_cast<double>(listing.size) / kMiB;
  const double largest_mb = static_cast<double>(listing.largest) / kMiB;
  std::printf("mbox %.0f MB, %zu messages (found %zu), largest %.1f MB\n", size_mb, made,
              listing.messages.size(), largest_mb);
  std::printf("grep -c '^From ': %.2f s\n", grep_seconds);
  std::printf(
      "listing:          %.2f s (%.2f x grep), peak resident %.1f MB (%.2f x the largest)\n",
      list_seconds, list_seconds / grep_seconds, static_cast<double>(list_peak) / kMiB,
      static_cast<double>(list_peak) / static_cast<double>(listing.largest));
  std::printf(
      "listing and reading every message: %.2f s, peak resident %.1f MB (%.2f x the "
      "largest)\n",
      read_seconds, static_cast<double>(read_peak) / kMiB,
      static_cast<double>(read_peak) / static_cast<double>(listing.largest));
  (void)grep_peak;
  return 0;
}

// The loopback SMTP sink as a process of its own, for benchmarks that time whole programs:
// accepts every message on HOST:PORT until SIGTERM or SIGINT, then prints how many it took.
// Usage: bench_smtp_sink_tool HOST PORT
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "support/smtp_sink.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the sink's thread starts
  tattlo::bench::SmtpSink sink(argv[1], std::atoi(argv[2]));
  std::printf("listening on %s:%d\n", argv[1], sink.Port());
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  std::fprintf(stderr, "sink: %ld messages, %ld bytes of data\n", sink.Messages(),
               sink.DataBytes());
  return 0;
}

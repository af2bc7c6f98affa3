// Trace route over a real routed path between network namespaces, compared hop by hop
// with Debian's traceroute -I run as root in the same namespace: by root on raw sockets,
// and by an ordinary user without capabilities on ICMP datagram sockets.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "investigate/trace_names.h"
#include "investigate/trace_route.h"
#include "net/icmp_echo_client.h"
#include "net/net_errors.h"
#include "support/network_namespaces.h"
#include "support/other_user.h"

namespace tattlo {
namespace {

using testing::NamespaceNetwork;
using testing::RunCommand;
using testing::RunInNetworkNamespace;
using testing::ScopedNetworkNamespace;

// Keeps rows in a map keyed by hop, so a hop written twice keeps only its last row, iteration runs
// in hop order, and rows.size() counts distinct hops.
class TableRows : public TraceTable {
 public:
  void ClearRows() override { rows.clear(); }
  void SetRow(int hop, const TraceRow& row) override { rows[hop] = row; }
  std::map<int, TraceRow> rows;
};

// Drops every status text; these tests judge only the rows and how the trace ended.
class NoStatus : public StatusLine {
 public:
  void SetStatus(const std::string&) override {}
};

// The hop addresses of `traceroute -I -n`, "*" for a hop without answer.
std::vector<std::string> TracerouteHops(const std::string& output) {
  std::vector<std::string> hops;
  std::istringstream lines(output);
  std::string line;
  // The first line is traceroute's header, read and thrown away before the hop lines.
  std::getline(lines, line);  // "traceroute to ..."
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string hop, address;
    // Takes the first two whitespace-separated fields, the hop number and the address or "*"; a
    // line with fewer than two fields adds nothing.
    if (fields >> hop >> address) hops.push_back(address);
  }
  return hops;
}

// Who traces: root (raw sockets), or the other user with its group in the namespace's
// ping_group_range (datagram sockets).
enum class Tracer { kRoot, kOtherUser };

// Each TEST_P runs once per Tracer value (see the instantiation below), so every route is traced
// by root and by the unprivileged user.
class TraceNamespace : public ::testing::TestWithParam<Tracer> {
 protected:
  void SetUp() override {
    if (auto reason = NamespaceNetwork::Unavailable()) GTEST_SKIP() << *reason;
    // A fresh namespace network for each test; TearDown's reset destroys it before the next test
    // builds its own.
    network_.emplace();
  }
  void TearDown() override { network_.reset(); }

  // Fills table_ and returns how the trace ended. Root traces in this process while inside_a keeps
  // it in A's namespace for that branch only; the other user traces in a separate process run in A
  // with the range "65534 65534", and its rows are rebuilt here from the text it writes back.
  std::optional<TraceEnd> Trace(const std::string& target, int probe_timeout_ms = 5000) {
    if (GetParam() == Tracer::kRoot) {
      ScopedNetworkNamespace inside_a(network_->Name('a'));
      return TraceFromA(target, probe_timeout_ms, table_);
    }
    // The user's rows come back from its process as lines: hop, address, note, name.
    const std::string lines =
        RunInNetworkNamespace(network_->Name('a'), "65534 65534", true, [&](int out) {
          TableRows rows;
          const auto end = TraceFromA(target, probe_timeout_ms, rows);
          // The first line carries the TraceEnd as its integer value, or -1 for a trace that
          // returned nullopt; the rows follow one per line with tab-separated fields.
          std::string text = "end\t" + std::to_string(end ? static_cast<int>(*end) : -1) + "\n";
          for (const auto& [hop, row] : rows.rows) {
            text += std::to_string(hop) + "\t" + row.ip + "\t" + row.note + "\t" + row.rdns + "\n";
          }
          // A failed write ends that process with status 3 instead of sending back half a result.
          if (write(out, text.data(), text.size()) < 0) _exit(3);
        });
    std::istringstream input(lines);
    std::string hop, ip, note, rdns;
    std::optional<TraceEnd> end;
    // The first field must be "end"; the rest of that line, the end's number, is read into note,
    // reused here as a buffer. A malformed first line is reported as a failure and gives nullopt,
    // which the caller's comparison also rejects.
    if (!std::getline(input, hop, '\t') || hop != "end" || !std::getline(input, note)) {
      ADD_FAILURE() << lines;
      return std::nullopt;
    }
    // -1 turns back into nullopt; any other number is cast back to a TraceEnd.
    if (note != "-1") end = static_cast<TraceEnd>(std::stoi(note));
    // Reading stops at the first line lacking four fields; rows go into table_, so the checks read
    // the same member whichever user traced.
    while (std::getline(input, hop, '\t') && std::getline(input, ip, '\t') &&
           std::getline(input, note, '\t') && std::getline(input, rdns)) {
      table_.rows[std::stoi(hop)] = {ip, note, rdns};
    }
    return end;
  }

  // The same real echo client, system names and silent status in both modes, so only the process
  // and its rights differ between the two tracers.
  static std::optional<TraceEnd> TraceFromA(const std::string& target, int probe_timeout_ms,
                                            TableRows& table) {
    IcmpEchoClient echo;
    SystemTraceNames names;
    NoStatus status;
    TraceRoute trace(echo, names, status);
    trace.SetProbeTimeoutMs(probe_timeout_ms);
    return trace.Run(target, table);
  }

  // The rows, for the message of a failed check: a hop that timed out or a row too many
  // says what went wrong.
  std::string RowsText() const {
    // One line per hop, for the messages of failed size checks.
    std::string text;
    for (const auto& [hop, row] : table_.rows) {
      text += std::to_string(hop) + " " + row.ip + " " + row.note + " " + row.rdns + "\n";
    }
    return text;
  }

  std::vector<std::string> OurHops() const {
    std::vector<std::string> hops;
    // Our "?.?.?.?" for a silent hop becomes traceroute's "*", so the two lists compare element by
    // element: rows {1: B, 2: ?.?.?.?} give {B, "*"}.
    for (const auto& [hop, row] : table_.rows) hops.push_back(row.ip == "?.?.?.?" ? "*" : row.ip);
    return hops;
  }

  std::vector<std::string> TheirHops(const std::string& target, int max_hops) {
    // "|| true" keeps the shell command from failing when traceroute is absent; only its output is
    // looked at, and an empty list tells the caller to skip the comparison.
    if (RunCommand("command -v traceroute || true").empty()) return {};
    // A colon marks an IPv6 target, which gets -6.
    const std::string family = target.find(':') != std::string::npos ? "-6 " : "";
    // ICMP echo probes (-I), numeric output (-n), one probe per hop (-q 1), a one-second wait (-w
    // 1) and at most max_hops hops, to match our own probing.
    return TracerouteHops(network_->Exec('a', "traceroute " + family + "-I -n -q 1 -w 1 -m " +
                                                  std::to_string(max_hops) + " " + target));
  }

  std::optional<NamespaceNetwork> network_;
  TableRows table_;
};

TEST_P(TraceNamespace, TwoHopsToC) {
  // Router B answers hop 1 with TTL exceeded and C answers hop 2 with an echo reply; neither
  // address has a reverse name here.
  EXPECT_EQ(Trace(NamespaceNetwork::kHostC), TraceEnd::kReached);
  ASSERT_EQ(table_.rows.size(), 2u) << RowsText();
  EXPECT_EQ(table_.rows[1].ip, NamespaceNetwork::kRouterB);
  EXPECT_EQ(table_.rows[1].note, "TTL=64");
  EXPECT_EQ(table_.rows[1].rdns, "No rDNS");
  EXPECT_EQ(table_.rows[2].ip, NamespaceNetwork::kHostC);
  EXPECT_EQ(table_.rows[2].note.rfind("Reached in : ", 0), 0u) << table_.rows[2].note;
  // The round-trip time varies, so only the note's prefix and " ms" suffix are checked.
  EXPECT_EQ(table_.rows[2].note.substr(table_.rows[2].note.size() - 3), " ms");
  EXPECT_EQ(table_.rows[2].rdns, "No rDNS");
  const auto theirs = TheirHops(NamespaceNetwork::kHostC, 30);
  // The skip only drops the comparison with traceroute; the checks above have already run.
  if (theirs.empty()) GTEST_SKIP() << "traceroute is not installed; our hops were checked";
  EXPECT_EQ(OurHops(), theirs);
}

TEST_P(TraceNamespace, SilentHopTimesOutAndTheTraceGoesOn) {
  network_->SilenceC();
  // A 300 ms probe timeout keeps the wait at the silent hop short.
  EXPECT_EQ(Trace(NamespaceNetwork::kHostD, 300), TraceEnd::kReached);
  // Three rows: B, the silent C as a timed-out hop, then D, since the trace carries on past a hop
  // that doesn't answer.
  ASSERT_EQ(table_.rows.size(), 3u) << RowsText();
  EXPECT_EQ(table_.rows[1].ip, NamespaceNetwork::kRouterB);
  EXPECT_EQ(table_.rows[2].ip, "?.?.?.?");
  EXPECT_EQ(table_.rows[2].note, "Timed out.");
  EXPECT_EQ(table_.rows[2].rdns, "No rDNS");
  EXPECT_EQ(table_.rows[3].ip, NamespaceNetwork::kHostD);
  EXPECT_EQ(table_.rows[1].note, "TTL=64");
  const auto theirs = TheirHops(NamespaceNetwork::kHostD, 30);
  if (theirs.empty()) GTEST_SKIP() << "traceroute is not installed; our hops were checked";
  EXPECT_EQ(OurHops(), theirs);
}

TEST_P(TraceNamespace, UnreachableRouteEndsTheTrace) {
  EXPECT_EQ(Trace(NamespaceNetwork::kUnreachable), TraceEnd::kUnreachable);
  ASSERT_EQ(table_.rows.size(), 1u) << RowsText();
  EXPECT_EQ(table_.rows[1].ip, NamespaceNetwork::kRouterB);
  EXPECT_EQ(table_.rows[1].note, "Destination network unreachable");
  // The unreachable row gets no reverse lookup, so its name column stays empty.
  EXPECT_EQ(table_.rows[1].rdns, "");
}

TEST_P(TraceNamespace, BlackholedRouteGives31SilentHops) {
  // A 20 ms timeout keeps the 31 silent hops fast; the trace ends because it ran out of hops, not
  // because anything answered.
  EXPECT_EQ(Trace(NamespaceNetwork::kBlackholed, 20), TraceEnd::kHopsExhausted);
  ASSERT_EQ(table_.rows.size(), 31u) << RowsText();
  for (const auto& [hop, row] : table_.rows) {
    SCOPED_TRACE(hop);
    EXPECT_EQ(row.ip, "?.?.?.?");
    EXPECT_EQ(row.note, "Timed out.");
  }
}

// The same routes over IPv6: ICMPv6 echo with growing hop limits.
TEST_P(TraceNamespace, TwoHopsToCOverIPv6) {
  EXPECT_EQ(Trace(NamespaceNetwork::kHostC6), TraceEnd::kReached);
  ASSERT_EQ(table_.rows.size(), 2u) << RowsText();
  EXPECT_EQ(table_.rows[1].ip, NamespaceNetwork::kRouterB6);
  // The note keeps the "TTL=" form over IPv6 as well, carrying B's hop limit.
  EXPECT_EQ(table_.rows[1].note, "TTL=64");
  EXPECT_EQ(table_.rows[1].rdns, "No rDNS");
  EXPECT_EQ(table_.rows[2].ip, NamespaceNetwork::kHostC6);
  EXPECT_EQ(table_.rows[2].note.rfind("Reached in : ", 0), 0u) << table_.rows[2].note;
  const auto theirs = TheirHops(NamespaceNetwork::kHostC6, 30);
  if (theirs.empty()) GTEST_SKIP() << "traceroute is not installed; our hops were checked";
  EXPECT_EQ(OurHops(), theirs);
}

TEST_P(TraceNamespace, SilentHopOverIPv6TimesOutAndTheTraceGoesOn) {
  network_->SilenceC();
  // The same silent-C set-up over IPv6, again with a 300 ms timeout.
  EXPECT_EQ(Trace(NamespaceNetwork::kHostD6, 300), TraceEnd::kReached);
  ASSERT_EQ(table_.rows.size(), 3u) << RowsText();
  EXPECT_EQ(table_.rows[1].ip, NamespaceNetwork::kRouterB6);
  EXPECT_EQ(table_.rows[2].ip, "?.?.?.?");
  EXPECT_EQ(table_.rows[2].note, "Timed out.");
  EXPECT_EQ(table_.rows[3].ip, NamespaceNetwork::kHostD6);
  const auto theirs = TheirHops(NamespaceNetwork::kHostD6, 30);
  if (theirs.empty()) GTEST_SKIP() << "traceroute is not installed; our hops were checked";
  EXPECT_EQ(OurHops(), theirs);
}

TEST_P(TraceNamespace, UnreachableIPv6RouteEndsTheTrace) {
  // B's unreachable answer over ICMPv6 ends the trace after one row, as it does over IPv4.
  EXPECT_EQ(Trace(NamespaceNetwork::kUnreachable6), TraceEnd::kUnreachable);
  ASSERT_EQ(table_.rows.size(), 1u) << RowsText();
  EXPECT_EQ(table_.rows[1].ip, NamespaceNetwork::kRouterB6);
  EXPECT_EQ(table_.rows[1].note, "Destination network unreachable");
}

INSTANTIATE_TEST_SUITE_P(Tracers, TraceNamespace,
                         ::testing::Values(Tracer::kRoot, Tracer::kOtherUser),
                         [](const ::testing::TestParamInfo<Tracer>& info) {
                           // Names the two instantiations after the socket kind each tracer ends
                           // up using.
                           return info.param == Tracer::kRoot ? "RawSocket" : "DatagramSocket";
                         });

// Neither a raw socket nor a datagram one: the trace stops at once with the error.
TEST(TraceWithoutIcmpSockets, TheErrorSaysSoAndNoRowIsWritten) {
  if (auto reason = NamespaceNetwork::Unavailable()) GTEST_SKIP() << *reason;
  NamespaceNetwork network;
  for (const char* target : {NamespaceNetwork::kHostC, NamespaceNetwork::kHostC6}) {
    SCOPED_TRACE(target);
    // The range "1 0" admits no group, so this process may open neither a raw nor a datagram ICMP
    // socket.
    const std::string outcome = RunInNetworkNamespace(network.Name('a'), "1 0", true, [&](int out) {
      IcmpEchoClient echo;
      SystemTraceNames names;
      NoStatus status;
      TraceRoute trace(echo, names, status);
      TableRows table;
      std::string text;
      try {
        trace.Run(target, table);
        text = "no error";
      } catch (const ENetError& error) {
        text = error.what();
      }
      // The row count is appended after the error text, so the refusal and the empty table are
      // both checked from one string.
      text += ", rows: " + std::to_string(table.rows.size());
      if (write(out, text.data(), text.size()) < 0) _exit(3);
    });
    EXPECT_EQ(outcome.rfind("Ping and trace route send ICMP echo requests, which this user is not "
                            "permitted to do.",
                            0),
              0u)
        << outcome;
    // The trace stops before any row is written, for the IPv4 and the IPv6 target alike.
    EXPECT_EQ(outcome.substr(outcome.find(", rows:")), ", rows: 0");
  }
}

}  // namespace
}  // namespace tattlo

// The Traceroute command and its hop loop against a scripted echo client: rows by hop, the
// notes, the end of the trace, the status texts, errors, a busy client, a closed table.
#include "investigate/trace_route.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/anti_freeze.h"
#include "net/net_errors.h"

namespace tattlo {
namespace {

EchoReply Reply(EchoOutcome kind, const std::string& source = "0.0.0.0", std::uint8_t ttl = 0,
                std::uint32_t round_trip = 0) {
  EchoReply reply;
  reply.ReplyKind = kind;
  reply.SourceAddress = source;
  reply.ReplyTtl = ttl;
  reply.RoundTripMs = round_trip;
  return reply;
}

const EchoReply kSilence = Reply(EchoOutcome::kTimedOut);

// Answers each ping with the next scripted reply (silence when the script is used up) and
// records what it was asked.
class ScriptedEcho : public EchoClient {
 public:
  // Holds the settings in force at the moment of each Ping, so the test sees what every single
  // probe was sent with.
  struct Probe {
    std::string host;
    int ttl;
    int timeout_ms;
  };

  void SetHost(const std::string& host) override { host_ = host; }
  void SetTtl(int ttl) override { ttl_ = ttl; }
  // The setters only store their values; a probe records them when Ping runs, and falls back to
  // the 128 and 5000 defaults below if the trace never set them.
  void SetReceiveTimeoutMs(int timeout_ms) override { timeout_ms_ = timeout_ms; }
  void Ping(std::string_view text, std::uint16_t sequence) override {
    // The trace must send an empty payload with sequence 0.
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(sequence, 0);
    // The probe is counted before during_ping runs, so during_ping gets the 1-based probe number,
    // and a throw or nested Run inside it comes after this probe has been recorded.
    probes.push_back({host_, ttl_, timeout_ms_});
    if (during_ping) during_ping(static_cast<int>(probes.size()));
    // Once the script runs out every probe is silence, so a test with no script sees nothing
    // answer at all.
    if (script.empty()) {
      last_ = kSilence;
    } else {
      last_ = script.front();
      script.pop_front();
    }
  }
  const EchoReply& LastReply() const override { return last_; }

  // Consumed from the front; the first entry answers the preliminary probe.
  std::deque<EchoReply> script;
  std::vector<Probe> probes;
  // Runs inside a ping (as window messages do while the real client waits); gets the
  // number of the probe, the preliminary one being 1.
  std::function<void(int)> during_ping;

 private:
  std::string host_;
  int ttl_ = 128;
  int timeout_ms_ = 5000;
  EchoReply last_;
};

class FixedNames : public TraceNames {
 public:
  std::string HostByName(const std::string& name) override {
    const auto found = addresses.find(name);
    // Unknown names fail like the system resolver does with EAI_NONAME; names must match exactly,
    // untrimmed.
    if (found == addresses.end()) throw ESocketError(SocketErrorCode::FromResolver(EAI_NONAME));
    return found->second;
  }
  std::string ReverseName(const std::string& address) override {
    // Every reverse lookup is recorded in order, even one that finds no name, so tests can check
    // which addresses were looked up.
    reversed.push_back(address);
    const auto found = names.find(address);
    return found == names.end() ? "No rDNS" : found->second;
  }

  std::map<std::string, std::string> addresses{{"relay.example", "192.0.2.80"},
                                               {"192.0.2.80", "192.0.2.80"}};
  std::map<std::string, std::string> names{{"192.0.2.80", "relay.example"},
                                           {"10.0.0.1", "gw.example"}};
  std::vector<std::string> reversed;
};

class RecordingTable : public TraceTable {
 public:
  void ClearRows() override {
    rows.clear();
    events.push_back("clear");
  }
  void SetRow(int hop, const TraceRow& row) override {
    // The trace must check Removed() before writing; a row written after the table was closed
    // fails the test.
    EXPECT_FALSE(removed) << "a row was written to a removed table";
    rows[hop] = row;
    events.push_back("row " + std::to_string(hop));
  }
  bool Removed() const override { return removed; }

  std::map<int, TraceRow> rows;
  std::vector<std::string> events;
  bool removed = false;
};

class RecordingStatus : public StatusLine {
 public:
  void SetStatus(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

class TraceRouteTest : public ::testing::Test {
 protected:
  std::vector<int> ProbedTtls() const {
    std::vector<int> ttls;
    for (const auto& probe : echo_.probes) ttls.push_back(probe.ttl);
    return ttls;
  }
  // Inclusive at both ends: Range(1, 31) gives 31 values.
  static std::vector<int> Range(int first, int last) {
    std::vector<int> values;
    for (int i = first; i <= last; ++i) values.push_back(i);
    return values;
  }

  ScriptedEcho echo_;
  FixedNames names_;
  RecordingTable table_;
  RecordingStatus status_;
  // Declared last, so echo_, names_ and status_ are already constructed when trace_ is initialized
  // with them.
  TraceRoute trace_{echo_, names_, status_};
};

TEST_F(TraceRouteTest, TargetAnsweringAtOnceGivesOneRow) {
  // The preliminary probe hears nothing, then hop 1 gets the target's echo reply with 17 ms, which
  // becomes row 1's note "Reached in : 17 ms".
  echo_.script = {kSilence, Reply(EchoOutcome::kEchoReply, "192.0.2.80", 52, 17)};
  EXPECT_EQ(trace_.Run("relay.example", table_), TraceEnd::kReached);
  ASSERT_EQ(table_.rows.size(), 1u);
  EXPECT_EQ(table_.rows[1].ip, "192.0.2.80");
  EXPECT_EQ(table_.rows[1].note, "Reached in : 17 ms");
  EXPECT_EQ(table_.rows[1].rdns, "relay.example");
  EXPECT_EQ(status_.texts,
            (std::vector<std::string>{"resolving relay.example", "Tracing...", "Disconnected"}));
  // The preliminary request with TTL 30, then hop 1; every one to the resolved address with
  // the 5000 ms limit.
  EXPECT_EQ(ProbedTtls(), (std::vector<int>{30, 1}));
  for (const auto& probe : echo_.probes) {
    EXPECT_EQ(probe.host, "192.0.2.80");
    EXPECT_EQ(probe.timeout_ms, 5000);
  }
  // Target() gives the resolved address, not the name typed in.
  EXPECT_EQ(trace_.Target(), "192.0.2.80");
  EXPECT_FALSE(trace_.Busy());
}

TEST_F(TraceRouteTest, PreliminaryAnswerIsNotShown) {
  // Whatever the first request brings (here the target itself) is not a row.
  echo_.script = {Reply(EchoOutcome::kEchoReply, "192.0.2.80", 52, 3),
                  Reply(EchoOutcome::kTtlExceeded, "10.0.0.1", 255),
                  Reply(EchoOutcome::kEchoReply, "192.0.2.80", 62, 4)};
  EXPECT_EQ(trace_.Run("192.0.2.80", table_), TraceEnd::kReached);
  // The preliminary echo reply neither ends the trace nor becomes a row: hop 1 is the router and
  // the target is reached only at hop 2.
  EXPECT_EQ(table_.events, (std::vector<std::string>{"clear", "row 1", "row 2"}));
  EXPECT_EQ(table_.rows[1].ip, "10.0.0.1");
}

TEST_F(TraceRouteTest, RowsShowWhatAnsweredEachHop) {
  echo_.script = {kSilence, Reply(EchoOutcome::kTtlExceeded, "10.0.0.1", 255, 1), kSilence,
                  Reply(EchoOutcome::kTtlExceeded, "198.51.100.9", 61, 9),
                  Reply(EchoOutcome::kEchoReply, "192.0.2.80", 60, 12)};
  EXPECT_EQ(trace_.Run("relay.example", table_), TraceEnd::kReached);
  const std::map<int, std::vector<std::string>> expected = {
      // The note carries the answer's own TTL byte, not the hop number.
      {1, {"10.0.0.1", "TTL=255", "gw.example"}},
      // A silent hop: the reverse name is that of 0.0.0.0.
      {2, {"?.?.?.?", "Timed out.", "No rDNS"}},
      {3, {"198.51.100.9", "TTL=61", "No rDNS"}},
      {4, {"192.0.2.80", "Reached in : 12 ms", "relay.example"}},
  };
  ASSERT_EQ(table_.rows.size(), expected.size());
  for (const auto& [hop, columns] : expected) {
    SCOPED_TRACE(hop);
    const TraceRow& row = table_.rows[hop];
    EXPECT_EQ((std::vector<std::string>{row.ip, row.note, row.rdns}), columns);
  }
  EXPECT_EQ(names_.reversed,
            (std::vector<std::string>{"10.0.0.1", "0.0.0.0", "198.51.100.9", "192.0.2.80"}));
  EXPECT_EQ(ProbedTtls(), (std::vector<int>{30, 1, 2, 3, 4}));
}

TEST_F(TraceRouteTest, NothingAnsweringGives31TimedOutRows) {
  // With no script every probe times out: the preliminary one and then hops 1 to 31, 32 probes in
  // all.
  EXPECT_EQ(trace_.Run("relay.example", table_), TraceEnd::kHopsExhausted);
  ASSERT_EQ(table_.rows.size(), 31u);
  for (const auto& [hop, row] : table_.rows) {
    SCOPED_TRACE(hop);
    EXPECT_EQ(row.ip, "?.?.?.?");
    EXPECT_EQ(row.note, "Timed out.");
    EXPECT_EQ(row.rdns, "No rDNS");
  }
  std::vector<int> ttls = Range(1, 31);
  ttls.insert(ttls.begin(), 30);
  EXPECT_EQ(ProbedTtls(), ttls);
  EXPECT_EQ(status_.texts.back(), "Disconnected");
}

TEST_F(TraceRouteTest, UnreachableEndsTheTraceWithoutReverseName) {
  echo_.script = {kSilence, Reply(EchoOutcome::kTtlExceeded, "10.0.0.1", 255),
                  Reply(EchoOutcome::kTtlExceeded, "198.51.100.9", 254),
                  Reply(EchoOutcome::kDestinationUnreachable, "198.51.100.10", 253)};
  EXPECT_EQ(trace_.Run("relay.example", table_), TraceEnd::kUnreachable);
  ASSERT_EQ(table_.rows.size(), 3u);
  EXPECT_EQ(table_.rows[3].ip, "198.51.100.10");
  EXPECT_EQ(table_.rows[3].note, "Destination network unreachable");
  EXPECT_EQ(table_.rows[3].rdns, "");
  // The unreachable hop 3 gets no reverse lookup, so only the first two addresses were asked for.
  EXPECT_EQ(names_.reversed, (std::vector<std::string>{"10.0.0.1", "198.51.100.9"}));
  EXPECT_EQ(ProbedTtls(), (std::vector<int>{30, 1, 2, 3}));
}

TEST_F(TraceRouteTest, UnknownNameLeavesTheTableEmpty) {
  // Resolution fails before any probe and before the table is cleared; the status ends on the
  // resolver's text.
  EXPECT_EQ(trace_.Run("nowhere.invalid", table_), std::nullopt);
  EXPECT_TRUE(echo_.probes.empty());
  EXPECT_TRUE(table_.events.empty());
  EXPECT_EQ(status_.texts,
            (std::vector<std::string>{"resolving nowhere.invalid", "No such host is known."}));
  EXPECT_FALSE(trace_.Busy());
}

TEST_F(TraceRouteTest, NameIsResolvedAsTyped) {
  names_.addresses[" relay.example "] = "192.0.2.81";
  echo_.script = {kSilence, Reply(EchoOutcome::kEchoReply, "192.0.2.81")};
  trace_.Run(" relay.example ", table_);
  // "resolving " plus the untrimmed name gives two spaces in a row.
  EXPECT_EQ(status_.texts.front(), "resolving  relay.example ");
  EXPECT_EQ(echo_.probes.back().host, "192.0.2.81");
}

// A failed probe ends the command: the rows found stay, the error goes up for the window's
// box, and the status line ends on the error's first line, never on "Tracing...".
TEST_F(TraceRouteTest, ProbeErrorEndsTheCommandWithItsTextAsTheStatus) {
  // Each case names the probe whose Ping throws, the rows that must survive and the status the run
  // must end on.
  const struct {
    const char* label;
    int failing_probe;
    std::function<void()> fail;
    std::size_t rows;
    std::string status;
  } cases[] = {
      {"unreadable answer", 3, [] { throw EIcmpError("Non-echo type response received"); }, 1,
       "Non-echo type response received"},
      {"no right to ICMP sockets", 1, [] { throw EIcmpNotPermitted("/usr/bin/tattlo"); }, 0,
       "Ping and trace route send ICMP echo requests, which this user is not permitted to do."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The fixture is shared by both cases, so what the first case left behind is cleared here.
    status_.texts.clear();
    table_.rows.clear();
    echo_.probes.clear();
    echo_.script = {kSilence, Reply(EchoOutcome::kTtlExceeded, "10.0.0.1", 255)};
    // The error is thrown from inside Ping, as the real client would throw while it waits.
    echo_.during_ping = [&c](int probe) {
      if (probe == c.failing_probe) c.fail();
    };
    EXPECT_THROW(trace_.Run("relay.example", table_), ENetError);
    EXPECT_EQ(table_.rows.size(), c.rows);
    EXPECT_EQ(status_.texts.back(), c.status);
    // Busy() must be false again after the exception, so the next case can run a trace.
    EXPECT_FALSE(trace_.Busy());
  }
}

TEST_F(TraceRouteTest, SecondTraceWhileOneWaitsIsRefused) {
  RecordingTable second_table;
  std::optional<TraceEnd> nested_end = TraceEnd::kReached;
  echo_.script = {kSilence, kSilence, Reply(EchoOutcome::kEchoReply, "192.0.2.80")};
  echo_.during_ping = [&](int probe) {
    // Probe 2 is hop 1; the nested Run there must refuse at once, without a probe, a clear or a
    // row on second_table.
    if (probe == 2) nested_end = trace_.Run("relay.example", second_table);
  };
  EXPECT_EQ(trace_.Run("relay.example", table_), TraceEnd::kReached);
  EXPECT_EQ(nested_end, std::nullopt);
  EXPECT_TRUE(second_table.events.empty());
  // The outer trace goes on: hop 1 silent, hop 2 reached, so two rows from three probes, the
  // refused nested run having added none.
  EXPECT_EQ(table_.rows.size(), 2u);
  EXPECT_EQ(echo_.probes.size(), 3u);
  EXPECT_NE(std::find(status_.texts.begin(), status_.texts.end(),
                      "A trace route is running; wait for it to end."),
            status_.texts.end());
  EXPECT_EQ(status_.texts.back(), "Disconnected");
  // Once the first has ended, a new trace runs.
  echo_.script = {kSilence, Reply(EchoOutcome::kEchoReply, "192.0.2.80")};
  echo_.during_ping = nullptr;
  // With the first trace over, Busy() is false and the same object runs a new trace.
  EXPECT_EQ(trace_.Run("relay.example", second_table), TraceEnd::kReached);
  EXPECT_EQ(table_.rows.size(), 2u);  // the first table keeps its rows
}

TEST_F(TraceRouteTest, TableClosedDuringAProbeStopsTheTrace) {
  echo_.during_ping = [&](int probe) {
    // Probe 4 is hop 3: rows 1 and 2 were written, and hop 3's answer must not be.
    if (probe == 4) table_.removed = true;
  };
  EXPECT_EQ(trace_.Run("relay.example", table_), TraceEnd::kTableRemoved);
  EXPECT_EQ(table_.rows.size(), 2u);
  EXPECT_EQ(echo_.probes.size(), 4u);
  EXPECT_EQ(status_.texts.back(), "Disconnected");
}

// The window's pump dispatches after each row, so the row shows at once; a table closed
// by what the pump dispatched gets no further row.
class TracePumpTest : public TraceRouteTest {
 protected:
  void SetUp() override {
    // Records the latest table event at each pump, "start" when there is none yet; once
    // close_after_ rows are written, the pump closes the table as a window could.
    AntiFreeze::SetDispatcher([this](PumpAmount amount) {
      EXPECT_EQ(amount, PumpAmount::kAllPending);
      pumped_at_.push_back(table_.events.empty() ? "start" : table_.events.back());
      if (close_after_ && table_.rows.size() == *close_after_) table_.removed = true;
    });
  }
  // Unregisters the dispatcher so a later test's trace doesn't call into this destroyed fixture.
  void TearDown() override { AntiFreeze::SetDispatcher(nullptr); }

  std::vector<std::string> pumped_at_;
  std::optional<std::size_t> close_after_;
};

TEST_F(TracePumpTest, PumpsBeforeResolvingAfterThePreliminaryProbeAndAfterEachRow) {
  // A live AntiFreeze is what lets the dispatcher run; the last test below has none.
  AntiFreeze pump;
  echo_.script = {kSilence, kSilence, Reply(EchoOutcome::kEchoReply, "192.0.2.80")};
  trace_.Run("relay.example", table_);
  // Two pumps come before any table event, one before resolving and one after the preliminary
  // probe, so the table is cleared after both; then one pump follows each of rows 1 and 2.
  EXPECT_EQ(pumped_at_, (std::vector<std::string>{"start", "start", "row 1", "row 2"}));
}

TEST_F(TracePumpTest, NoPumpAfterTheUnreachableRow) {
  AntiFreeze pump;
  echo_.script = {kSilence, Reply(EchoOutcome::kDestinationUnreachable, "10.0.0.1")};
  trace_.Run("relay.example", table_);
  // Only the two pumps before any row: the unreachable row ends the trace without a pump.
  EXPECT_EQ(pumped_at_, (std::vector<std::string>{"start", "start"}));
}

TEST_F(TracePumpTest, TableClosedWhileTheRowIsPaintedStopsTheTrace) {
  AntiFreeze pump;
  // The pump after row 3 closes the table, so the trace stops without probing hop 4.
  close_after_ = 3;
  EXPECT_EQ(trace_.Run("relay.example", table_), TraceEnd::kTableRemoved);
  EXPECT_EQ(table_.rows.size(), 3u);
  EXPECT_EQ(echo_.probes.size(), 4u);  // the preliminary one and three hops
}

TEST_F(TracePumpTest, WithoutARegisteredPumpNothingIsDispatched) {
  // The dispatcher is registered by SetUp, but with no AntiFreeze alive it is never called.
  trace_.Run("relay.example", table_);
  EXPECT_TRUE(pumped_at_.empty());
}

}  // namespace
}  // namespace tattlo

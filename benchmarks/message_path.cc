// Message path measurements and the peer roles that answer them.
#include "benchmarks/message_path.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/internal/ipc/vexa_ipc.h"
#include "benchmarks/descriptor_io.h"
#include "benchmarks/peer_process.h"
#include "parent/host_controller.h"

namespace talvor {
namespace vexa {
namespace bench {

namespace {

// The benchmark's own commands; the payload starts with the send stamp and
// the receiver's stamp.
constexpr uint32_t kPing = 100;
// Never echoed, so a run of these loads one direction only.
constexpr uint32_t kStream = 101;
// Echoed once, after everything streamed before it; that echo tells the sender that the whole
// stream was taken in.
constexpr uint32_t kStreamEnd = 102;
constexpr uint32_t kReady = 103;
constexpr uint32_t kQuit = 104;

constexpr int kPayloadBytes = talvor::vexa::kMaxPayloadSize;  // 2048
constexpr int kMessageBytes = talvor::vexa::kMessageSlotSize;     // 2056
// Bounds each mailbox wait, so a peer that dies or hangs gives a failed figure instead of a stuck
// benchmark.
constexpr auto kWaitBound = std::chrono::seconds(60);
constexpr int kWarmUp = 50;

// One slot: 8 bytes of cmd and len, then the payload, which begins with the two stamps. The
// descriptor transports send the whole struct, while the VexaIpc side passes only the 2048 bytes
// from sent_ns on, so sent_ns must stay the first payload field.
struct Message {
  uint32_t cmd;
  int32_t len;
  int64_t sent_ns;
  int64_t received_ns;
  char rest[kPayloadBytes - 16];
};
// 4 + 4 + 8 + 8 + 2032 = 2056.
static_assert(sizeof(Message) == kMessageBytes, "one slot's worth");

// What a measurement's receive side tells the measuring thread.
class Mailbox {
 public:
  // Holds one value: a second post before the wait replaces the first. A post that comes before
  // its Wait is not lost, as the value stays until a Wait clears it.
  void Post(uint32_t what) {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_ = what;
    changed_.notify_all();
  }
  // Waits (bounded) for `what`; false on time-out.
  bool Wait(uint32_t what) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool seen = changed_.wait_for(lock, kWaitBound, [&] { return posted_ == what; });
    // Cleared on time-out too. 0 means nothing posted, so it cannot serve as a posted value.
    posted_ = 0;
    return seen;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t posted_ = 0;
};

// ---------------------------------------------------------------------------
// VexaIpc, measuring side: the creating side. The ping-pong runs on the
// endpoint's receive thread (each echo sends the next ping), as a socket
// program would loop over recv and send.

class PingDriver : public VexaIpcHandler {
 public:
  PingDriver(int warm_up, int pings) : warm_up_(warm_up), pings_(pings) {}
  // Separate from the constructor because VexaIpc needs the handler for its own construction; must
  // run before the first SendPing.
  void set_ipc(VexaIpc* ipc) { ipc_ = ipc; }

  // The measuring thread sends the first ping, the receive thread the later ones. They never
  // overlap, as each later ping waits for the previous echo.
  void SendPing() {
    Message message{};
    message.cmd = kPing;
    message.sent_ns = NowNs();
    ipc_->Send(kPing, reinterpret_cast<const char*>(&message.sent_ns), kPayloadBytes);
  }

  void OnMessageReceived(uint32_t cmd, const char* data, int32_t) override {
    const int64_t now = NowNs();
    if (cmd == kReady || cmd == kStreamEnd) {
      mailbox.Post(cmd);
      return;
    }
    if (cmd != kPing) return;
    int64_t stamps[2];
    // stamps[0] is this side's send time, returned unchanged; stamps[1] is the peer's receipt
    // time. Copying them out avoids relying on the alignment of data.
    std::memcpy(stamps, data, sizeof(stamps));
    // done_ still excludes this echo. With 50 warm-up and 200 measured pings, done_ values 0 to 49
    // are dropped and 50 to 249 recorded; the last of them posts kPing instead of sending again.
    if (done_ >= warm_up_) {
      one_way.push_back(stamps[1] - stamps[0]);
      round_trip.push_back(now - stamps[0]);
    }
    if (++done_ < warm_up_ + pings_) {
      SendPing();
    } else {
      mailbox.Post(kPing);
    }
  }

  Mailbox mailbox;
  // Filled on the receive thread; MeasureVexaIpc moves both vectors out only after joining it.
  std::vector<int64_t> one_way;
  std::vector<int64_t> round_trip;

 private:
  VexaIpc* ipc_ = nullptr;
  const int warm_up_;
  const int pings_;
  int done_ = 0;
};

MessagePathFigures MeasureVexaIpc(int pings, int stream) {
  MessagePathFigures figures;
  const std::string id = "vexabench" + std::to_string(getpid()) + "msg";
  PingDriver driver(kWarmUp, pings);
  VexaIpc ipc(&driver);
  driver.set_ipc(&ipc);
  // Listening starts before the peer is launched, so that ipc_echo has an endpoint to connect to.
  if (!ipc.Initialize(id.c_str()) || !ipc.Listen()) {
    figures.error = "Listen failed";
    return figures;
  }
  std::thread receive_thread([&ipc] { ipc.Run(); });
  PeerProcess peer;
  bool ok = peer.Start("ipc_echo", {id});
  if (ok) ok = driver.mailbox.Wait(kReady);
  if (ok) {
    driver.SendPing();
    ok = driver.mailbox.Wait(kPing);
  }
  int64_t stream_ns = 0;
  if (ok) {
    Message message{};
    const int64_t start = NowNs();
    for (int i = 0; i < stream; ++i) {
      ipc.Send(kStream, reinterpret_cast<const char*>(&message.sent_ns), kPayloadBytes);
    }
    ipc.Send(kStreamEnd, reinterpret_cast<const char*>(&message.sent_ns), kPayloadBytes);
    // The clock runs until the echo of kStreamEnd, so it covers the peer's receipt of the stream
    // plus one return trip. Stopping after the last Send would leave out messages still under way.
    ok = driver.mailbox.Wait(kStreamEnd);
    stream_ns = NowNs() - start;
  }
  if (ok) ipc.Send(kQuit, nullptr, 0);
  int code = -1;
  // The peer exits by itself after kQuit. If a step above failed, no kQuit was sent, and a peer
  // that is still running uses up the whole 10 seconds here.
  if (!peer.WaitForExit(std::chrono::seconds(10), &code)) ok = false;
  // Must come before the join, which waits for Run to return.
  ipc.Disconnect();
  receive_thread.join();
  if (!ok) {
    figures.error = "VexaIpc peer did not answer";
    return figures;
  }
  figures.ok = true;
  figures.one_way_ns = std::move(driver.one_way);
  figures.round_trip_ns = std::move(driver.round_trip);
  figures.streamed = stream;
  figures.stream_ns = stream_ns;
  return figures;
}

// ---------------------------------------------------------------------------
// Descriptor transports: a SOCK_SEQPACKET pair or two pipes.

MessagePathFigures MeasureFdTransport(MessageTransport transport, int pings, int stream) {
  MessagePathFigures figures;
  // A socket pair uses one descriptor for both directions, pipes use two. The closes below compare
  // in and out so that no descriptor is closed twice.
  int mine_in = -1, mine_out = -1, theirs_in = -1, theirs_out = -1;
  if (transport == MessageTransport::kUnixSocket) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
      figures.error = "socketpair failed";
      return figures;
    }
    mine_in = mine_out = pair[0];
    // Keeps the peer's end clear of the low numbers such as stdout, which Start redirects in the
    // child before it copies this one.
    theirs_in = theirs_out = MoveFdHigh(pair[1]);
  } else {
    int to_peer[2], from_peer[2];
    if (pipe2(to_peer, O_CLOEXEC) != 0 || pipe2(from_peer, O_CLOEXEC) != 0) {
      figures.error = "pipe failed";
      return figures;
    }
    mine_out = to_peer[1];
    mine_in = from_peer[0];
    theirs_in = MoveFdHigh(to_peer[0]);
    theirs_out = MoveFdHigh(from_peer[1]);
  }
  PeerProcess peer;
  bool ok = peer.Start("fd_echo", {}, theirs_in, theirs_out);
  // The peer has its own copies by now. If the parent kept the pipe's write end open, its reads
  // would never see end of file after the peer's death.
  close(theirs_in);
  if (theirs_out != theirs_in) close(theirs_out);

  Message message{};
  std::vector<int64_t> one_way, round_trip;
  for (int i = 0; ok && i < kWarmUp + pings; ++i) {
    message.cmd = kPing;
    message.len = kPayloadBytes;
    message.sent_ns = NowNs();
    // The reply overwrites message: sent_ns comes back as it was, received_ns as the peer set it.
    ok = WriteAll(mine_out, &message, sizeof(message)) && ReadAll(mine_in, &message, sizeof(message));
    const int64_t now = NowNs();
    if (ok && i >= kWarmUp) {
      one_way.push_back(message.received_ns - message.sent_ns);
      round_trip.push_back(now - message.sent_ns);
    }
  }
  int64_t stream_ns = 0;
  if (ok) {
    const int64_t start = NowNs();
    message.cmd = kStream;
    for (int i = 0; ok && i < stream; ++i) ok = WriteAll(mine_out, &message, sizeof(message));
    message.cmd = kStreamEnd;
    ok = ok && WriteAll(mine_out, &message, sizeof(message)) &&
         ReadAll(mine_in, &message, sizeof(message));
    stream_ns = NowNs() - start;
  }
  // fd_echo knows no quit command; closing the sending end is what ends its read loop, so this
  // must precede the wait for its exit.
  close(mine_out);
  if (mine_in != mine_out) close(mine_in);
  int code = -1;
  if (!peer.WaitForExit(std::chrono::seconds(10), &code)) ok = false;
  if (!ok) {
    figures.error = std::string(TransportName(transport)) + " peer did not answer";
    return figures;
  }
  figures.ok = true;
  figures.one_way_ns = std::move(one_way);
  figures.round_trip_ns = std::move(round_trip);
  figures.streamed = stream;
  figures.stream_ns = stream_ns;
  return figures;
}

}  // namespace

// ---------------------------------------------------------------------------
// Peer roles.

// The opening side of VexaIpc: echoes pings and the stream's end with its
// own receipt stamp.
class EchoHandler : public VexaIpcHandler {
 public:
  void set_ipc(VexaIpc* ipc) { ipc_ = ipc; }
  void OnMessageReceived(uint32_t cmd, const char* data, int32_t) override {
    const int64_t now = NowNs();
    if (cmd == kQuit) {
      // Lets Run return in ipc_echo, which then exits with 0.
      ipc_->Disconnect();
      return;
    }
    if (cmd != kPing && cmd != kStreamEnd) return;
    int64_t stamps[2];
    std::memcpy(stamps, data, sizeof(stamps));
    stamps[1] = now;
    std::memcpy(reply_, stamps, sizeof(stamps));
    ipc_->Send(cmd, reply_, kPayloadBytes);
  }

 private:
  VexaIpc* ipc_ = nullptr;
  // Zero beyond the two stamps. Replies have the full payload size, so both directions carry
  // messages of equal length.
  char reply_[kPayloadBytes] = {};
};

VEXA_BENCH_PEER_ROLE(ipc_echo) {
  if (argc < 1) return 2;
  // The kernel kills this peer when its parent dies, so an aborted benchmark leaves no peer
  // behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  EchoHandler handler;
  VexaIpc ipc(&handler);
  handler.set_ipc(&ipc);
  if (!ipc.Initialize(argv[0]) || !ipc.Connect()) return 3;
  ipc.Send(kReady, nullptr, 0);
  ipc.Run();
  return 0;
}

VEXA_BENCH_PEER_ROLE(fd_echo) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  Message message{};
  while (ReadAll(kPeerFdA, &message, sizeof(message))) {
    const int64_t now = NowNs();
    if (message.cmd == kStream) continue;
    // Stamped with the time taken right after the read, so the reply's write does not count
    // towards the one-way figure.
    message.received_ns = now;
    if (!WriteAll(kPeerFdB, &message, sizeof(message))) return 3;
  }
  return 0;
}

// Plays the parent application: launches the host and times echo calls, one
// at a time, each sent from the event thread when the previous echo arrives.
VEXA_BENCH_PEER_ROLE(host_echo) {
  using talvor::vexa::parent::HostController;
  using talvor::vexa::parent::HostControllerOptions;
  using talvor::vexa::parent::HostEvent;
  if (argc < 2) return 2;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int calls = std::atoi(argv[1]);
  HostControllerOptions options;
  options.host_path = argv[0];
  HostController controller(options);
  Mailbox mailbox;
  std::vector<int64_t> round_trip;
  round_trip.reserve(static_cast<size_t>(calls));
  std::atomic<int> done{0};
  // Set here for the first call, then only in the event callback. One stamp is enough because a
  // single call is under way at a time; a second would overwrite it.
  int64_t sent_ns = 0;
  int64_t first_measured_ns = 0;
  int64_t last_ns = 0;
  constexpr uint32_t kEcho = 7;
  // 1020 buffer bytes fill the call's payload to 2048 bytes.
  static const char kBuffer[1020] = {};
  const auto call = [&controller] {
    (void)controller.CallEngineWithBuffer(kEcho, "", kBuffer, sizeof(kBuffer));
  };
  controller.SetEventCallback([&](const HostEvent& event) {
    if (event.name != "onApiCall") return;
    const int64_t now = NowNs();
    // n counts echoes from 1. With 200 calls, echoes 1 to 50 are warm-up, 51 to 250 are recorded
    // and the 250th ends the run. Timing starts at the arrival of echo 50, so last_ns -
    // first_measured_ns spans exactly those 200 calls.
    const int n = done.fetch_add(1) + 1;
    if (n > kWarmUp) round_trip.push_back(now - sent_ns);
    if (n == kWarmUp) first_measured_ns = now;
    if (n < kWarmUp + calls) {
      sent_ns = NowNs();
      call();
    } else {
      last_ns = now;
      mailbox.Post(1);
    }
  });
  const auto started = controller.Start();
  if (!started.ok()) {
    // The leading "error " makes ReadResults fail and pass the rest of the line on as the error
    // text.
    ResultWriter::Line("error host start: " + started.message);
    return 3;
  }
  sent_ns = NowNs();
  call();
  if (!mailbox.Wait(1)) {
    ResultWriter::Line("error no echo from the host");
    return 4;
  }
  controller.Stop();
  ResultWriter::Samples("rtt", round_trip);
  ResultWriter::Value("calls", calls);
  ResultWriter::Value("calls_ns", static_cast<double>(last_ns - first_measured_ns));
  ResultWriter::End();
  return 0;
}

const char* TransportName(MessageTransport transport) {
  switch (transport) {
    case MessageTransport::kVexaIpc: return "VexaIpc";
    case MessageTransport::kUnixSocket: return "Unix socket";
    case MessageTransport::kPipePair: return "pipe pair";
  }
  // Reached only by a value outside the enum. With no default case, compilers can warn when a new
  // transport lacks a name.
  return "?";
}

MessagePathFigures MeasureMessagePath(MessageTransport transport, int pings, int stream) {
  if (transport == MessageTransport::kVexaIpc) return MeasureVexaIpc(pings, stream);
  return MeasureFdTransport(transport, pings, stream);
}

HostEchoFigures MeasureHostEcho(const std::string& host_path, int calls) {
  HostEchoFigures figures;
  PeerProcess peer;
  if (!peer.Start("host_echo", {host_path, std::to_string(calls)})) {
    figures.error = "peer did not start";
    return figures;
  }
  ResultMap results;
  SampleMap samples;
  // The limit lies above the peer's own 60-second mailbox wait, leaving room for its error line to
  // arrive. On failure the destructor of peer kills and reaps it.
  if (!peer.ReadResults(std::chrono::seconds(120), &results, &figures.error, &samples)) {
    return figures;
  }
  int code = -1;
  (void)peer.WaitForExit(std::chrono::seconds(10), &code);
  figures.ok = true;
  figures.round_trip_ns = std::move(samples["rtt"]);
  figures.calls = static_cast<int64_t>(results["calls"]);
  figures.calls_ns = static_cast<int64_t>(results["calls_ns"]);
  return figures;
}

void MessagePathFigures::Add(const MessagePathFigures& block) {
  // A default object has ok false, so the first block must be recognised and sets ok alone; later
  // blocks can only lower it. Good, failed, good gives true, false, false, and error keeps the
  // first failure's text.
  const bool first = one_way_ns.empty() && streamed == 0 && error.empty();
  ok = block.ok && (first || ok);
  if (!block.ok && error.empty()) error = block.error;
  one_way_ns.insert(one_way_ns.end(), block.one_way_ns.begin(), block.one_way_ns.end());
  round_trip_ns.insert(round_trip_ns.end(), block.round_trip_ns.begin(), block.round_trip_ns.end());
  streamed += block.streamed;
  stream_ns += block.stream_ns;
  one_way = Summarize(one_way_ns);
  round_trip = Summarize(round_trip_ns);
  // Rate over the summed totals, not a mean of block rates: 1000 messages in 4 ms and 1000 in 6 ms
  // make 2000 in 10 ms, or 200000 per second.
  messages_per_second = stream_ns > 0 ? static_cast<double>(streamed) * 1e9 / static_cast<double>(stream_ns) : 0;
}

void HostEchoFigures::Add(const HostEchoFigures& block) {
  // The same first-block rule as in MessagePathFigures::Add, with calls in place of streamed.
  const bool first = round_trip_ns.empty() && calls == 0 && error.empty();
  ok = block.ok && (first || ok);
  if (!block.ok && error.empty()) error = block.error;
  round_trip_ns.insert(round_trip_ns.end(), block.round_trip_ns.begin(), block.round_trip_ns.end());
  calls += block.calls;
  calls_ns += block.calls_ns;
  round_trip = Summarize(round_trip_ns);
  calls_per_second = calls_ns > 0 ? static_cast<double>(calls) * 1e9 / static_cast<double>(calls_ns) : 0;
}

}  // namespace bench
}  // namespace vexa
}  // namespace talvor

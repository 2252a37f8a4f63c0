// The message endpoint and the raw-data channel: wire framing, delivery rules,
// waits that must end, set-up failures, and both across real processes.
#include "base/internal/ipc/vexa_ipc.h"
#include "base/internal/ipc/vexa_ipc_sender.h"
#include "base/internal/ipc/vexa_ipc_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/internal/logging/vexa_system_error.h"
#include "tests/ipc/ipc_test_support.h"
#include "tests/support/launched_child.h"
#include "tests/support/child_role.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

// Drives endpoints over named shared-memory segments and checks both what the handlers receive and
// what lies in the mapped words. The creating side goes first: Listen or the sender's Initialize
// must succeed before Connect or the receiver's Initialize, because opening a segment that does
// not exist fails. Calls that may block run in Background objects, held to kMustEnd when they have
// to finish and to kStillWaiting when they have to be still blocked. Cross-process tests start a
// child role by name and read its verdict from the exit code. The set-up failure table swaps in a
// scripted segment object to make single steps fail.
constexpr uint64_t kChannel0 = 16;
// The distance between the channels is 20944 - 16 = 20928 bytes: a 48-byte channel head and ten
// slots of 2088, each a 32-byte slot head and 2056 bytes of data. Tests read role words at +8
// (reader) and +16 (writer) from a channel's start, so a layout change must be carried into these
// two offsets.
constexpr uint64_t kChannel1 = 20944;
constexpr uint32_t kQuit = 99;

// Byte i depends only on i and the seed, so a shorter pattern is a prefix of a longer one with the
// same seed: seed 1 starts 1, 8, 15. The cut-off checks rely on this. The bytes repeat after 256,
// so a shift by a multiple of 256 would not show.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xff);
  return bytes;
}

// Keeps every message it is handed: the command, the stated length and the
// whole room the handler may read (2048 bytes, or `room` for raw blocks).
class RecordingHandler : public VexaIpcHandler {
 public:
  struct Message {
    uint32_t cmd;
    int32_t length;
    std::string room;
  };
  explicit RecordingHandler(size_t room = 2048) : room_(room) {}

  // Copies room_ bytes whatever the stated length is, so leftovers behind a short message become
  // visible to the tests. The caller must therefore make at least room_ bytes readable at data.
  void OnMessageReceived(uint32_t cmd, const char* data, int32_t length) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back({cmd, length, std::string(data, room_)});
    }
    // Notified after the lock is dropped, so a woken waiter does not run straight into a held
    // mutex.
    arrived_.notify_all();
    if (then) then(cmd, length);
  }
  // Counts what has been recorded so far, so messages that came before the call satisfy it too.
  // Returns false once kMustEnd has passed; more messages than asked for still count as success.
  [[nodiscard]] bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, kMustEnd, [&] { return messages_.size() >= count; });
  }
  // Returns a copy made under the lock, so a test can index it while the receive loop goes on
  // appending.
  std::vector<Message> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // Called after recording, on the receive loop's thread.
  std::function<void(uint32_t, int32_t)> then;

 private:
  const size_t room_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Message> messages_;
};

// ---------------------------------------------------------------------------
// Child roles: the other process of the cross-process tests.

// Connects, says hello (an empty command 1, then a 2180-byte payload), then
// echoes every message until command 99, on which it disconnects from inside
// the handler.
VEXA_CHILD_ROLE(ipc_echo) {
  // Exit code 2 stands for wrong arguments and 3 for a failed connect, so the parent's exit-code
  // check tells the failures apart.
  if (argc != 1) return 2;
  struct Echo : VexaIpcHandler {
    // Set after construction because the endpoint needs the handler first; it must be in place
    // before Run delivers anything.
    VexaIpc* endpoint = nullptr;
    void OnMessageReceived(uint32_t cmd, const char* data, int32_t length) override {
      if (cmd == kQuit) {
        // This ends Run from within its own callback, so Disconnect must not wait for the handler
        // to return.
        endpoint->Disconnect();
        return;
      }
      // The stated length may exceed the readable room: a message stated as 2180 bytes brings only
      // 2048. Without the min, the echo would read past the buffer.
      endpoint->Send(cmd, data, std::min(length, 2048));
    }
  } echo;
  VexaIpc ipc(&echo);
  echo.endpoint = &ipc;
  ipc.Initialize(argv[0]);
  if (!ipc.Connect()) return 3;
  // The parent waits for these hello messages before it sends, which tells it that the child has
  // connected.
  ipc.Send(1, nullptr, 0);
  const std::string event = Pattern(2180, 1);
  ipc.Send(5, event.data(), 2180);
  ipc.Run();
  return 0;
}

// Connects, says hello and then never reads; the test kills it.
VEXA_CHILD_ROLE(ipc_stall) {
  if (argc != 1) return 2;
  VexaIpc ipc(nullptr);
  ipc.Initialize(argv[0]);
  if (!ipc.Connect()) return 3;
  ipc.Send(1, nullptr, 0);
  // Run is never called, so what the parent writes stays in its slots. The sleep outlasts the
  // test; exit code 4 would mean that nobody killed the child.
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 4;
}

// Receives two blocks: a 6145001-byte pattern, then 1000 bytes of 0x5a.
VEXA_CHILD_ROLE(raw_receive) {
  if (argc != 1) return 2;
  std::mutex mutex;
  int blocks = 0;
  int faults = 0;
  std::condition_variable done;
  struct Check : VexaIpcHandler {
    std::function<void(const char*, int32_t)> check;
    void OnMessageReceived(uint32_t cmd, const char* data, int32_t length) override {
      // Raw blocks are expected under command 0. Another command is passed on as a null pointer,
      // which the check counts as a fault.
      check(cmd == 0 ? data : nullptr, length);
    }
  } checker;
  // One byte shorter than what the sender passes: 6145001 bytes are cut to the 6145000 the slot
  // holds, and the prefix is unchanged.
  const std::string first = Pattern(6145000, 3);
  // Runs on the receive loop's thread, so the counters are touched under the mutex. Faults are
  // only counted here; the verdict is given through the exit code once both blocks are in.
  checker.check = [&](const char* data, int32_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    // The length is the full slot size for the 1000-byte block as well, since this form of the
    // receiver reports 6145000 for each block.
    if (data == nullptr || length != 6145000) {
      ++faults;
    } else if (blocks == 0) {
      faults += std::memcmp(data, first.data(), first.size()) != 0;
    } else {
      faults += std::count(data, data + 1000, '\x5a') != 1000;
      // The remaining 6144000 bytes must be zero; bytes of the first pattern showing here would
      // mean the old block leaked through.
      faults += std::count(data + 1000, data + length, '\0') != length - 1000;
    }
    ++blocks;
    done.notify_all();
  };
  VexaIpcReceiver receiver;
  if (!receiver.Initialize(argv[0], &checker)) return 3;
  // With true the loop runs on another thread and the call returns, which lets this thread wait
  // for the two blocks.
  receiver.Run(true);
  std::unique_lock<std::mutex> lock(mutex);
  const bool both = done.wait_for(lock, kMustEnd, [&] { return blocks >= 2; });
  // The check takes the same mutex on the loop's thread, so holding it across Release could leave
  // the two waiting for each other.
  lock.unlock();
  receiver.Release();
  // 4 means a block did not arrive in time, 5 that both arrived but a check failed.
  return both ? (faults == 0 ? 0 : 5) : 4;
}

// A receiver whose sender has not created the segment.
VEXA_CHILD_ROLE(raw_receive_early) {
  if (argc != 1) return 2;
  VexaIpcReceiver receiver;
  // The expected result is a refusal, so the exit code is turned round: 0 when Initialize fails, 1
  // when it succeeds.
  return receiver.Initialize(argv[0], nullptr) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Across processes.

TEST(VexaIpcProcessTest, BothDirectionsCarryThousandsOfMessagesInOrder) {
  const std::string id = UniqueName("ipc_echo");
  RecordingHandler handler;
  VexaIpc listener(&handler);
  listener.Initialize(id.c_str());
  // Must come before the child starts, because the child tries Connect once and exits with 3 if
  // the segment is not there.
  ASSERT_TRUE(listener.Listen());
  // The loop has to drain the echoes while the test sends. Otherwise the child would block on its
  // full channel, stop reading, and leave the listener's sends blocked in turn.
  Background run([&] { listener.Run(); return int64_t{0}; }, [&] { listener.Disconnect(); });

  LaunchedChild child;
  ASSERT_TRUE(child.StartRole("ipc_echo", {id}));
  // The two hello messages; once they are here the child holds its roles and reads.
  ASSERT_TRUE(handler.WaitForCount(2));
  auto messages = handler.messages();
  EXPECT_EQ(messages[0].cmd, 1u);
  EXPECT_EQ(messages[0].length, 0);
  EXPECT_EQ(messages[1].cmd, 5u);
  // The length is passed on as the sender stated it, 2180, although only the first 2048 bytes
  // travel.
  EXPECT_EQ(messages[1].length, 2180);
  EXPECT_EQ(messages[1].room, Pattern(2180, 1).substr(0, 2048));

  // Far more than the ten slots of a channel, so the slots are reused about 300 times in each
  // direction.
  constexpr uint32_t kCount = 3000;
  Background send(
      [&] {
        for (uint32_t i = 0; i < kCount; ++i) listener.Send(7, reinterpret_cast<const char*>(&i), 4);
        return int64_t{0};
      },
      [&] { listener.Disconnect(); });
  ASSERT_TRUE(send.EndsWithin(kMustEnd));
  ASSERT_TRUE(handler.WaitForCount(2 + kCount));
  messages = handler.messages();
  for (uint32_t i = 0; i < kCount; ++i) {
    // The first two entries are the hello messages, so echo i sits at 2 + i.
    const auto& m = messages[2 + i];
    uint32_t sequence = 0;
    // Copied out because the bytes of a string need not be aligned for a uint32_t.
    std::memcpy(&sequence, m.room.data(), 4);
    ASSERT_EQ(m.cmd, 7u);
    ASSERT_EQ(m.length, 4);
    ASSERT_EQ(sequence, i);
  }
  // The child disconnects inside its handler, its Run returns and it exits with 0; this side then
  // still needs its own Disconnect to end the loop.
  listener.Send(kQuit, nullptr, 0);
  ASSERT_TRUE(child.WaitForExit(kMustEnd));
  EXPECT_EQ(child.exit_code(), 0);
  listener.Disconnect();
  ASSERT_TRUE(run.EndsWithin(kMustEnd));
}

TEST(VexaIpcProcessTest, EleventhUnreadSendWaitsAndDisconnectEndsItAfterThePeerDied) {
  const std::string id = UniqueName("ipc_stall");
  RecordingHandler handler;
  // Held by pointer so that it can be destroyed before the test looks whether the name is gone.
  auto listener = std::make_unique<VexaIpc>(&handler);
  listener->Initialize(id.c_str());
  ASSERT_TRUE(listener->Listen());
  Background run([&] { listener->Run(); return int64_t{0}; }, [&] { listener->Disconnect(); });
  LaunchedChild child;
  ASSERT_TRUE(child.StartRole("ipc_stall", {id}));
  ASSERT_TRUE(handler.WaitForCount(1));

  // A channel has ten slots, so these ten sends finish although the child reads none of them.
  Background ten([&] { for (int i = 0; i < 10; ++i) listener->Send(3, "abc", 3); return int64_t{0}; },
                 [&] { listener->Disconnect(); });
  ASSERT_TRUE(ten.EndsWithin(kMustEnd));
  // Every slot is full by now, so this send can only wait.
  Background eleventh([&] { listener->Send(3, "abc", 3); return int64_t{0}; },
                      [&] { listener->Disconnect(); });
  EXPECT_FALSE(eleventh.EndsWithin(kStillWaiting));
  // A killed process runs no clean-up, and its words in shared memory stay as they were: the slots
  // still read as full, and the send cannot tell that the reader is gone.
  ASSERT_TRUE(child.Kill());
  ASSERT_TRUE(child.WaitForExit(kMustEnd));
  EXPECT_FALSE(eleventh.EndsWithin(kStillWaiting)) << "a dead peer leaves its flags set";

  // Disconnect runs in its own Background so that a hang in it fails the wait below instead of
  // stopping the test. It is started while the eleventh send is still blocked.
  Background disconnect([&] { listener->Disconnect(); return int64_t{0}; }, [] {});
  ASSERT_TRUE(eleventh.EndsWithin(kMustEnd));
  ASSERT_TRUE(disconnect.EndsWithin(kMustEnd));
  ASSERT_TRUE(run.EndsWithin(kMustEnd));
  // Only now is the endpoint free to go: the three Background bodies that use it have ended.
  listener.reset();
  EXPECT_FALSE(RawView(id).opened()) << "no name is left behind";
}

TEST(VexaIpcProcessTest, RawDataBlocksArriveCutToTheSlot) {
  // The finished channel name is handed to the child, so both sides open the same string without
  // deriving it twice.
  const std::string name = talvor::vexa::RawDataChannelName(UniqueName("ipc_raw"));
  VexaIpcSender sender;
  ASSERT_TRUE(sender.Initialize(name));
  LaunchedChild child;
  ASSERT_TRUE(child.StartRole("raw_receive", {name}));
  // One byte more than the slot holds, so the last byte must be dropped.
  const std::string first = Pattern(6145001, 3);
  const std::string second(1000, '\x5a');
  // The slot takes one block at a time, so the second send may wait until the child has taken the
  // first.
  Background send([&] {
    sender.Send(first.data(), static_cast<int32_t>(first.size()));
    sender.Send(second.data(), 1000);
    return int64_t{0};
  }, [&] { sender.Release(); });
  ASSERT_TRUE(send.EndsWithin(kMustEnd));
  ASSERT_TRUE(child.WaitForExit(kMustEnd));
  EXPECT_EQ(child.exit_code(), 0);
  sender.Release();
  EXPECT_FALSE(RawView(name).opened()) << "no name is left behind";
}

TEST(VexaIpcProcessTest, ReceiverBeforeSenderWritesTheOpenErrorLine) {
  const std::string name = talvor::vexa::RawDataChannelName(UniqueName("ipc_early"));
  LaunchedChild child;
  ASSERT_TRUE(child.StartRole("raw_receive_early", {name}, LaunchedChild::kCollectOutput));
  ASSERT_TRUE(child.WaitForExit(kMustEnd));
  // 0 here means that the child's Initialize was refused, as it should be.
  EXPECT_EQ(child.exit_code(), 0);
  const std::string& out = child.standard_output();
  // The line number stands between the two parts, so they are looked for separately and edits to
  // the source do not break the test.
  EXPECT_NE(out.find("base/internal/ipc/vexa_ipc_receiver.cc:"), std::string::npos) << out;
  EXPECT_NE(out.find(" talvor::vexa::VexaIpcReceiver::Initialize open -1"), std::string::npos) << out;
}

// Opening a segment that does not exist fails with the system's "not found"
// (ENOENT and ERROR_FILE_NOT_FOUND are both 2), kept by the endpoint and
// worded in its error line.
TEST(VexaIpcFailureTest, OpenFailureKeepsTheSystemsReason) {
  constexpr int kNotFound = 2;
  const std::string reason = ": " + talvor::vexa::SystemErrorText(kNotFound);
  const std::string id = UniqueName("ipc_missing");
  {
    // Each endpoint gets its own capture, so that the count of exactly one line holds for each
    // separately.
    ErrorLogCapture capture;
    VexaIpcReceiver receiver;
    EXPECT_FALSE(receiver.Initialize(id, nullptr));
    EXPECT_EQ(receiver.last_error(), kNotFound);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("VexaIpcReceiver::Initialize open -1" + reason),
              std::string::npos)
        << capture.lines()[0];
  }
  {
    ErrorLogCapture capture;
    VexaIpc ipc(nullptr);
    ipc.Initialize(id.c_str());
    EXPECT_FALSE(ipc.Connect());
    EXPECT_EQ(ipc.last_error(), kNotFound);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("VexaIpc::Connect open -1" + reason), std::string::npos)
        << capture.lines()[0];
  }
}

// ---------------------------------------------------------------------------
// In one process: two endpoints on two mappings of one segment.

class VexaIpcPairTest : public ::testing::Test {
 protected:
  // Only the listener is brought up here. The connector stays unconnected so that tests can look
  // at the roles before Connect, or put another peer in its place. The view comes last because it
  // needs the segment that Listen creates.
  void SetUp() override {
    listener_.Initialize(id_.c_str());
    connector_.Initialize(id_.c_str());
    ASSERT_TRUE(listener_.Listen());
    view_ = std::make_unique<RawView>(id_);
  }
  const std::string id_ = UniqueName("ipc_pair");
  // The handlers are declared before the endpoints that point to them, so they are destroyed after
  // them.
  RecordingHandler listener_handler_;
  RecordingHandler connector_handler_;
  VexaIpc listener_{&listener_handler_};
  VexaIpc connector_{&connector_handler_};
  std::unique_ptr<RawView> view_;
};

TEST_F(VexaIpcPairTest, MessagesAndRolesHaveTheirWireFormat) {
  // The listener writes channel 0 and reads channel 1, and the connector does the opposite. Before
  // Connect, the connector's two words are therefore still free.
  EXPECT_EQ(view_->word(kChannel0 + 0), 1);   // in_use
  EXPECT_EQ(view_->word(kChannel0 + 16), 1);  // writer: the creating side
  EXPECT_EQ(view_->word(kChannel1 + 8), 1);   // reader: the creating side
  EXPECT_EQ(view_->word(kChannel1 + 16), 0);
  ASSERT_TRUE(connector_.Connect());
  EXPECT_EQ(view_->word(kChannel0 + 8), 1);
  EXPECT_EQ(view_->word(kChannel1 + 16), 1);

  const std::string payload = Pattern(2180, 9);
  // No Run is active in this test, so both messages stay in their slots and can be read raw.
  connector_.Send(0x01020304u, payload.data(), 2180);
  listener_.Send(1, nullptr, 0);
  const uint64_t reply_slot = kChannel1 + 48;
  EXPECT_EQ(view_->word(kChannel1 + 24), 1);      // write_sequence
  EXPECT_EQ(view_->word(reply_slot + 8), 1);      // full
  // 8 bytes of command and length plus 2048 bytes of payload make 2056; the length inside the
  // message still says 2180.
  EXPECT_EQ(view_->word(reply_slot + 16), 2056);  // length: header and 2048 bytes
  EXPECT_EQ(view_->u32(reply_slot + 32), 0x01020304u);
  EXPECT_EQ(view_->u32(reply_slot + 36), 2180u);
  // The payload lies at slot + 40: 32 bytes of slot head, then the 8-byte message header.
  EXPECT_EQ(std::memcmp(view_->bytes() + reply_slot + 40, payload.data(), 2048), 0);
  const uint64_t request_slot = kChannel0 + 48;
  // An empty message is its header alone.
  EXPECT_EQ(view_->word(request_slot + 16), 8);
  EXPECT_EQ(view_->u32(request_slot + 32), 1u);
  EXPECT_EQ(view_->u32(request_slot + 36), 0u);
}

TEST_F(VexaIpcPairTest, HandlerNeverSeesBytesOfAnEarlierMessage) {
  // A peer that writes raw slots, as any process may.
  VexaMessageChannels peer;
  ASSERT_EQ(peer.open(id_), 0);
  // The connector never connects in this test, so the writer role of channel 1 is free for this
  // peer.
  ASSERT_EQ(peer.open_channel(1, shm_role::writer), 0);
  Background run([&] { listener_.Run(); return int64_t{0}; }, [&] { listener_.Disconnect(); });
  // Builds the 8 bytes in front of a payload: command in the first four, stated length in the next
  // four, both in the machine's byte order.
  auto header = [](uint32_t cmd, int32_t len) {
    std::string h(8, '\0');
    std::memcpy(&h[0], &cmd, 4);
    std::memcpy(&h[4], &len, 4);
    return h;
  };
  const std::string full(2048, '\xaa');
  // The stated lengths need not match what is written: h2 claims 2000 bytes but 10 follow, and h3
  // claims -1.
  const std::string h1 = header(3, 2048), h2 = header(4, 2000), h3 = header(5, -1);
  ASSERT_EQ(peer.write(1, {{h1.data(), 8}, {full.data(), 2048}}), 2056);
  ASSERT_EQ(peer.write(1, {{h2.data(), 8}, {"0123456789", 10}}), 18);
  ASSERT_EQ(peer.write(1, {{h3.data(), 8}}), 8);
  // Shorter than a header. On a little-endian machine the three bytes and a zero make command 6,
  // and the missing length must read as 0; leftovers of the message before would give -1.
  ASSERT_EQ(peer.write(1, "\x06\x00\x00", 3), 3);
  ASSERT_TRUE(listener_handler_.WaitForCount(4));
  const auto m = listener_handler_.messages();
  EXPECT_EQ(m[0].room, full);
  EXPECT_EQ(m[1].length, 2000);
  // 10 bytes arrived, so the other 2038 of the 2048 must be zero; the 0xaa filling of the first
  // message must not show through.
  EXPECT_EQ(m[1].room, "0123456789" + std::string(2038, '\0'));
  EXPECT_EQ(m[2].cmd, 5u);
  EXPECT_EQ(m[2].length, -1);
  EXPECT_EQ(m[2].room, std::string(2048, '\0'));
  EXPECT_EQ(m[3].cmd, 6u);
  EXPECT_EQ(m[3].length, 0);
  listener_.Disconnect();
  ASSERT_TRUE(run.EndsWithin(kMustEnd));
}

TEST_F(VexaIpcPairTest, SendFromSeveralThreadsKeepsEachThreadsOrder) {
  ASSERT_TRUE(connector_.Connect());
  Background run([&] { listener_.Run(); return int64_t{0}; }, [&] { listener_.Disconnect(); });
  constexpr int kThreads = 4;
  constexpr uint32_t kEach = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([this, t] {
      // The command carries the thread's index and the payload its own counter, so the receiver
      // can follow each thread separately.
      for (uint32_t i = 0; i < kEach; ++i) connector_.Send(static_cast<uint32_t>(t), reinterpret_cast<const char*>(&i), 4);
    });
  }
  // The result is kept and asserted after the joins, because leaving the test with a joinable
  // std::thread would terminate the program.
  const bool all = listener_handler_.WaitForCount(kThreads * kEach);
  if (!all) listener_.Disconnect();
  for (std::thread& sender : senders) sender.join();
  ASSERT_TRUE(all);
  std::vector<uint32_t> next(kThreads, 0);
  for (const auto& m : listener_handler_.messages()) {
    uint32_t sequence = 0;
    std::memcpy(&sequence, m.room.data(), 4);
    // Checked first because the command is used as an index in the next line.
    ASSERT_LT(m.cmd, static_cast<uint32_t>(kThreads));
    // The threads may interleave freely; within one command the counters must run 0, 1, 2 without
    // a gap or a repeat.
    ASSERT_EQ(sequence, next[m.cmd]++);
  }
  listener_.Disconnect();
  ASSERT_TRUE(run.EndsWithin(kMustEnd));
}

TEST_F(VexaIpcPairTest, DisconnectFromAnotherThreadEndsRunAndAWaitingSend) {
  ASSERT_TRUE(connector_.Connect());
  Background run([&] { connector_.Run(); return int64_t{0}; }, [&] { connector_.Disconnect(); });
  // Ten of the eleven fill the channel and the last one waits, since the listener's loop is not
  // running.
  Background sends([&] { for (int i = 0; i < 11; ++i) connector_.Send(2, "x", 1); return int64_t{0}; },
                   [&] { connector_.Disconnect(); });
  EXPECT_FALSE(sends.EndsWithin(kStillWaiting)) << "nobody reads channel 1";
  Background disconnect([&] { connector_.Disconnect(); return int64_t{0}; }, [] {});
  ASSERT_TRUE(sends.EndsWithin(kMustEnd));
  ASSERT_TRUE(disconnect.EndsWithin(kMustEnd));
  ASSERT_TRUE(run.EndsWithin(kMustEnd));
  connector_.Send(2, "x", 1);
  // The sequence counts the ten stored messages. Neither the send that was woken by Disconnect nor
  // the later one may raise it.
  EXPECT_EQ(view_->word(kChannel1 + 24), 10) << "a send after Disconnect writes nothing";
  // The connector's reader and writer roles are given back, so another endpoint could take them.
  EXPECT_EQ(view_->word(kChannel0 + 8), 0);
  EXPECT_EQ(view_->word(kChannel1 + 16), 0);
}

TEST(VexaIpcRawDataTest, ReleaseFromAnotherThreadEndsWaitsOnBothSides) {
  const std::string name = talvor::vexa::RawDataChannelName(UniqueName("ipc_release"));
  VexaIpcSender sender;
  ASSERT_TRUE(sender.Initialize(name));
  // Sixteen bytes per block are enough here and avoid copying the whole 6145000-byte slot each
  // time.
  RecordingHandler handler(16);
  VexaIpcReceiver receiver;
  ASSERT_TRUE(receiver.Initialize(name, &handler));
  // With false, Run keeps the calling thread until Release ends it, which is what this test waits
  // for.
  Background run([&] { receiver.Run(false); return int64_t{0}; }, [&] { receiver.Release(); });
  const std::string block(5000, '\xbb');
  sender.Send(block.data(), 5000);
  sender.Send(block.data(), 16);
  ASSERT_TRUE(handler.WaitForCount(2));
  // The second block had 16 bytes, yet the length given is the slot's.
  EXPECT_EQ(handler.messages()[1].length, 6145000);
  EXPECT_EQ(handler.messages()[1].room, std::string(16, '\xbb'));

  // Started from another thread while Run is waiting for a block that does not come.
  Background release_receiver([&] { receiver.Release(); return int64_t{0}; }, [] {});
  ASSERT_TRUE(run.EndsWithin(kMustEnd));
  ASSERT_TRUE(release_receiver.EndsWithin(kMustEnd));

  // The receiver is gone: the first block fills the slot, the second waits.
  Background sends([&] { sender.Send("a", 1); sender.Send("b", 1); return int64_t{0}; },
                   [&] { sender.Release(); });
  EXPECT_FALSE(sends.EndsWithin(kStillWaiting));
  Background release_sender([&] { sender.Release(); return int64_t{0}; }, [] {});
  ASSERT_TRUE(sends.EndsWithin(kMustEnd));
  ASSERT_TRUE(release_sender.EndsWithin(kMustEnd));
  // The sender created the segment, and its Release takes the name away.
  EXPECT_FALSE(RawView(name).opened());
}

// The exit form returns at once, also while a send waits for a receiver
// that takes nothing (it holds the sender's lock): that send gives up. A
// sender whose lock is free is not stopped by it. (That the name is gone
// afterwards is a POSIX matter: posix_shm_test.cc.)
TEST(VexaIpcRawDataTest, RemoveNameBeforeExitEndsAWaitingSendOnly) {
  const std::string name = talvor::vexa::RawDataChannelName(UniqueName("ipc_exitname"));
  VexaIpcSender sender;
  ASSERT_TRUE(sender.Initialize(name));
  // Nobody reads: the first block fills the slot, the second waits holding
  // the lock.
  Background sends([&] { sender.Send("a", 1); sender.Send("b", 1); return int64_t{0}; },
                   [&] { sender.Release(); });
  EXPECT_FALSE(sends.EndsWithin(kStillWaiting));
  // In its own thread, because a call that waited for the lock held by the blocked send would hang
  // here.
  Background remove([&] { sender.RemoveNameBeforeExit(); return int64_t{0}; }, [] {});
  ASSERT_TRUE(remove.EndsWithin(kMustEnd));
  ASSERT_TRUE(sends.EndsWithin(kMustEnd)) << "the waiting send gave up";
  sender.RemoveNameBeforeExit();  // again: nothing left to do
  sender.Release();
  EXPECT_FALSE(RawView(name).opened());

  const std::string second = talvor::vexa::RawDataChannelName(UniqueName("ipc_exitname2"));
  VexaIpcSender idle;
  ASSERT_TRUE(idle.Initialize(second));
  idle.RemoveNameBeforeExit();
  const VexaRawDataChannel::piece piece{"after", 5};
  // Nothing was sent on this channel before, so the slot is empty and 50 ms leave ample time; a
  // drop here would mean that the call had stopped an idle sender.
  EXPECT_EQ(idle.Send(&piece, 1, std::chrono::milliseconds(50)), VexaIpcSender::SendOutcome::kStored)
      << "not stopped";
  idle.Release();
}

// The bounded send tells a block the receiver had no room for in time from
// one dropped at once; neither stores anything, and a stored block arrives.
TEST(VexaIpcRawDataTest, BoundedSendTimesOutOnlyWhileTheReceiverTakesNothing) {
  using Outcome = VexaIpcSender::SendOutcome;
  const std::string name = talvor::vexa::RawDataChannelName(UniqueName("ipc_bounded"));
  // Waits at most 50 ms, so a full slot shows up as an outcome and the sends can stay on the
  // test's own thread.
  const auto send = [](VexaIpcSender& sender, const std::string& bytes) {
    const VexaRawDataChannel::piece piece{bytes.data(), static_cast<int32_t>(bytes.size())};
    return sender.Send(&piece, 1, std::chrono::milliseconds(50));
  };
  VexaIpcSender sender;
  EXPECT_EQ(send(sender, "before"), Outcome::kDropped) << "not initialised";
  ASSERT_TRUE(sender.Initialize(name));
  RecordingHandler handler(16);
  VexaIpcReceiver receiver;
  ASSERT_TRUE(receiver.Initialize(name, &handler));
  EXPECT_EQ(send(sender, "first"), Outcome::kStored);
  // The receiver is attached but its loop does not run: the slot stays full.
  EXPECT_EQ(send(sender, "untaken"), Outcome::kTimedOut);
  // Repeated to show that a timed-out send leaves the sender usable and still reports a time-out,
  // not a drop.
  EXPECT_EQ(send(sender, "untaken"), Outcome::kTimedOut);
  receiver.Run(true);
  ASSERT_TRUE(handler.WaitForCount(1));
  // The loop has emptied the slot by now or is about to, so the same sender stores again after its
  // two time-outs.
  EXPECT_EQ(send(sender, "second"), Outcome::kStored);
  ASSERT_TRUE(handler.WaitForCount(2));
  sender.StopSending();
  // After StopSending a block is refused at once, even though the receiver is still there to take
  // it.
  EXPECT_EQ(send(sender, "stopped"), Outcome::kDropped);
  receiver.Release();
  sender.Release();
  EXPECT_EQ(send(sender, "released"), Outcome::kDropped);
  const auto messages = handler.messages();
  // Exactly two: the untaken, stopped and released blocks left nothing behind.
  ASSERT_EQ(messages.size(), 2u);
  // The explicit size keeps the zero byte in the expected string; built from the literal alone it
  // would end before it.
  EXPECT_EQ(messages[0].room.substr(0, 6), std::string("first\0", 6));
  EXPECT_EQ(messages[1].room.substr(0, 7), std::string("second\0", 7));
}

TEST(VexaIpcRawDataTest, BytesPastTheBlockReadAsZero) {
  const std::string name = talvor::vexa::RawDataChannelName(UniqueName("ipc_rawzero"));
  VexaIpcSender sender;
  ASSERT_TRUE(sender.Initialize(name));
  RecordingHandler handler(8000);
  VexaIpcReceiver receiver;
  ASSERT_TRUE(receiver.Initialize(name, &handler));
  receiver.Run(true);
  // The temporary string lives until the end of the statement, so its bytes are valid for the
  // whole call.
  sender.Send(std::string(7000, '\xbb').data(), 7000);
  sender.Send(std::string(1000, '\xcc').data(), 1000);
  ASSERT_TRUE(handler.WaitForCount(2));
  receiver.Release();
  // Of the 8000 bytes kept, the first 1000 are the new block. Without clearing, bytes 1000 to 6999
  // would still show 0xbb from the first one.
  EXPECT_EQ(handler.messages()[1].room, std::string(1000, '\xcc') + std::string(7000, '\0'));
}

// The in-place form hands each block over where it lies, with its own length
// and nothing after it, and holds the slot until the call returns.
TEST(VexaIpcRawDataTest, InPlaceHandlerGetsEachBlockInTheSlotAndHoldsIt) {
  const std::string name = UniqueName("ipc_inplace") + "rdipc";
  VexaIpcSender sender;
  ASSERT_TRUE(sender.Initialize(name));
  struct InPlace : talvor::vexa::VexaIpcBlockHandler {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> blocks;
    bool hold_first = true;
    // Copies the block, because data points into the slot and the slot can be refilled after the
    // return. The wait then keeps the call, and so the slot, until the test lets go; it releases
    // the mutex meanwhile, so WaitForCount can see the block. kMustEnd bounds it in case the test
    // fails early.
    void OnBlockReceived(const char* data, int32_t length) override {
      std::unique_lock<std::mutex> lock(mutex);
      blocks.emplace_back(data, static_cast<size_t>(length));
      changed.notify_all();
      changed.wait_for(lock, kMustEnd, [&] { return !hold_first; });
    }
    bool WaitForCount(size_t count) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, kMustEnd, [&] { return blocks.size() >= count; });
    }
  } handler;
  VexaIpcReceiver receiver;
  ASSERT_TRUE(receiver.InitializeInPlace(name, &handler));
  receiver.Run(true);

  const std::string first = Pattern(6145001, 5);
  sender.Send(first.data(), static_cast<int32_t>(first.size()));
  ASSERT_TRUE(handler.WaitForCount(1));
  // Blocks until the first handler call returns, so it cannot run on the test's thread, which has
  // to release that handler.
  Background second([&] { sender.Send(std::string(1000, '\x5a').data(), 1000); return int64_t{0}; },
                    [&] { sender.Release(); });
  EXPECT_FALSE(second.EndsWithin(kStillWaiting)) << "the slot is held while the handler runs";
  {
    std::lock_guard<std::mutex> lock(handler.mutex);
    // Stays false from here on, so the handler call for the second block returns without waiting.
    handler.hold_first = false;
    handler.changed.notify_all();
  }
  ASSERT_TRUE(second.EndsWithin(kMustEnd));
  ASSERT_TRUE(handler.WaitForCount(2));
  // The loop is stopped first, which is why blocks can be read below without the lock.
  receiver.Release();
  ASSERT_EQ(handler.blocks.size(), 2u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 6 MB.
  EXPECT_TRUE(handler.blocks[0] == first.substr(0, 6145000)) << "the first block, cut to the slot";
  EXPECT_EQ(handler.blocks[1], std::string(1000, '\x5a')) << "exactly the block, no bytes of the first";
}

// ---------------------------------------------------------------------------
// Set-up failures: one error line each, and the steps before undone.

// A segment that fails or spoils a chosen step, standing in for a system
// call that fails or a peer that takes a role at the wrong moment.
struct Script {
  // The fields are filled by position in the case table: {false, 2} makes the second open fail,
  // and {false, 0, 2, 32} sets the word at offset 32 once the second open has succeeded.
  bool fail_create = false;
  int fail_open = 0;        // this open (counting from 1) fails
  int poke_open = 0;        // after this open succeeds, a word is set to 1
  uint64_t poke_offset = 0;
  // Runs across all segment objects of one case; assigning a fresh Script sets it back to 0.
  int opens = 0;
};
// Global because the factory lambda captures nothing and the endpoints build their segment objects
// themselves.
Script g_script;

// Forwards every call to a real segment and interferes only where g_script says so, so the steps
// before and after a failure act on real shared memory.
class ScriptedShm : public native_shm_interface {
 public:
  int32_t create(const std::string& name, uint32_t size) override {
    return g_script.fail_create ? -1 : real_->create(name, size);
  }
  int32_t remove(const std::string& name) override { return real_->remove(name); }
  int32_t open(const std::string& name) override {
    const int number = ++g_script.opens;
    // Returns before the real open, so this object has nothing mapped afterwards.
    if (number == g_script.fail_open) return -1;
    const int32_t result = real_->open(name);
    // Setting a role word to 1 between open and open_channel makes the role look taken, so the
    // claim that follows fails.
    if (result == 0 && number == g_script.poke_open) {
      *reinterpret_cast<int64_t*>(static_cast<char*>(real_->address()) + g_script.poke_offset) = 1;
    }
    return result;
  }
  int32_t close() override { return real_->close(); }
  void* address() const override { return real_->address(); }
  uint64_t size() const override { return real_->size(); }

 private:
  std::unique_ptr<native_shm_interface> real_{create_native_shm()};
};

struct FailureCase {
  const char* label;
  // Runs the failing call with the endpoint's segment objects scripted;
  // returns its result. `name` is free when it starts.
  std::function<bool(const std::string& name)> run;
  const char* line;  // the one error line, after "<file>:<line> "
  Script script;      // what the segment objects do; all-zero: the real thing
};

TEST(VexaIpcFailureTest, EachSetUpFailureWritesOneLineAndUndoesItsSteps) {
  auto listen = [](const std::string& name) {
    VexaIpc ipc(nullptr);
    ipc.Initialize(name.c_str());
    return ipc.Listen();
  };
  auto sender_initialize = [](const std::string& name) {
    VexaIpcSender sender;
    return sender.Initialize(name);
  };
  // The creating side holds channel 0 as writer and channel 1 as reader;
  // `taken` (0: reader of channel 0, 1: writer of channel 1) is claimed by a
  // third party first. The creating side's words must be as before.
  auto connect_with_role_taken = [](int taken) {
    // Builds the case for one role. A preparation step that fails returns true, which the caller
    // takes as "did not fail" and reports, so a broken set-up cannot pass for the expected
    // failure.
    return [taken](const std::string& name) {
      VexaIpc creator(nullptr);
      creator.Initialize(name.c_str());
      if (!creator.Listen()) return true;
      VexaMessageChannels third;
      if (third.open(name) != 0) return true;
      if (third.open_channel(taken, taken == 0 ? shm_role::reader : shm_role::writer) != 0) return true;
      RawView view(name);
      VexaIpc ipc(nullptr);
      ipc.Initialize(name.c_str());
      const bool connected = ipc.Connect();
      // With taken 1, Connect first gets the reader role of channel 0 and then fails on the writer
      // role, so that word must be back at 0. With taken 0 the 1 belongs to the third party and
      // must stay.
      EXPECT_EQ(view.word(kChannel0 + 8), taken == 0 ? 1 : 0) << "reader role of channel 0 given back";
      EXPECT_EQ(view.word(kChannel1 + 16), taken == 1 ? 1 : 0);
      // The creator's own two roles must survive the failed Connect.
      EXPECT_EQ(view.word(kChannel0 + 16), 1);
      EXPECT_EQ(view.word(kChannel1 + 8), 1);
      return connected;
    };
  };
  auto receiver_with_reader_taken = [](const std::string& name) {
    VexaIpcSender sender;
    if (!sender.Initialize(name)) return true;
    VexaRawDataChannel third;
    if (third.open(name) != 0 || third.open_channel(0, shm_role::reader) != 0) return true;
    RawView view(name);
    VexaIpcReceiver receiver;
    const bool initialized = receiver.Initialize(name, nullptr);
    // Both words belong to others, the third party as reader and the sender as writer, and the
    // refused receiver must not clear either of them.
    EXPECT_EQ(view.word(kChannel0 + 8), 1);
    EXPECT_EQ(view.word(kChannel0 + 16), 1);
    return initialized;
  };
  // The scripted cases aim at the second open, because the step reported as "open" is not the
  // first open made during set-up. Offsets 16 and 8 within a channel are the writer and reader
  // words that get taken.
  const FailureCase cases[] = {
      {"Listen: create", listen, "talvor::vexa::VexaIpc::Listen create -1", {true}},
      {"Listen: open", listen, "talvor::vexa::VexaIpc::Listen open -1", {false, 2}},
      {"Listen: open_channel write", listen, "talvor::vexa::VexaIpc::Listen open_channel write -1",
       {false, 0, 2, kChannel0 + 16}},
      {"Listen: open_channel read", listen, "talvor::vexa::VexaIpc::Listen open_channel read -1",
       {false, 0, 2, kChannel1 + 8}},
      {"Connect: open",
       [](const std::string& name) {
         VexaIpc ipc(nullptr);
         ipc.Initialize(name.c_str());
         return ipc.Connect();
       },
       "talvor::vexa::VexaIpc::Connect open -1", {}},
      {"Connect: open_channel read", connect_with_role_taken(0),
       "talvor::vexa::VexaIpc::Connect open_channel read -1", {}},
      {"Connect: open_channel write", connect_with_role_taken(1),
       "talvor::vexa::VexaIpc::Connect open_channel write -1", {}},
      {"Sender: create", sender_initialize, "talvor::vexa::VexaIpcSender::Initialize create -1", {true}},
      {"Sender: open", sender_initialize, "talvor::vexa::VexaIpcSender::Initialize open -1",
       {false, 2}},
      {"Sender: open_channel write", sender_initialize,
       "talvor::vexa::VexaIpcSender::Initialize open_channel write -1", {false, 0, 2, kChannel0 + 16}},
      {"Receiver: open",
       [](const std::string& name) {
         VexaIpcReceiver receiver;
         return receiver.Initialize(name, nullptr);
       },
       "talvor::vexa::VexaIpcReceiver::Initialize open -1", {}},
      {"Receiver: open_channel read", receiver_with_reader_taken,
       "talvor::vexa::VexaIpcReceiver::Initialize open_channel read -1", {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = UniqueName("ipc_fail");
    // Also resets the open count from the case before.
    g_script = c.script;
    // Cases with an empty script run on the normal factory, since their failure comes from a
    // missing segment or a role that is really taken.
    const bool scripted = c.script.fail_create || c.script.fail_open != 0 || c.script.poke_open != 0;
    const native_shm_factory before =
        scripted ? set_native_shm_factory_for_testing([]() -> std::unique_ptr<native_shm_interface> {
                   return std::make_unique<ScriptedShm>();
                 })
                 : nullptr;
    // Starts as true so that only a call that really reported failure passes.
    bool result = true;
    std::vector<std::string> lines;
    {
      ErrorLogCapture capture;
      result = c.run(name);
      // Copied out while the capture is still alive, for the checks after the block.
      lines = capture.lines();
    }
    // Put back before the assertions, because a failing ASSERT leaves the test and would let the
    // scripted factory reach later tests.
    if (scripted) set_native_shm_factory_for_testing(before);
    EXPECT_FALSE(result);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::string(" ") + c.line), std::string::npos) << lines[0];
    // The line names the source file of the class that failed.
    const std::string line_text = c.line;
    // The longer class names are tried first; a line with neither of them comes from VexaIpc
    // itself.
    const char* const file = line_text.find("VexaIpcSender") != std::string::npos
                                 ? "base/internal/ipc/vexa_ipc_sender.cc:"
                             : line_text.find("VexaIpcReceiver") != std::string::npos
                                 ? "base/internal/ipc/vexa_ipc_receiver.cc:"
                                 : "base/internal/ipc/vexa_ipc.cc:";
    EXPECT_NE(lines[0].find(file), std::string::npos) << lines[0];
    EXPECT_FALSE(RawView(name).opened()) << "the segment is given up";
    // Clears away whatever a failing case may have left under this name; the EXPECT above does not
    // stop the loop, so this line is still reached.
    std::unique_ptr<native_shm_interface>(create_native_shm())->remove(name);
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

// A segment that another holder truncates (Linux lets any holder of a
// descriptor do that): every side survives, its operations fail with -1, and
// the receive loops end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/internal/ipc/shm_ipc.h"
#include "base/internal/ipc/vexa_ipc.h"
#include "tests/support/unique_name.h"

namespace vexa {
namespace test {
namespace {

using talvor::vexa::VexaIpc;
using talvor::vexa::VexaIpcHandler;
using talvor::vexa::VexaIpcReceiver;
using talvor::vexa::VexaIpcSender;

constexpr auto kBound = std::chrono::seconds(15);

// Holds a descriptor of the segment `name` from before the sides unlink it,
// and truncates the segment on request, as a hostile peer would.
class Shrinker {
 public:
  explicit Shrinker(const std::string& name) : fd_(shm_open(("/" + name).c_str(), O_RDWR, 0)) {}
  ~Shrinker() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool ShrinkTo(off_t size) { return ftruncate(fd_, size) == 0; }

 private:
  int fd_;
};

struct NullHandler : VexaIpcHandler {
  void OnMessageReceived(uint32_t, const char*, int32_t) override {}
};

TEST(ShrunkSegment, SlotChannelOperationsFailInsteadOfFaulting) {
  const std::string name = vexa::test::UniqueName("ipc_shrunk_slots");
  using Channels = shm_ipc<10, 2056>;
  for (const off_t size : {off_t{0}, off_t{4096}, off_t{20000}}) {
    SCOPED_TRACE(size);
    Channels channels;
    ASSERT_EQ(channels.create(name, 2), 0);
    ASSERT_EQ(channels.open(name), 0);
    Shrinker shrinker(name);
    ASSERT_TRUE(shrinker.ok());
    ASSERT_EQ(channels.open_channel(1, shm_role::writer), 0);
    ASSERT_EQ(channels.open_channel(1, shm_role::reader), 0);
    ASSERT_EQ(channels.write(1, "abc", 3), 3);
    ASSERT_TRUE(shrinker.ShrinkTo(size));
    char buffer[2056];
    // Channel 1 starts at byte 20944: beyond every size tried.
    EXPECT_EQ(channels.read(1, buffer, sizeof(buffer)), -1);
    EXPECT_TRUE(channels.broken());
    EXPECT_TRUE(channels.claim_broken_report());
    EXPECT_FALSE(channels.claim_broken_report());
    EXPECT_EQ(channels.write(1, "abc", 3), -1);
    EXPECT_EQ(channels.close_channel(1, shm_role::reader), -1);
    EXPECT_EQ(channels.close(), 0);
    (void)channels.remove(name);
  }
}

// Counts the destructors that ran: an object of the callback whose
// destructor is skipped would show here (and as a leak of its buffer under
// LeakSanitizer).
struct DestructorCount {
  int* count;
  std::vector<char> copy;
  ~DestructorCount() { ++*count; }
};

// The peer truncates the segment while the in-place callback is reading the
// slot: the callback runs to its end (reading zeros past the fault), its
// objects are destroyed as usual, and the read then reports the channel
// broken. Cases: the fault in the first page of the bytes and deep inside.
TEST(ShrunkSegment, AFaultInsideTheInPlaceCallbackLetsTheCallbackFinish) {
  const std::string name = vexa::test::UniqueName("ipc_shrunk_inplace");
  constexpr int32_t kBlock = 256 * 1024;
  using Channel = shm_ipc<1, kBlock>;
  for (const int32_t read_before_shrink : {0, kBlock / 2}) {
    SCOPED_TRACE(read_before_shrink);
    Channel channel;
    ASSERT_EQ(channel.create(name, 1), 0);
    ASSERT_EQ(channel.open(name), 0);
    Shrinker shrinker(name);
    ASSERT_TRUE(shrinker.ok());
    ASSERT_EQ(channel.open_channel(0, shm_role::writer), 0);
    ASSERT_EQ(channel.open_channel(0, shm_role::reader), 0);
    const std::vector<char> block(kBlock, 'x');
    ASSERT_EQ(channel.write(0, block.data(), kBlock), kBlock);

    int destroyed = 0;
    bool finished = false;
    int64_t marked_after_shrink = 0;
    const int32_t result = channel.read_in_place(0, [&](const char* data, int32_t length) {
      DestructorCount held{&destroyed, std::vector<char>(data, data + read_before_shrink)};
      ASSERT_TRUE(shrinker.ShrinkTo(0));
      // Every access from here on lies past the segment's new end.
      for (int32_t i = read_before_shrink; i < length; ++i) marked_after_shrink += data[i] == 'x';
      held.copy.push_back('!');
      finished = true;
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(marked_after_shrink, 0) << "bytes past the new end read as zeros";
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(channel.broken());
    EXPECT_EQ(channel.write(0, block.data(), kBlock), -1);
    EXPECT_EQ(channel.close(), 0);
    (void)channel.remove(name);
  }
}

// The same through the raw-data receiver's in-place loop, which ends, and
// whose Release returns; the sender survives the shrunk segment too.
TEST(ShrunkSegment, InPlaceReceiveLoopEndsAfterAFaultInItsHandler) {
  const std::string name = vexa::test::UniqueName("ipc_shrunk_block");
  VexaIpcSender sender;
  ASSERT_TRUE(sender.Initialize(name));
  Shrinker shrinker(name);
  ASSERT_TRUE(shrinker.ok());
  struct ShrinkingHandler : talvor::vexa::VexaIpcBlockHandler {
    Shrinker* shrinker = nullptr;
    std::atomic<int> destroyed{0};
    std::atomic<int> returned{0};
    void OnBlockReceived(const char* data, int32_t length) override {
      int count = 0;
      {
        DestructorCount held{&count, std::vector<char>(16, 'h')};
        (void)shrinker->ShrinkTo(0);
        held.copy.assign(data, data + length);
      }
      destroyed += count;
      ++returned;
    }
  } handler;
  handler.shrinker = &shrinker;
  VexaIpcReceiver receiver;
  ASSERT_TRUE(receiver.InitializeInPlace(name, &handler));
  receiver.Run(true);
  const std::string block(100000, 'b');
  sender.Send(block.data(), static_cast<int32_t>(block.size()));
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (handler.returned.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(handler.returned.load(), 1);
  EXPECT_EQ(handler.destroyed.load(), 1);
  auto release = std::async(std::launch::async, [&] { receiver.Release(); });
  ASSERT_EQ(release.wait_for(kBound), std::future_status::ready);
  sender.Release();
}

TEST(ShrunkSegment, MessageEndpointsSurviveAndTheReceiveLoopEnds) {
  const std::string id = vexa::test::UniqueName("ipc_shrunk_msg");
  NullHandler handler;
  VexaIpc listener(&handler);
  ASSERT_TRUE(listener.Initialize(id.c_str()));
  ASSERT_TRUE(listener.Listen());
  Shrinker shrinker(id);
  ASSERT_TRUE(shrinker.ok());
  VexaIpc connector(&handler);
  ASSERT_TRUE(connector.Initialize(id.c_str()));
  ASSERT_TRUE(connector.Connect());
  auto loop = std::async(std::launch::async, [&] { connector.Run(); });
  listener.Send(3, "x", 1);
  ASSERT_TRUE(shrinker.ShrinkTo(0));
  // The loop's next read faults on the shrunk view and ends it.
  listener.Send(3, "y", 1);
  ASSERT_EQ(loop.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(listener.Send(3, "z", 1, std::chrono::milliseconds(100)));
  connector.Send(5, "e", 1);
  connector.Disconnect();
  listener.Disconnect();
}

TEST(ShrunkSegment, RawDataSenderAndReceiverSurvive) {
  const std::string name = vexa::test::UniqueName("ipc_shrunk_raw");
  VexaIpcSender sender;
  ASSERT_TRUE(sender.Initialize(name));
  Shrinker shrinker(name);
  ASSERT_TRUE(shrinker.ok());
  NullHandler handler;
  VexaIpcReceiver receiver;
  ASSERT_TRUE(receiver.Initialize(name, &handler));
  receiver.Run(true);
  const std::string block(1000, 'b');
  sender.Send(block.data(), static_cast<int32_t>(block.size()));
  ASSERT_TRUE(shrinker.ShrinkTo(64));
  auto sends = std::async(std::launch::async, [&] {
    for (int i = 0; i < 3; ++i) sender.Send(block.data(), static_cast<int32_t>(block.size()));
  });
  ASSERT_EQ(sends.wait_for(kBound), std::future_status::ready);
  auto release = std::async(std::launch::async, [&] { receiver.Release(); });
  ASSERT_EQ(release.wait_for(kBound), std::future_status::ready);
  sender.Release();
}

}  // namespace
}  // namespace test
}  // namespace vexa

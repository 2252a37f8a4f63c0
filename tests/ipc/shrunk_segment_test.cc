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
#include "base/internal/ipc/vexa_ipc_sender.h"
#include "base/internal/ipc/vexa_ipc_receiver.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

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

// Counts the destructors that ran: an object of the callback whose
// destructor is skipped would show here (and as a leak of its buffer under
// LeakSanitizer).
struct DestructorCount {
  int* count;
  std::vector<char> copy;
  ~DestructorCount() { ++*count; }
};

// A peer truncates the segment under the slot channel: either before a read,
// to a size that ends before the channel (the read itself faults), or while
// the in-place callback is reading the slot, after the callback has read some
// of the bytes (the fault in the first page of the bytes, and deep inside).
// Either way the read reports the channel broken, the channel reports itself
// once, and the other operations fail with -1. Inside the callback, the
// callback runs to its end (reading zeros past the fault) and its objects are
// destroyed as usual.
TEST(ShrunkSegment, SlotChannelOperationsFailInsteadOfFaulting) {
  constexpr int32_t kBlock = 256 * 1024;
  using Channels = shm_ipc<1, kBlock>;
  constexpr int32_t kChannel = 1;
  static_assert(Channels::channel_start(kChannel) > 20000, "the channel lies beyond every size tried");
  struct Case {
    const char* what;
    off_t shrink_to;
    bool inside_callback;
    int32_t read_before_shrink;  // inside the callback: bytes read before the shrink
  };
  const Case cases[] = {
      {"before the read, to nothing", 0, false, 0},
      {"before the read, to one page", 4096, false, 0},
      {"before the read, short of the channel", 20000, false, 0},
      {"inside the callback, before its first byte", 0, true, 0},
      {"inside the callback, halfway through", 0, true, kBlock / 2},
  };
  const std::string name = UniqueName("ipc_shrunk_slots");
  const std::vector<char> block(kBlock, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Channels channels;
    ASSERT_EQ(channels.create(name, 2), 0);
    ASSERT_EQ(channels.open(name), 0);
    Shrinker shrinker(name);
    ASSERT_TRUE(shrinker.ok());
    ASSERT_EQ(channels.open_channel(kChannel, shm_role::writer), 0);
    ASSERT_EQ(channels.open_channel(kChannel, shm_role::reader), 0);
    ASSERT_EQ(channels.write(kChannel, block.data(), kBlock), kBlock);

    if (c.inside_callback) {
      int destroyed = 0;
      bool finished = false;
      int64_t marked_after_shrink = 0;
      const int32_t result =
          channels.read_in_place(kChannel, [&](const char* data, int32_t length) {
            DestructorCount held{&destroyed, std::vector<char>(data, data + c.read_before_shrink)};
            ASSERT_TRUE(shrinker.ShrinkTo(c.shrink_to));
            // Every access from here on lies past the segment's new end.
            for (int32_t i = c.read_before_shrink; i < length; ++i) {
              marked_after_shrink += data[i] == 'x';
            }
            held.copy.push_back('!');
            finished = true;
          });
      EXPECT_TRUE(finished);
      EXPECT_EQ(destroyed, 1);
      EXPECT_EQ(marked_after_shrink, 0) << "bytes past the new end read as zeros";
      EXPECT_EQ(result, -1);
    } else {
      ASSERT_TRUE(shrinker.ShrinkTo(c.shrink_to));
      std::vector<char> buffer(kBlock);
      EXPECT_EQ(channels.read(kChannel, buffer.data(), kBlock), -1);
    }
    EXPECT_TRUE(channels.broken());
    EXPECT_TRUE(channels.claim_broken_report());
    EXPECT_FALSE(channels.claim_broken_report());
    EXPECT_EQ(channels.write(kChannel, block.data(), kBlock), -1);
    EXPECT_EQ(channels.close_channel(kChannel, shm_role::reader), -1);
    EXPECT_EQ(channels.close(), 0);
    (void)channels.remove(name);
  }
}

// The same through the raw-data receiver's in-place loop, which ends, and
// whose Release returns; the sender survives the shrunk segment too.
TEST(ShrunkSegment, InPlaceReceiveLoopEndsAfterAFaultInItsHandler) {
  const std::string name = UniqueName("ipc_shrunk_block");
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
  const std::string id = UniqueName("ipc_shrunk_msg");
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
  const std::string name = UniqueName("ipc_shrunk_raw");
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
}  // namespace talvor

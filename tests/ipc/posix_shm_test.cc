// The POSIX segment: names, permissions, sizes and the life of a name.
#include "base/internal/ipc/posix_shm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "base/internal/ipc/vexa_ipc.h"
#include "base/internal/ipc/vexa_ipc_sender.h"
#include "base/internal/protocol/vexa_ipc_messages.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

// The name is removed before each test as well as after it, so an object left by an aborted run
// cannot be taken for a new one. Removing a name that does not exist returns 0, which makes the
// first call harmless.
class PosixShmTest : public ::testing::Test {
 protected:
  void SetUp() override { posix_shm().remove(name_); }
  void TearDown() override { posix_shm().remove(name_); }
  const std::string name_ = UniqueName("ipc_posix_shm");
};

TEST(PosixShmNameTest, InvalidNamesFailEveryOperation) {
  // NAME_MAX bounds a single path component, so one character more must fail. The last entry gives
  // its length, 3, explicitly: built from the literal alone, the string would end at the NUL and
  // become the valid name "a".
  const std::string names[] = {"", ".", "..", "a/b", "/a", "a/", std::string(NAME_MAX + 1, 'x'),
                               std::string("a\0b", 3)};
  for (const std::string& name : names) {
    SCOPED_TRACE("name of length " + std::to_string(name.size()) + ": " + name);
    posix_shm shm;
    EXPECT_EQ(shm.create(name, 64), -1);
    EXPECT_EQ(shm.open(name), -1);
    EXPECT_EQ(shm.remove(name), -1);
    EXPECT_EQ(shm.address(), nullptr);
  }
}

TEST(PosixShmNameTest, LongestValidNameWorks) {
  const std::string prefix = UniqueName("ipc_long");
  // Pads the name to exactly NAME_MAX characters; with a limit of 255, a prefix of 20 characters
  // gets 235 more. The slash put in front of the name does not count towards the limit.
  const std::string name = prefix + std::string(NAME_MAX - prefix.size(), 'n');
  posix_shm shm;
  ASSERT_EQ(shm.create(name, 64), 0);
  EXPECT_EQ(shm.open(name), 0);
  EXPECT_EQ(shm.remove(name), 0);
}

TEST_F(PosixShmTest, CreatesOwnerOnlyObjectUnderSlashName) {
  posix_shm shm;
  ASSERT_EQ(shm.create(name_, 62800), 0);
  struct stat info {};
  // Linux shows shared memory objects as files in /dev/shm, so stat can check mode and size
  // without going through the class under test.
  ASSERT_EQ(::stat(("/dev/shm/" + name_).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 62800);
  EXPECT_EQ(shm.address(), nullptr) << "create maps nothing";
}

TEST_F(PosixShmTest, CreateOnExistingNameKeepsObjectSizeAndContent) {
  posix_shm first;
  ASSERT_EQ(first.create(name_, 100), 0);
  ASSERT_EQ(first.open(name_), 0);
  EXPECT_EQ(first.size(), 100u);
  // Marks the last byte of the 100-byte object. The second create asks for 5000 bytes, and finding
  // the mark at a size still 100 shows that the object was neither resized nor cleared.
  static_cast<char*>(first.address())[99] = 'k';

  EXPECT_TRUE(first.created_new());

  posix_shm second;
  ASSERT_EQ(second.create(name_, 5000), 0);
  EXPECT_FALSE(second.created_new()) << "the object existed already";
  ASSERT_EQ(second.open(name_), 0);
  EXPECT_EQ(second.size(), 100u);
  EXPECT_EQ(static_cast<char*>(second.address())[99], 'k');
}

TEST_F(PosixShmTest, OpenOfMissingNameMapsNothing) {
  posix_shm shm;
  EXPECT_EQ(shm.open(name_), -1);
  EXPECT_EQ(shm.address(), nullptr);
  EXPECT_EQ(shm.size(), 0u);
}

TEST_F(PosixShmTest, RemoveKeepsMappingsValidAndForgetsTheName) {
  posix_shm creator;
  ASSERT_EQ(creator.create(name_, 4096), 0);
  posix_shm a;
  posix_shm b;
  ASSERT_EQ(a.open(name_), 0);
  ASSERT_EQ(b.open(name_), 0);
  EXPECT_EQ(creator.remove(name_), 0);
  EXPECT_EQ(creator.remove(name_), 0) << "a name that is gone is removed already";

  // Writing through one mapping and reading through the other proves that both still share the
  // same memory after the unlink, rather than each merely staying readable.
  std::strcpy(static_cast<char*>(a.address()) + 10, "shared");
  EXPECT_STREQ(static_cast<char*>(b.address()) + 10, "shared");
  posix_shm late;
  EXPECT_EQ(late.open(name_), -1);
}

TEST_F(PosixShmTest, CloseTwiceAndRemoveWithoutCreateAreHarmless) {
  posix_shm shm;
  EXPECT_EQ(shm.remove(name_), 0);
  ASSERT_EQ(shm.create(name_, 64), 0);
  ASSERT_EQ(shm.open(name_), 0);
  EXPECT_EQ(shm.close(), 0);
  EXPECT_EQ(shm.close(), 0);
  EXPECT_EQ(shm.address(), nullptr);
  EXPECT_EQ(shm.size(), 0u);
}

// A host about to end gives up the raw-data name it created, and nothing
// else: the name is gone at once, while its own mapping stays usable.
TEST(PosixShmNameTest, SenderExitFormUnlinksTheNameAndKeepsTheMapping) {
  const std::string name = talvor::vexa::RawDataChannelName(UniqueName("posix_exitname"));
  talvor::vexa::VexaIpcSender sender;
  ASSERT_TRUE(sender.Initialize(name));
  struct stat info {};
  // Checks that the name exists first; otherwise the failing stat below would prove nothing.
  ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &info), 0);
  sender.RemoveNameBeforeExit();
  EXPECT_NE(stat(("/dev/shm/" + name).c_str(), &info), 0) << "the name is gone";
  const talvor::vexa::VexaRawDataChannel::piece piece{"after", 5};
  // No receiver is attached here. The channel's slot is empty, so the block is stored within the
  // 50 ms without anyone reading it.
  EXPECT_EQ(sender.Send(&piece, 1, std::chrono::milliseconds(50)),
            talvor::vexa::VexaIpcSender::SendOutcome::kStored);
  sender.Release();
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

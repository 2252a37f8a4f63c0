// The Windows segment: named file mappings, their sizes in whole pages, and
// a second create on a name that already exists.
#include "base/internal/ipc/win32_shm.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

uint64_t PageSize() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize;
}

// A mapping object lives only while a handle or view of it is open, so a
// name made in this process cannot be a leftover of an earlier run.
TEST(Win32ShmTest, SizeIsTheViewInWholePages) {
  const uint32_t sizes[] = {1, 4096, 62800, 12290176};
  for (const uint32_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = UniqueName("ipc_win32_size");
    win32_shm shm;
    ASSERT_EQ(shm.create(name, size), 0);
    EXPECT_EQ(shm.address(), nullptr) << "create maps nothing";
    ASSERT_EQ(shm.open(name), 0);
    EXPECT_EQ(shm.size() % PageSize(), 0u);
    EXPECT_GE(shm.size(), size);
    // The whole view may be touched.
    std::memset(shm.address(), 0x5a, shm.size());
    EXPECT_EQ(shm.close(), 0);
    EXPECT_EQ(shm.remove(name), 0);
  }
}

TEST(Win32ShmTest, CreateOnExistingNameKeepsObjectSizeAndContent) {
  // The second create asks for less, the same and more than the first.
  const uint32_t second_sizes[] = {4096, 62800, 200000};
  for (const uint32_t second_size : second_sizes) {
    SCOPED_TRACE(second_size);
    const std::string name = UniqueName("ipc_win32_again");
    win32_shm first;
    ASSERT_EQ(first.create(name, 62800), 0);
    ASSERT_EQ(first.open(name), 0);
    char* const bytes = static_cast<char*>(first.address());
    bytes[0] = 'a';
    bytes[62799] = 'z';

    win32_shm second;
    ASSERT_EQ(second.create(name, second_size), 0);
    ASSERT_EQ(second.open(name), 0);
    EXPECT_EQ(second.size(), first.size());
    const char* const seen = static_cast<const char*>(second.address());
    EXPECT_EQ(seen[0], 'a');
    EXPECT_EQ(seen[62799], 'z');
    // Both views show the same memory.
    bytes[1] = 'b';
    EXPECT_EQ(seen[1], 'b');

    second.close();
    second.remove(name);
    first.close();
    first.remove(name);
  }
}

TEST(Win32ShmTest, MappingEndsWithItsLastHandle) {
  const std::string name = UniqueName("ipc_win32_end");
  {
    win32_shm creator;
    ASSERT_EQ(creator.create(name, 4096), 0);
    win32_shm opener;
    ASSERT_EQ(opener.open(name), 0);
    // After remove the object lives on in the opener's view and handle.
    creator.remove(name);
    win32_shm late;
    EXPECT_EQ(late.open(name), 0);
  }
  win32_shm after;
  EXPECT_EQ(after.open(name), -1);
  EXPECT_EQ(after.address(), nullptr);
  EXPECT_EQ(after.size(), 0u);
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

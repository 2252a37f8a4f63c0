// Recognising this library's channel names and sweeping those whose creator
// is gone.
#include "parent/stale_names.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/internal/ipc/native_shm_interface.h"
#include "base/internal/process/vexa_process.h"
#include "base/internal/protocol/vexa_ipc_messages.h"

namespace talvor {
namespace vexa {
namespace parent {

namespace {

// Builds and parses the segment names and sweeps those whose creator has ended. ChannelIdOf writes
// the format that CreatorOfChannelName reads back through ReadDigits and Expect, so a change to
// one needs the same change in the other. SweepStaleChannelNames puts each listed name through
// that parser and then ProcessIsGone, and tries to remove it only when both agree.
constexpr char kPrefix[] = "vexa";

// Reads a run of at least one and at most `max_digits` decimal digits at
// `*pos`, advancing past it.
bool ReadDigits(const std::string& text, size_t* pos, size_t max_digits, uint64_t* value) {
  const size_t start = *pos;
  uint64_t result = 0;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
    // Tested before the digit is added, so with a limit of 10 an eleventh digit fails the whole
    // name instead of being left for the next Expect.
    if (*pos - start >= max_digits) return false;
    result = result * 10 + static_cast<uint64_t>(text[*pos] - '0');
    ++*pos;
  }
  if (*pos == start) return false;
  *value = result;
  return true;
}

bool Expect(const std::string& text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

std::string ChannelIdOf(int32_t creator_pid, uint32_t count, uint64_t ticks) {
  return kPrefix + std::to_string(creator_pid) + "n" + std::to_string(count) + "t" +
         std::to_string(ticks);
}

bool CreatorOfChannelName(const std::string& name, int32_t* creator_pid) {
  const std::string prefix = kPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  size_t pos = prefix.size();
  uint64_t pid = 0;
  uint64_t ignored = 0;
  if (!ReadDigits(name, &pos, 10, &pid) || !Expect(name, &pos, 'n') ||
      !ReadDigits(name, &pos, 10, &ignored) || !Expect(name, &pos, 't') ||
      !ReadDigits(name, &pos, 20, &ignored)) {
    return false;
  }
  const std::string rest = name.substr(pos);
  if (!rest.empty() && rest != kRawDataNameSuffix) return false;
  // Ten digits reach up to 9999999999, beyond int32_t, so the range is checked before the cast;
  // "vexa12n3t456" gives 12.
  if (pid == 0 || pid > 0x7fffffffu) return false;
  *creator_pid = static_cast<int32_t>(pid);
  return true;
}

std::vector<std::string> SweepStaleChannelNames() {
  std::vector<std::string> removed;
  const int32_t self = VexaProcess::GetCurrentPid();
  std::unique_ptr<native_shm_interface> segment(make_native_shm());
  for (const std::string& name : ListSegmentNames()) {
    int32_t creator = 0;
    if (!CreatorOfChannelName(name, &creator) || creator == self) continue;
    if (!ProcessIsGone(creator)) continue;
    // A name whose removal fails is left out of the result and does not stop the sweep.
    if (segment->remove(name) == 0) removed.push_back(name);
  }
  return removed;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

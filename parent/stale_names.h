// Segment names that a parent process left behind when it died before its
// host could take them over, and their removal by a later parent.
#ifndef PARENT_STALE_NAMES_H_
#define PARENT_STALE_NAMES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace parent {

// The names this library picks for its channels: "vexa<pid>n<count>t<ticks>"
// for the message segment, the same followed by "rdipc" for the raw-data
// segment, where <pid> is the id of the parent process that created the
// message segment. Builds such an id.
[[nodiscard]] std::string ChannelIdOf(int32_t creator_pid, uint32_t count, uint64_t ticks);

// When `name` is one of the names above, exactly (digits only where digits
// belong, no other suffix), stores the creator's pid and returns true.
[[nodiscard]] bool CreatorOfChannelName(const std::string& name, int32_t* creator_pid);

// Removes every segment name of this library's pattern whose creating
// process is provably gone (the system knows no process of that id; a
// process of that id that exists, of any user, or a zombie, keeps the name).
// A parent that dies between creating its message segment and handing it to
// its host leaves such a name; a later parent sweeps it. Names of any other
// pattern are never touched. Returns the names removed. On systems that
// remove a segment with its last handle (Windows) there is nothing to sweep.
std::vector<std::string> SweepStaleChannelNames();

// The platform's part: the segment names present, and whether a process id
// names no process any more.
std::vector<std::string> ListSegmentNames();
[[nodiscard]] bool ProcessIsGone(int32_t pid);

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_STALE_NAMES_H_

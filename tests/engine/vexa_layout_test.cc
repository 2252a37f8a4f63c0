// The order of the virtual operations of the engine library's interfaces
// where the compiler's ABI shows it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "talvor_rtc_wrapper/vexa_rtc_engine.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using namespace ::talvor::vexa::rtc;

// The records' own layouts are checked where they are declared
// (vexa_video_frame_types.h); here the interfaces' shape.
static_assert(sizeof(ApiTypeEngine) == 4 && sizeof(EngineType) == 4);
static_assert(!std::has_virtual_destructor_v<VexaVideoFrameBufferDelegate>);
static_assert(std::has_virtual_destructor_v<VexaVideoFrameBufferManager>);
static_assert(std::is_base_of_v<IVexaRtcEngine, VexaRtcEngine> &&
              std::is_base_of_v<VexaDelegate<ApiTypeEngine>, VexaRtcEngine>);

// The vtable entry of a virtual operation, read from a pointer to member in
// the x86-64 Itanium encoding (entry offset in bytes plus one). Empty on other
// ABIs, where the test is skipped.
template <typename Member>
std::optional<std::size_t> EntryOf(Member member) {
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  };
  if (sizeof(member) != sizeof(Representation)) return std::nullopt;
  Representation representation;
  std::memcpy(&representation, &member, sizeof(representation));
  if ((representation.pointer & 1) == 0 || representation.pointer > 4096) return std::nullopt;
  return (representation.pointer - 1) / sizeof(void*);
}

TEST(LayoutTest, VirtualOperationsAreInTheirSlots) {
  using E = IVexaRtcEngine;
  using D = VexaDelegate<ApiTypeRawData>;
  using C = IVexaRtcChannel;
  using H = VexaEventHandler;
  struct Case {
    const char* name;
    std::optional<std::size_t> entry;
    std::size_t slot;  // counted with the destructor as slot 0
    bool virtual_destructor;
  };
  const Case cases[] = {
      {"engine SetEventHandler", EntryOf(&E::SetEventHandler), 1, true},
      {"engine GetEventHandler", EntryOf(&E::GetEventHandler), 2, true},
      {"engine CallApi buffer and length",
       EntryOf(static_cast<int (E::*)(ApiTypeEngine, const char*, const void*, unsigned int, char*)>(&E::CallApi)), 3, true},
      {"engine CallApi", EntryOf(static_cast<int (E::*)(ApiTypeEngine, const char*, char*)>(&E::CallApi)), 4, true},
      {"engine CallApi buffer",
       EntryOf(static_cast<int (E::*)(ApiTypeEngine, const char*, void*, char*)>(&E::CallApi)), 5, true},
      {"engine Initialize", EntryOf(&E::Initialize), 6, true},
      {"engine CallApiMaxResult", EntryOf(&E::CallApiMaxResult), 7, true},
      {"engine device_manager", EntryOf(&E::device_manager), 8, true},
      {"engine channel", EntryOf(&E::channel), 9, true},
      {"engine raw_data", EntryOf(&E::raw_data), 10, true},
      {"engine log_path", EntryOf(&E::log_path), 11, true},
      {"engine rtc_engine", EntryOf(&E::rtc_engine), 12, true},
      {"target SetEventHandler", EntryOf(&D::SetEventHandler), 1, true},
      {"target CallApi", EntryOf(static_cast<int (D::*)(ApiTypeRawData, const char*, char*)>(&D::CallApi)), 4, true},
      {"target CallApi buffer",
       EntryOf(static_cast<int (D::*)(ApiTypeRawData, const char*, void*, char*)>(&D::CallApi)), 5, true},
      {"channel SetEventHandler", EntryOf(&C::SetEventHandler), 1, true},
      {"channel CallApi", EntryOf(static_cast<int (C::*)(ApiTypeChannel, const char*, char*)>(&C::CallApi)), 4, true},
      {"raw data api_target", EntryOf(&VexaRtcRawData::api_target), 3, true},
      {"handler OnEvent with buffer",
       EntryOf(static_cast<void (H::*)(const char*, const char*, const void*, unsigned int)>(&H::OnEvent)), 1, true},
      {"handler OnEvent", EntryOf(static_cast<void (H::*)(const char*, const char*)>(&H::OnEvent)), 2, true},
      {"delegate OnVideoFrameReceived", EntryOf(&VexaVideoFrameBufferDelegate::OnVideoFrameReceived), 0, false},
  };
  if (!cases[0].entry) GTEST_SKIP() << "pointers to members do not show vtable entries on this ABI";
  for (const Case& c : cases) {
    ASSERT_TRUE(c.entry.has_value()) << c.name;
    // The Itanium ABI gives a virtual destructor two entries.
    const std::size_t expected = c.virtual_destructor ? c.slot + 1 : c.slot;
    EXPECT_EQ(*c.entry, expected) << c.name;
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

// The stand-in channel transport: joining succeeds at once, frames go nowhere.
#include <nlohmann/json.hpp>

#include "channel_transport.h"
#include "talvor_rtc_wrapper/vexa_api_types.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// Answers a join without any network: Start raises the success event itself, on the calling thread
// and before it returns, so the events object must be ready by then. That object is held by plain
// pointer and is not owned.
class StandInTransport : public ChannelTransport {
 public:
  StandInTransport(ChannelJoin join, ChannelTransportEvents* events)
      : join_(std::move(join)), events_(events) {}
  void Start() override {
    const nlohmann::json data = {{"channel", join_.channel}, {"uid", join_.uid}};
    // The replace handler puts U+FFFD for invalid UTF-8 in the channel name, where the default one
    // would throw.
    events_->RaiseChannelEvent(kEventJoinChannelSuccess,
                               data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  void OnFrame(const VexaVideoFrame&) override {}
  void Stop() override {}

 private:
  const ChannelJoin join_;
  ChannelTransportEvents* events_;
};

}  // namespace

std::unique_ptr<ChannelTransport> MakeStandInTransport(const ChannelJoin& join,
                                                       ChannelTransportEvents* events) {
  return std::make_unique<StandInTransport>(join, events);
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

// The two kinds of peer built and started in one process: every element the
// pipelines name is there (on Windows too), the publisher's offer carries
// VP8 and a DTLS fingerprint, and a subscriber answers it. Nothing is sent:
// no candidate reaches the other side.
#include "webrtc/peer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/support/wait_bound.h"

namespace talvor {
namespace vexa {
namespace webrtc {
namespace {

// The first session description a peer makes, waited for with the test bound.
class DescriptionWaiter {
 public:
  PeerCallbacks Callbacks() {
    PeerCallbacks callbacks;
    callbacks.on_local_description = [this](const std::string& sdp) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (sdp_.empty()) sdp_ = sdp;
      changed_.notify_all();
    };
    callbacks.on_failure = [this](const std::string& reason) {
      std::lock_guard<std::mutex> lock(mutex_);
      failure_ = reason;
      changed_.notify_all();
    };
    return callbacks;
  }

  // The description, or "" after a failure or at the bound (`why` says).
  std::string Wait(std::string* why) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, test::kWaitBound, [this] { return !sdp_.empty() || !failure_.empty(); });
    *why = !failure_.empty() ? failure_ : sdp_.empty() ? "no description within the bound" : "";
    return sdp_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string sdp_;
  std::string failure_;
};

TEST(PeerTest, APublishersOfferCarriesVp8AndDtlsAndASubscriberAnswersIt) {
  std::string error;
  ASSERT_TRUE(EnsureGstreamer(&error)) << error;

  DescriptionWaiter offer_waiter;
  Peer publisher(Peer::Settings{}, offer_waiter.Callbacks());
  ASSERT_TRUE(publisher.Start(&error)) << error;
  const std::string offer = offer_waiter.Wait(&error);
  ASSERT_FALSE(offer.empty()) << error;
  EXPECT_NE(offer.find("m=video"), std::string::npos) << offer;
  EXPECT_NE(offer.find("VP8/90000"), std::string::npos) << offer;
  EXPECT_NE(offer.find("a=fingerprint:sha-256"), std::string::npos) << offer;
  // No address in it, so the subscriber has nowhere to send checks to.
  ASSERT_EQ(offer.find("a=candidate"), std::string::npos) << offer;

  DescriptionWaiter answer_waiter;
  Peer::Settings subscriber_settings;
  subscriber_settings.role = Peer::Role::kSubscriber;
  Peer subscriber(subscriber_settings, answer_waiter.Callbacks());
  ASSERT_TRUE(subscriber.Start(&error)) << error;
  ASSERT_TRUE(subscriber.SetRemoteDescription(offer, &error)) << error;
  const std::string answer = answer_waiter.Wait(&error);
  ASSERT_FALSE(answer.empty()) << error;
  EXPECT_NE(answer.find("VP8/90000"), std::string::npos) << answer;
  EXPECT_NE(answer.find("a=fingerprint:sha-256"), std::string::npos) << answer;
  ASSERT_EQ(answer.find("a=candidate"), std::string::npos) << answer;
  // The far end's answer is taken by the publisher.
  EXPECT_TRUE(publisher.SetRemoteDescription(answer, &error)) << error;
}

}  // namespace
}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

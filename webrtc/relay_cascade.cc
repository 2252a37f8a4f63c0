// Setting up, watching and taking down the forwards of a publisher to edge
// servers.
#include "webrtc/relay_cascade.h"

#include <utility>

#include "webrtc/janus_client.h"
#include "webrtc/room_session.h"

namespace talvor {
namespace vexa {
namespace webrtc {

using nlohmann::json;

// One edge: its own session and handle, and what the cascade made there.
struct RelayEdge {
  std::string url;
  std::unique_ptr<JanusClient> janus;
  uint64_t handle = 0;
  bool up = false;
  std::string state;         // the last state reported
  json remote_id;            // the remote publisher on the edge
  std::string forward_id;    // the origin's name of the forward
  std::chrono::steady_clock::time_point next_check{};
};

std::string HostOfUrl(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::string rest = url.substr(start);
  rest = rest.substr(0, rest.find('/'));
  const auto at = rest.rfind('@');
  if (at != std::string::npos) rest.erase(0, at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    return close == std::string::npos ? std::string() : rest.substr(1, close - 1);
  }
  return rest.substr(0, rest.find(':'));
}

RelayCascade::RelayCascade(RelaySettings settings, std::function<void(const RelayReport&)> on_report)
    : settings_(std::move(settings)), on_report_(std::move(on_report)) {
  for (const std::string& url : settings_.edges) {
    auto edge = std::make_unique<RelayEdge>();
    edge->url = url;
    edges_.push_back(std::move(edge));
  }
}

RelayCascade::~RelayCascade() { Stop(); }

void RelayCascade::Start() { thread_ = std::thread(&RelayCascade::Run, this); }

void RelayCascade::Stop() {
  wake_.Interrupt();
  if (thread_.joinable()) thread_.join();
}

bool RelayCascade::OriginRequest(const json& body, json* answer, std::string* error) {
  // The origin's session times out between requests far apart (an edge set
  // up again minutes later): a session it no longer knows (458) is made
  // afresh once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (origin_ == nullptr || origin_handle_ == 0) {
      origin_ = std::make_unique<JanusClient>(settings_.origin, settings_.token);
      origin_handle_ = 0;
      if (!origin_->CreateSession(error) || !origin_->Attach(kVideoRoomPlugin, &origin_handle_, error)) {
        *error = "the origin " + settings_.origin + ": " + *error;
        origin_handle_ = 0;
        return false;
      }
    }
    if (origin_->Request(origin_handle_, body, answer, error)) return true;
    if (error->find("server error 458") == std::string::npos) break;
    origin_handle_ = 0;
  }
  *error = "the origin " + settings_.origin + ": " + *error;
  return false;
}

void RelayCascade::Run() {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    auto wake = now + kRelayRetryPeriod;
    for (auto& edge : edges_) {
      if (wake_.interrupted()) break;
      if (now < edge->next_check) {
        wake = std::min(wake, edge->next_check);
        continue;
      }
      std::string error;
      if (edge->up) {
        bool answered = false;
        if (!edge->janus->KeepAlive(&error, &answered)) {
          // The edge restarted (session gone) or went away: what was made
          // there is gone with it; the origin's forward goes too.
          TearDown(edge.get());
          const RelayReport report{edge->url, "down", (answered ? "the edge lost the session: " : "the edge does not answer: ") + error};
          edge->state = report.state;
          on_report_(report);
        }
      }
      if (!edge->up && !wake_.interrupted()) {
        if (SetUp(edge.get(), &error)) {
          edge->state = "up";
          on_report_({edge->url, "up", "forwarded from " + settings_.origin});
        } else {
          TearDown(edge.get());
          // Said once until the edge's state changes, not every round.
          if (!wake_.interrupted() && edge->state != "unreachable") {
            edge->state = "unreachable";
            on_report_({edge->url, "unreachable", error});
          }
        }
      }
      // Up or not, each edge is asked once a period: a restarted edge is
      // noticed (and set up again) within about two periods.
      edge->next_check = std::chrono::steady_clock::now() + kRelayRetryPeriod;
      wake = std::min(wake, edge->next_check);
    }
    if (wake_.interrupted() || wake_.SleepUntil(wake)) break;
  }
  // The end of the share: forwards and remote publishers go.
  for (auto& edge : edges_) {
    const bool was_up = edge->up;
    TearDown(edge.get());
    if (was_up) on_report_({edge->url, "removed", "the share ended"});
  }
  if (origin_ != nullptr) origin_->Destroy();
}

bool RelayCascade::SetUp(RelayEdge* edge, std::string* error) {
  edge->janus = std::make_unique<JanusClient>(edge->url, settings_.token);
  if (!edge->janus->CreateSession(error) || !edge->janus->Attach(kVideoRoomPlugin, &edge->handle, error)) {
    *error = "cannot reach the edge: " + *error;
    return false;
  }
  json answer;
  if (!edge->janus->Request(edge->handle, {{"request", "exists"}, {"room", settings_.room}}, &answer, error)) {
    *error = "cannot look up the room on the edge: " + *error;
    return false;
  }
  if (!answer.value("exists", false)) {
    json created;
    // Another cascade may have made it meanwhile (427: room exists).
    const json create =
        CreateRoomRequest(settings_.room, settings_.bitrate_bps, settings_.room_pin, settings_.admin_key);
    if (!edge->janus->Request(edge->handle, create, &created, error) &&
        error->find("427") == std::string::npos) {
      *error = "cannot create the room on the edge: " + *error;
      return false;
    }
  }
  json add = {{"request", "add_remote_publisher"}, {"room", settings_.room}, {"id", settings_.publisher_id},
              {"display", settings_.display}, {"streams", settings_.streams}};
  json added;
  if (!edge->janus->Request(edge->handle, add, &added, error)) {
    // A remote publisher left over from an earlier share of the same id.
    if (error->find("436") == std::string::npos) {
      *error = "the edge refused the remote publisher: " + *error;
      return false;
    }
    std::string ignored;
    (void)edge->janus->Request(edge->handle,
                               {{"request", "remove_remote_publisher"}, {"room", settings_.room},
                                {"id", settings_.publisher_id}},
                               &answer, &ignored);
    if (!edge->janus->Request(edge->handle, add, &added, error)) {
      *error = "the edge refused the remote publisher: " + *error;
      return false;
    }
  }
  edge->remote_id = added.value("id", settings_.publisher_id);
  const int port = added.value("port", 0);
  const int rtcp_port = added.value("rtcp_port", 0);
  if (port <= 0 || port > 65535) {
    *error = "the edge gave no port for the remote publisher";
    return false;
  }
  std::string host = HostOfUrl(edge->url);
  if (host.empty() || host == "localhost") host = "127.0.0.1";
  edge->forward_id = "vexa-relay-" + std::to_string(++generation_) + "-" + host + "-" + std::to_string(port);
  json forward = {{"request", "publish_remotely"}, {"room", settings_.room},
                  {"publisher_id", settings_.publisher_id}, {"remote_id", edge->forward_id},
                  {"host", host}, {"port", port}};
  if (rtcp_port > 0 && rtcp_port <= 65535) forward["rtcp_port"] = rtcp_port;
  if (!OriginRequest(forward, &answer, error)) {
    *error = "cannot forward to the edge: " + *error;
    edge->forward_id.clear();
    return false;
  }
  edge->up = true;
  return true;
}

void RelayCascade::TearDown(RelayEdge* edge) {
  std::string ignored;
  json answer;
  if (!edge->forward_id.empty()) {
    (void)OriginRequest({{"request", "unpublish_remotely"}, {"room", settings_.room},
                         {"publisher_id", settings_.publisher_id}, {"remote_id", edge->forward_id}},
                        &answer, &ignored);
    edge->forward_id.clear();
  }
  if (edge->janus != nullptr) {
    if (!edge->remote_id.is_null() && edge->handle != 0) {
      (void)edge->janus->Request(edge->handle,
                                 {{"request", "remove_remote_publisher"}, {"room", settings_.room},
                                  {"id", edge->remote_id}},
                                 &answer, &ignored);
    }
    edge->janus->Detach(edge->handle);
    edge->janus->Destroy();
  }
  edge->janus.reset();
  edge->handle = 0;
  edge->remote_id = json();
  edge->up = false;
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

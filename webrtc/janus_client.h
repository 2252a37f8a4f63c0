// The media server's (Janus) HTTP API as one session: create, attach a
// plugin handle, plugin requests and messages, trickled candidates,
// keep-alive, the long poll for events, and the orderly end.
#ifndef WEBRTC_JANUS_CLIENT_H_
#define WEBRTC_JANUS_CLIENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webrtc/http_client.h"

namespace talvor {
namespace vexa {
namespace webrtc {

inline constexpr const char kVideoRoomPlugin[] = "janus.plugin.videoroom";

class JanusClient {
 public:
  // `url`: the API address, e.g. http://127.0.0.1:8088/janus; `token`: sent
  // with every request when not empty.
  JanusClient(std::string url, std::string token);
  ~JanusClient() = default;
  JanusClient(const JanusClient&) = delete;
  JanusClient& operator=(const JanusClient&) = delete;

  // Every call returns false with the cause: the transport's error text or
  // the server's own code and reason.
  [[nodiscard]] bool CreateSession(std::string* error);
  [[nodiscard]] bool Attach(const char* plugin, uint64_t* handle, std::string* error);
  // A plugin request the plugin answers at once (exists, create,
  // listparticipants): `data` is the plugin's answer. A plugin answer with
  // an error code counts as a failure.
  [[nodiscard]] bool Request(uint64_t handle, const nlohmann::json& body, nlohmann::json* data,
                             std::string* error);
  // A plugin message the plugin answers later, through the long poll.
  [[nodiscard]] bool Message(uint64_t handle, const nlohmann::json& body,
                             const nlohmann::json* jsep, std::string* error);
  // One local candidate ({"sdpMLineIndex":n,"candidate":"..."}) or
  // {"completed":true}.
  [[nodiscard]] bool Trickle(uint64_t handle, const nlohmann::json& candidate, std::string* error);
  // `answered` (when given) tells a server that answered with an error (the
  // session is gone) from one that did not answer.
  [[nodiscard]] bool KeepAlive(std::string* error, bool* answered = nullptr);
  // Waits up to the server's long-poll time (about 30 s) for events of the
  // session; false when the server is gone or the poll was cancelled.
  // Uses a connection of its own, so it may run on another thread than the
  // calls above.
  [[nodiscard]] bool Poll(std::vector<nlohmann::json>* events, std::string* error);
  // Best effort, short time-outs: hang up and detach the handle, end the
  // session.
  void Hangup(uint64_t handle);
  void Detach(uint64_t handle);
  void Destroy();
  // The orderly end of a room member: leave the room (when `handle` is
  // attached), hang up, detach, end the session. Best effort, as above.
  void LeaveAndEnd(uint64_t handle);

  // Ends requests and polls in progress; later ones fail at once.
  void Cancel();
  // Ends the long poll only, so that the orderly end can still be sent.
  void CancelPoll() { poll_.Cancel(); }
  // Lets the long poll run again after CancelPoll.
  void ResetPoll() { poll_.Reset(); }

  uint64_t session() const { return session_; }
  const std::string& url() const { return url_; }

  // The plugin's answer inside a message from the server (plugindata.data),
  // or null.
  static const nlohmann::json* PluginData(const nlohmann::json& message);

 private:
  // Posts `message` (with a transaction and the token added) to `path`
  // below the API address; `answer` is the server's reply. A reply of kind
  // "error" counts as a failure.
  bool Post(const std::string& path, nlohmann::json message, int timeout_ms,
            nlohmann::json* answer, std::string* error);
  std::string SessionPath() const;

  std::string url_;
  const std::string token_;
  uint64_t session_ = 0;
  uint64_t transaction_ = 0;
  HttpClient requests_;
  HttpClient poll_;
};

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_JANUS_CLIENT_H_

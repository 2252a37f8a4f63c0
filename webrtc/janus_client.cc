// Janus HTTP API requests.
#include "webrtc/janus_client.h"

#include <cctype>
#include <random>
#include <utility>

namespace talvor {
namespace vexa {
namespace webrtc {
namespace {

// Speaks the Janus HTTP API over two HTTP clients: `requests_` carries the posts, `poll_` the long
// poll, so a waiting poll does not hold up a request. CreateSession comes first, then Attach,
// whose handle id goes into the later calls; the session id is part of their paths. Post is the
// common way out: it adds transaction and token and turns error replies into failures. Session and
// transaction are plain fields without a lock, so posting calls must not overlap.
constexpr int kRequestTimeoutMs = 5000;
constexpr int kEndTimeoutMs = 1000;
// Janus holds a long poll for 30 s before it answers with a keep-alive.
constexpr int kPollTimeoutMs = 40000;

// Missing fields fall back to code 0 and "no reason given", so a sparse error reply still gives a
// usable text.
std::string ServerError(const nlohmann::json& answer) {
  const nlohmann::json& e = answer.value("error", nlohmann::json::object());
  return "server error " + std::to_string(e.value("code", 0)) + ": " +
         e.value("reason", std::string("no reason given"));
}

}  // namespace

JanusClient::JanusClient(std::string url, std::string token)
    : url_(std::move(url)), token_(std::move(token)) {
  while (!url_.empty() && url_.back() == '/') url_.pop_back();
  std::random_device device;
  // random_device gives 32 bits a call, so two draws fill the 64-bit start value; each post then
  // counts up from it.
  transaction_ = (static_cast<uint64_t>(device()) << 32) ^ device();
}

std::string JanusClient::SessionPath() const { return "/" + std::to_string(session_); }

// The pointer returned points into `message`, so it is valid only while that object lives
// unchanged.
const nlohmann::json* JanusClient::PluginData(const nlohmann::json& message) {
  auto plugindata = message.find("plugindata");
  if (plugindata == message.end() || !plugindata->is_object()) return nullptr;
  auto data = plugindata->find("data");
  if (data == plugindata->end() || !data->is_object()) return nullptr;
  return &*data;
}

bool JanusClient::Post(const std::string& path, nlohmann::json message, int timeout_ms,
                       nlohmann::json* answer, std::string* error) {
  message["transaction"] = std::to_string(++transaction_);
  if (!token_.empty()) message["token"] = token_;
  const std::string body = message.dump();
  HttpResponse response;
  if (!requests_.Request(url_ + path, &body, timeout_ms, &response, error)) return false;
  *answer = nlohmann::json::parse(response.body, nullptr, false);
  // Parsing runs with exceptions off, so malformed text comes back as a discarded value and is
  // caught here.
  if (answer->is_discarded() || !answer->is_object()) {
    *error = "the server's answer is not a JSON object";
    return false;
  }
  if (answer->value("janus", std::string()) == "error") {
    *error = ServerError(*answer);
    return false;
  }
  return true;
}

bool JanusClient::CreateSession(std::string* error) {
  nlohmann::json answer;
  if (!Post("", {{"janus", "create"}}, kRequestTimeoutMs, &answer, error)) return false;
  // A missing id reads as 0, which this class uses throughout to mean that there is no session.
  session_ = answer.value("data", nlohmann::json::object()).value("id", uint64_t{0});
  if (session_ == 0) {
    *error = "the server gave no session id";
    return false;
  }
  return true;
}

bool JanusClient::Attach(const char* plugin, uint64_t* handle, std::string* error) {
  nlohmann::json answer;
  if (!Post(SessionPath(), {{"janus", "attach"}, {"plugin", plugin}}, kRequestTimeoutMs, &answer,
            error)) {
    return false;
  }
  *handle = answer.value("data", nlohmann::json::object()).value("id", uint64_t{0});
  if (*handle == 0) {
    *error = "the server gave no handle id";
    return false;
  }
  return true;
}

bool JanusClient::Request(uint64_t handle, const nlohmann::json& body, nlohmann::json* data,
                          std::string* error) {
  nlohmann::json answer;
  if (!Post(SessionPath() + "/" + std::to_string(handle), {{"janus", "message"}, {"body", body}},
            kRequestTimeoutMs, &answer, error)) {
    return false;
  }
  const nlohmann::json* plugin = PluginData(answer);
  if (plugin == nullptr) {
    *error = "the plugin gave no answer";
    return false;
  }
  // The plugin reports its own failures inside a reply that Janus itself counts as a success, so
  // Post has let them through.
  if (plugin->contains("error_code")) {
    *error = "plugin error " + std::to_string(plugin->value("error_code", 0)) + ": " +
             plugin->value("error", std::string());
    return false;
  }
  *data = *plugin;
  return true;
}

// Success means only that the server took the message; the plugin's result comes later as an event
// from Poll.
bool JanusClient::Message(uint64_t handle, const nlohmann::json& body, const nlohmann::json* jsep,
                          std::string* error) {
  nlohmann::json message = {{"janus", "message"}, {"body", body}};
  if (jsep != nullptr) message["jsep"] = *jsep;
  nlohmann::json answer;
  return Post(SessionPath() + "/" + std::to_string(handle), std::move(message), kRequestTimeoutMs,
              &answer, error);
}

bool JanusClient::Trickle(uint64_t handle, const nlohmann::json& candidate, std::string* error) {
  nlohmann::json answer;
  return Post(SessionPath() + "/" + std::to_string(handle),
              {{"janus", "trickle"}, {"candidate", candidate}}, kRequestTimeoutMs, &answer, error);
}

bool JanusClient::KeepAlive(std::string* error, bool* answered) {
  nlohmann::json answer;
  const bool ok = Post(SessionPath(), {{"janus", "keepalive"}}, 2000, &answer, error);
  // When the transport fails, `answer` is still null and `*answered` becomes false; an error
  // object from the server makes it true although the call fails.
  if (answered != nullptr) {
    *answered = ok || (answer.is_object() && answer.value("janus", std::string()) == "error");
  }
  return ok;
}

bool JanusClient::Poll(std::vector<nlohmann::json>* events, std::string* error) {
  events->clear();
  // Asks for up to 10 events in one answer, which the code below accepts as an array or as a
  // single object.
  std::string url = url_ + SessionPath() + "?maxev=10";
  if (!token_.empty()) {
    // Tokens of ours carry no characters that need escaping but ',' ':' '/' '+' '='.
    std::string escaped;
    // Everything but letters, digits, '-', '_' and '.' is percent-encoded: ':' is 0x3A, its high
    // half gives '3', its low half 'A', so "%3A" is added.
    for (char c : token_) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') {
        escaped += c;
      } else {
        static const char kHex[] = "0123456789ABCDEF";
        escaped += '%';
        escaped += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
        escaped += kHex[static_cast<unsigned char>(c) & 15];
      }
    }
    url += "&token=" + escaped;
  }
  HttpResponse response;
  if (!poll_.Request(url, nullptr, kPollTimeoutMs, &response, error)) return false;
  nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
  if (answer.is_discarded()) {
    *error = "the server's events are not JSON";
    return false;
  }
  if (answer.is_array()) {
    for (auto& event : answer) events->push_back(std::move(event));
  } else if (answer.is_object()) {
    // An error takes the place of events here, for instance when the session no longer exists, and
    // must not be passed on as one.
    if (answer.value("janus", std::string()) == "error") {
      *error = ServerError(answer);
      return false;
    }
    events->push_back(std::move(answer));
  }
  return true;
}

void JanusClient::Hangup(uint64_t handle) {
  if (session_ == 0 || handle == 0) return;
  nlohmann::json answer;
  std::string error;
  (void)Post(SessionPath() + "/" + std::to_string(handle), {{"janus", "hangup"}}, kEndTimeoutMs,
             &answer, &error);
}

// The order goes from the inside out: the room, the peer connection, the handle, then the session
// that holds it. Each step runs even if the one before failed. Leave may take 5 s and the other
// three 1 s each, so about 8 s at worst.
void JanusClient::LeaveAndEnd(uint64_t handle) {
  if (handle != 0) {
    std::string error;
    (void)Message(handle, {{"request", "leave"}}, nullptr, &error);
    Hangup(handle);
    Detach(handle);
  }
  Destroy();
}

void JanusClient::Detach(uint64_t handle) {
  if (session_ == 0 || handle == 0) return;
  nlohmann::json answer;
  std::string error;
  (void)Post(SessionPath() + "/" + std::to_string(handle), {{"janus", "detach"}}, kEndTimeoutMs,
             &answer, &error);
}

void JanusClient::Destroy() {
  if (session_ == 0) return;
  nlohmann::json answer;
  std::string error;
  (void)Post(SessionPath(), {{"janus", "destroy"}}, kEndTimeoutMs, &answer, &error);
  // Cleared whether or not the server answered, so a second Destroy, and any later Hangup or
  // Detach, sends nothing.
  session_ = 0;
}

// This stops the posts of LeaveAndEnd as well, and no method here resets `requests_`; for an
// orderly end use CancelPoll instead.
void JanusClient::Cancel() {
  requests_.Cancel();
  poll_.Cancel();
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

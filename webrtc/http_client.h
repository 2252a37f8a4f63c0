// A small blocking HTTP client over libcurl for the media server's API: one
// request at a time per object, every request bounded by a time-out, and a
// Cancel that ends a request in progress at once from any thread.
#ifndef WEBRTC_HTTP_CLIENT_H_
#define WEBRTC_HTTP_CLIENT_H_

#include <atomic>
#include <string>

namespace talvor {
namespace vexa {
namespace webrtc {

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POST with a JSON body (empty `body`: GET). Returns false with the
  // cause (libcurl's text, "cancelled", or the HTTP status) when no 2xx
  // answer arrived within `timeout_ms`.
  [[nodiscard]] bool Request(const std::string& url, const std::string* body, int timeout_ms,
                             HttpResponse* response, std::string* error);

  // Ends the request in progress and makes every later one fail at once,
  // until Reset.
  void Cancel();
  void Reset();
  bool cancelled() const { return cancelled_.load(); }

 private:
  void* multi_;  // CURLM*
  std::atomic<bool> cancelled_{false};
};

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_HTTP_CLIENT_H_

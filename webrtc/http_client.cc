// HTTP requests through libcurl's multi interface, so that a wait can be
// woken by Cancel.
#include "webrtc/http_client.h"

#include <curl/curl.h>

#include <mutex>

#include "base/internal/logging/vexa_system_error.h"

namespace talvor {
namespace vexa {
namespace webrtc {
namespace {

// Runs one blocking transfer at a time on a multi handle that lives as long as the client, while
// each request gets an easy handle of its own. Request loops over perform, finished results, the
// cancel flag and a bounded wait. Cancel touches only the atomic flag and the multi handle's
// wakeup, so another thread may call it during a request. The flag stays set until Reset, and
// until then a new request fails before it makes a handle.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

HttpClient::HttpClient() {
  InitCurlOnce();
  multi_ = curl_multi_init();
}

HttpClient::~HttpClient() { curl_multi_cleanup(static_cast<CURLM*>(multi_)); }

void HttpClient::Cancel() {
  // The flag is set before the wakeup, so that the loop finds it set when its wait ends.
  cancelled_.store(true);
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpClient::Reset() { cancelled_.store(false); }

bool HttpClient::Request(const std::string& url, const std::string* body, int timeout_ms,
                         HttpResponse* response, std::string* error) {
  response->status = 0;
  response->body.clear();
  if (cancelled_.load()) {
    *error = "cancelled";
    return false;
  }
  CURLM* multi = static_cast<CURLM*>(multi_);
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    *error = "libcurl could not make a request handle";
    return false;
  }
  char detail[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Only the address given: no proxy from the environment, no redirects.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  // Connecting gets at most 3 s of the whole time: a 40000 ms poll gives up on connecting after
  // 3000 ms, a 1000 ms request after 1000 ms.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms < 3000 ? timeout_ms : 3000));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response->body);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and does not copy the bytes, so `*body` must stay unchanged until
    // the request returns.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  curl_multi_add_handle(multi, easy);

  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    const CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) {
      *error = curl_multi_strerror(code);
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (cancelled_.load()) {
      *error = "cancelled";
      break;
    }
    // Sleeps until there is socket activity, a wakeup or 200 ms have passed, then goes round again
    // to look at the flag.
    curl_multi_poll(multi, nullptr, 0, 200, nullptr);
  }
  // Both values are read before the cleanup frees the handle; the status stays 0 when no response
  // came.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response->status);
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  if (!done) return false;
  if (result != CURLE_OK) {
    // The detail names the address; the system's error text follows (on
    // Windows a Winsock code, which FormatMessage words and strerror not).
    *error = detail[0] != '\0' ? detail : curl_easy_strerror(result);
    if (os_errno != 0) *error += " (" + SystemErrorText(static_cast<int>(os_errno)) + ")";
    return false;
  }
  // Redirects are not followed, so a 302 ends here as a failure too; the body received stays in
  // `response`.
  if (response->status < 200 || response->status > 299) {
    *error = "HTTP status " + std::to_string(response->status);
    return false;
  }
  return true;
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

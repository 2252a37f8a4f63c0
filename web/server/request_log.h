// The request log of vexa-web: one line per request, with nothing in it that
// could carry a secret.
#ifndef WEB_SERVER_REQUEST_LOG_H_
#define WEB_SERVER_REQUEST_LOG_H_

#include <string>

namespace talvor {
namespace vexa {
namespace web {

// The path as it may be logged: without its query string or fragment (a PIN
// or token may be there), the media server's session and handle numbers
// under /janus replaced by <session> and <handle> (whoever knows them can
// act in that session), and every byte outside printable ASCII written as
// %XX so that a request cannot forge log lines.
std::string LoggablePath(const std::string& path);

// "METHOD PATH STATUS MS ms" with the path made loggable; the method is
// logged only when it is a plain word.
std::string RequestLogLine(const std::string& method, const std::string& path, int status,
                           long long milliseconds);

}  // namespace web
}  // namespace vexa
}  // namespace talvor

#endif  // WEB_SERVER_REQUEST_LOG_H_

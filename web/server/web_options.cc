// Command-line parsing of vexa-web with CLI11.
#include "web/server/web_options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string>

namespace talvor {
namespace vexa {
namespace web {

namespace {

// A port number from `min` to 65535, the whole text and nothing else.
bool ParsePort(const std::string& text, int min, int* port) {
  // At most five digits keeps the value within 99999, so atoi cannot overflow; the digit test also
  // refuses signs and spaces. *port is written only on success.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int value = std::atoi(text.c_str());
  if (value < min || value > 65535) return false;
  *port = value;
  return true;
}

}  // namespace

// Neither *host nor *port changes on failure, since both are written only once every check has
// passed.
bool ParseListenAddress(const std::string& text, std::string* host, int* port, std::string* error) {
  std::string host_part;
  std::string port_part;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // The length test comes before the index, so text ending at the bracket is refused without
    // reading past it. In [::1]:8090 the bracket is at 4, which gives host ::1 and port 8090.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *error = "give [IPV6]:PORT, e.g. [::1]:8090";
      return false;
    }
    host_part = text.substr(1, close - 1);
    port_part = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    // With two or more colons, as in ::1:8090, the port could not be told from the address's last
    // group, so IPv6 needs brackets.
    if (colon == std::string::npos || text.find(':') != colon) {
      *error = "give ADDR:PORT, e.g. 127.0.0.1:8090 or 0.0.0.0:8090";
      return false;
    }
    host_part = text.substr(0, colon);
    port_part = text.substr(colon + 1);
  }
  if (host_part.empty()) {
    *error = "the address is missing (0.0.0.0 listens on every interface)";
    return false;
  }
  if (!ParsePort(port_part, 0, port)) {
    *error = "the port must be a number from 0 (any free port) to 65535 (not \"" + port_part + "\")";
    return false;
  }
  *host = host_part;
  return true;
}

// The parts gather in a local value that is copied out at the end, so *address is untouched on
// failure. The error texts lack a subject because ParseWebOptions puts the option's name before
// them.
bool ParseHttpAddress(const std::string& text, HttpAddress* address, std::string* error) {
  const std::string scheme = "http://";
  if (text.compare(0, scheme.size(), scheme) != 0) {
    *error = "must start with http:// (the media server's HTTP API on a trusted network)";
    return false;
  }
  const std::string rest = text.substr(scheme.size());
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  if (path.find_first_of("?#") != std::string::npos) {
    *error = "must be an address without a query or fragment";
    return false;
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  HttpAddress parsed;
  // The proxy appends what follows /janus in a request, which begins with a slash when not empty.
  // With the trailing slash kept, /janus/12 would go out as /janus//12.
  parsed.path = path;
  const size_t colon = authority.rfind(':');
  const bool bracketed = !authority.empty() && authority.front() == '[';
  const size_t close = bracketed ? authority.find(']') : std::string::npos;
  // Only a colon after the closing bracket introduces a port. In [::1] the last colon is at 2 and
  // the bracket at 4, so the port stays 80; in [::1]:8088 the colon at 5 splits it. An unclosed
  // bracket takes the other branch and is refused below.
  if (colon != std::string::npos && (!bracketed || colon > close)) {
    parsed.host = authority.substr(0, colon);
    if (!ParsePort(authority.substr(colon + 1), 1, &parsed.port)) {
      *error = "has no valid port (1 to 65535)";
      return false;
    }
  } else {
    parsed.host = authority;
  }
  if (bracketed) {
    // Text between the bracket and the port, as in [::1]x:8088, fails here too.
    if (close == std::string::npos || parsed.host.back() != ']') {
      *error = "has an unclosed [IPv6] address";
      return false;
    }
    parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
  }
  // Tested after the brackets are removed, so that [] counts as an empty host.
  if (parsed.host.empty() || parsed.host.find('@') != std::string::npos) {
    *error = "must name a host (and no user or password)";
    return false;
  }
  *address = parsed;
  return true;
}

bool ParseWebOptions(int argc, char** argv, const std::string& default_page_dir, WebOptions* options,
                     int* exit_code) {
  // Set before the options are added, because --page captures its default for the help text at
  // that moment.
  options->page_dir = default_page_dir;
  CLI::App app{
      "vexa-web: serves the browser viewer page of shared screens, the media server's "
      "JavaScript client from Debian, and the media server's HTTP API under /janus on the "
      "same address, so that a viewer needs one address. Open "
      "http://ADDR:PORT/?room=NAME (a room PIN goes after #pin=).",
      "vexa-web"};
  // Must precede the add_option calls: CLI11 copies these defaults into each option as it is
  // created.
  app.option_defaults()->always_capture_default();
  app.footer(
      "Exit status: 0 stopped by Ctrl-C or SIGTERM; 1 a file is missing or the address "
      "cannot be bound; 2 the command line is wrong.");
  // Host and port travel as one string during parsing and are split afterwards, so the default
  // passes through the same checks as a given value.
  std::string listen = options->listen_host + ":" + std::to_string(options->listen_port);
  app.add_option("--listen", listen,
                 "ADDR:PORT to listen on; 127.0.0.1 reaches this machine only, 0.0.0.0 every "
                 "interface; port 0 picks a free one");
  app.add_option("--janus", options->janus, "the media server's HTTP API, proxied as /janus");
  app.add_option("--page", options->page_dir, "the folder of the viewer page");
  app.add_option("--janus-js", options->janus_js,
                 "the media server's JavaScript client (Debian: libjs-janus-gateway)");
  app.add_option("--adapter-js", options->adapter_js,
                 "the WebRTC adapter (Debian: libjs-webrtc-adapter)");
  app.add_flag("-q,--quiet", options->quiet, "no request log");
  // Address errors are thrown as CLI11 errors so that they share the handler below, where app.exit
  // prints the message and every non-zero code becomes kExitUsage.
  try {
    app.parse(argc, argv);
    std::string error;
    if (!ParseListenAddress(listen, &options->listen_host, &options->listen_port, &error)) {
      throw CLI::ValidationError("--listen", error);
    }
    if (!ParseHttpAddress(options->janus, &options->janus_address, &error)) {
      throw CLI::ValidationError("--janus", error);
    }
  } catch (const CLI::ParseError& error) {
    // --help is reported as a "parse error" whose exit code is 0.
    *exit_code = app.exit(error) == 0 ? 0 : kExitUsage;
    return false;
  }
  return true;
}

}  // namespace web
}  // namespace vexa
}  // namespace talvor

// Command-line parsing of vexa-share with CLI11.
#include "parent/vexa_share/share_options.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/internal/protocol/vexa_ipc_messages.h"
#include "cli/ice_options.h"
#include "webrtc/ice_servers.h"
#include "webrtc/secret.h"
#include "webrtc/server_url.h"

namespace talvor {
namespace vexa {
namespace parent {

namespace {

// A whole number between `min` and `max`, with the range said in words
// instead of the parser's own text.
CLI::Validator WholeNumber(long long min, long long max, const std::string& words) {
  // CLI11 takes an empty return as acceptance and any other text as the error message. `words`
  // serves twice, in that message and as the description shown in --help. The lambda captures by
  // value because the validator lives on after this call returns.
  return CLI::Validator(
      [min, max, words](std::string& input) -> std::string {
        long long value = 0;
        // The comparison is done in long long so that limits above INT32_MAX work too, such as the
        // 4294967295 of --uid. Text that is no number, such as "abc", stops here before the range
        // is looked at.
        if (!CLI::detail::lexical_cast(input, value)) return "must be a whole number, " + words;
        if (value < min || value > max) return "must be " + words + " (not " + input + ")";
        return std::string();
      },
      words);
}

CLI::Validator MoreThanZero() {
  return CLI::Validator(
      [](std::string& input) -> std::string {
        double value = 0;
        if (!CLI::detail::lexical_cast(input, value)) return "must be a number more than 0";
        // Written as a negated comparison so that "nan" is refused as well: it converts to a
        // double, but every comparison with it is false, so `value <= 0` would let it through.
        if (!(value > 0)) return "must be more than 0 (not " + input + ")";
        return std::string();
      },
      "more than 0");
}

// An I420 frame message: header, full-size luma, two quarter-size chroma planes.
uint64_t FrameMessageSize(int width, int height) {
  // For 1280x720 the luma plane is 921600 bytes and each chroma plane 230400, so 1382400 bytes
  // plus the header. The division by 4 is exact only for even sizes, which ParseShareOptions
  // checks before it calls this. A side of 0 leaves the header alone.
  const uint64_t luma = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  return kVideoFrameHeaderSize + luma + 2 * (luma / 4);
}

}  // namespace

// The numbers are written out by hand and repeat the kExit constants of share_options.h, so a new
// or changed status has to be edited in both places.
const char kExitStatusHelp[] =
    "Exit status: 0 the run completed (or the preview window was closed); 1 the host could "
    "not be started, or its capture could not start (no such window, no display); 2 the command line is wrong; 3 the host ended on its own, or did not end "
    "by the stop request; 4 fewer frames arrived than asked for; 5 an output could not be "
    "written (checked before the host is started; a snapshot, recording or summary that fails "
    "later also gives 5); 6 the host sent blocks that are not consistent frames; 7 --preview "
    "could not open a window; 8 --server: the room could not be joined, or the server was lost "
    "(the share ends then); 130 interrupted (Ctrl-C, SIGTERM). When several apply: 3, 130, 6, "
    "1, 8, 4, 5.";

// Works in three steps: binds each option to a field of `*options` or to a local, lets CLI11 parse
// and check single values, then checks the options against each other. Since parsing writes
// straight into the bound fields, `*options` may be partly filled when this returns false.
// `*exit_code` is written only in that case.
bool ParseShareOptions(int argc, char** argv, const std::string& default_host,
                       ShareOptions* options, int* exit_code) {
  // Set before the option is bound, so that leaving out --host keeps this value and --help can
  // show it as the default.
  options->host_path = default_host;
  CLI::App app{
      "vexa-share: launches a screen-sharing host, captures the stand-in engine's "
      "screen and receives its frames over shared memory.",
      "vexa-share"};
  // Has to come before the add_option calls, since each option copies these settings when it is
  // created. It makes --help show the initial values of ShareOptions, such as 30 for --fps.
  app.option_defaults()->always_capture_default();
  app.footer(kExitStatusHelp);
  app.add_option("--host", options->host_path,
                 "host program (default: vexa_rtc_host next to this program, or the one "
                 "built with it)");
  // The validator only tests the range. Evenness, the pattern's minimum size and the fit into a
  // raw-data slot depend on other options too and are checked after parsing.
  app.add_option("-W,--width", options->width,
                 "frame width in pixels (even); 0: the source's own (pattern 1280, screen: the "
                 "captured area's; another size is scaled)")
      ->check(WholeNumber(0, 8192, "from 0 (the source's own size) to 8192"));
  app.add_option("-H,--height", options->height,
                 "frame height in pixels (even); 0: the source's own (pattern 720)")
      ->check(WholeNumber(0, 8192, "from 0 (the source's own size) to 8192"));
  app.add_option("--source", options->source,
                 "what the engine captures: pattern (a test pattern), screen (the real screen), "
                 "auto (the screen when a display can be opened, else the pattern)")
      ->check(CLI::IsMember({"pattern", "screen", "auto"}));
  app.add_option("--display", options->display,
                 "screen: the display to capture (Linux: an X display name; default: $DISPLAY)");
  // The field starts at -1, outside the accepted range. Validators run only on values given on the
  // command line, so -1 stays a reliable sign that no monitor was chosen.
  app.add_option("--monitor", options->monitor,
                 "screen: capture only this monitor (index into the system's list)")
      ->check(WholeNumber(0, 1024, "from 0 to 1024"));
  // Kept as text here; the four numbers are taken out of it after parsing.
  std::string region;
  app.add_option("--region", region,
                 "screen: capture only X,Y,W,H (inside the screen, or the monitor when given)");
  app.add_option("--window", options->window,
                 "capture one window instead of the screen: its id (decimal or 0x hex) or its "
                 "title (whole, or a part only one window has); see --list-windows");
  app.add_flag("--list-windows", options->list_windows,
               "print the shown windows of the display (id and title) and end");
  // The flag says the opposite of the field, so it goes into a local and is negated into
  // options->cursor at the end. --no-snapshots and --quiet are handled the same way.
  bool no_cursor = false;
  app.add_flag("--no-cursor", no_cursor, "screen: do not draw the pointer into the frames");
  app.add_option("-r,--fps", options->fps, "capture rate in frames per second; 0: as fast as possible")
      ->check(WholeNumber(0, 1000, "from 0 to 1000"));
  app.add_option("-d,--duration", options->duration_s, "capture time in seconds (when --frames is 0)")
      ->check(MoreThanZero());
  // INT32_MAX is the upper limit because the value is stored in an int.
  app.add_option("-n,--frames", options->frames, "number of frames to capture; 0: use --duration")
      ->check(WholeNumber(0, INT32_MAX, "0 or more"));
  app.add_option("--value-type", options->value_type,
                 "parameter mode given to the host: 3 JSON object, 4 JSON array")
      ->check(WholeNumber(3, 4, "3 or 4"));
  app.add_option("-o,--out", options->output_dir, "folder for the PNG snapshots and host.log");
  app.add_option("--snapshot-every", options->snapshot_every,
                 "also save every Nth frame; 0: first and last only")
      ->check(WholeNumber(0, INT32_MAX, "0 or more"));
  bool no_snapshots = false;
  app.add_flag("--no-snapshots", no_snapshots, "save no PNG snapshots");
  app.add_option("--json", options->json_path, "write the summary as JSON to this file");
  app.add_option("--events", options->events_path, "log every event as JSON Lines to this file");
  app.add_option("--host-log", options->host_log,
                 "where the host's own output goes: a file, or - to show it above the live "
                 "line (default: host.log in the --out folder)");
  app.add_option("--record", options->record_path,
                 "record the received frames: FILE.webm as VP8 video that any player opens (coded as "
                 "--bitrate, --max-fps and --content say), FILE.y4m exactly as they arrived (large)");
  app.add_flag("--preview", options->preview, "show the received frames live in a window");
  app.add_option("--connect-timeout-ms", options->connect_timeout_ms,
                 "how long to wait for the host's connect report")
      ->check(WholeNumber(1, INT32_MAX, "more than 0"));
  app.add_option("--stop-timeout-ms", options->stop_timeout_ms,
                 "how long the host may take to end before it is terminated")
      ->check(WholeNumber(1, INT32_MAX, "more than 0"));
  app.add_flag("--verify", options->verify,
               "check every pixel of every frame against the test pattern (costs a pass per frame)");
  bool quiet = false;
  app.add_flag("-q,--quiet", quiet, "no live progress line");
  app.add_option("--pattern", options->pattern,
                 "test picture: ramp, blocks or text (both survive video coding; vexa-watch "
                 "--check blocks|text)")
      ->check(CLI::IsMember({"ramp", "blocks", "text"}));
  // The check runs only on a given value, so the empty default passes and keeps its meaning of no
  // server.
  app.add_option("--server", options->server,
                 "share into a media server's room: its HTTP API address, e.g. http://127.0.0.1:8088/janus")
      ->check(CLI::Validator(
          [](std::string& input) {
            return webrtc::IsHttpUrl(input) ? std::string()
                                            : "must be an http:// or https:// URL (not " + input + ")";
          },
          "URL"));
  app.add_option("--channel", options->channel, "the room to share into (with --server)");
  // These three hold file names, not the secrets. They last only for this call; what ReadSecret
  // gets goes into options->token, room_pin and admin_key.
  std::string token_file;
  std::string room_pin_file;
  std::string admin_key_file;
  app.add_option("--token-file", token_file,
                 "file holding the media server's access token (default: $VEXA_TOKEN)");
  app.add_option("--room-pin-file", room_pin_file,
                 "file holding the PIN that viewers must give; a room this share creates gets it "
                 "(default: $VEXA_ROOM_PIN)");
  app.add_option("--admin-key-file", admin_key_file,
                 "file holding the key the media server asks for to create a room "
                 "(default: $VEXA_ADMIN_KEY)");
  app.add_option("--uid", options->uid,
                 "publisher id in the room (with --server); 0: the lowest one nobody in the room has")
      ->check(WholeNumber(0, UINT32_MAX, "from 0 (a free one) to 4294967295"));
  app.add_option("--bitrate", options->bitrate_kbps,
                 "with --server or a .webm --record: the video's bit rate in kbit/s (the most it sends; less on a narrow link)")
      ->check(WholeNumber(50, 100000, "from 50 to 100000"));
  app.add_option("--max-fps", options->max_fps, "with --server or a .webm --record: the most pictures a second")
      ->check(WholeNumber(1, 120, "from 1 to 120"));
  app.add_option("--content", options->content,
                 "with --server or a .webm --record: detail (full resolution, fewer pictures when the bit rate is short: "
                 "documents, code) or motion (the picture rate holds, the resolution goes down: video)")
      ->check(CLI::IsMember({"detail", "motion"}));
  // Bound to a vector, so repeating the option appends: two --relay options give two entries.
  app.add_option("--relay", options->relays,
                 "relay the share from --server to this edge media server (its HTTP API address; repeatable)");
  // Registers its options on the same app, so it must run before parse() for them to be
  // recognised.
  cli::AddIceOptions(&app, &options->ice);
  app.add_option("--web", options->web,
                 "the viewer page's address (vexa-web), e.g. http://127.0.0.1:8090/: prints the "
                 "room's browser link (with --server)");

  // The checks after parse() throw CLI::ValidationError, which is a CLI::ParseError, so they end
  // in the same handler as the parser's own errors and are printed in the same form.
  try {
    app.parse(argc, argv);
    // With a non-empty default this is reached only by an explicit empty value for --host.
    if (options->host_path.empty()) {
      throw CLI::ValidationError("--host", "must name a program (leave the option out for the "
                                           "default host)");
    }
    // 0 counts as even and passes, so "the source's own size" is still possible; 1281 is refused.
    if (options->width % 2 != 0 || options->height % 2 != 0) {
      throw CLI::ValidationError("--width/--height", "the I420 frame needs even sizes");
    }
    if (!options->window.empty()) {
      // options->source is "pattern" by default, so its value alone cannot tell an explicit
      // --source pattern from no --source at all. count() can, and only the explicit one conflicts
      // with --window.
      if (app.count("--source") > 0 && options->source == "pattern") {
        throw CLI::ValidationError("--window", "is captured from the screen, not the pattern");
      }
      if (app.count("--monitor") > 0) {
        throw CLI::ValidationError("--window", "and --monitor exclude each other");
      }
      // Must happen before the pattern block below. Otherwise the default source would still be
      // "pattern" there, and a window capture would be given 1280x720 instead of its own size.
      options->source = "screen";
    }
    if (options->source == "pattern") {
      // Each side is filled in by itself: --width 640 alone gives 640x720. For "screen" and "auto"
      // a 0 is left in place.
      if (options->width == 0) options->width = kDefaultPatternWidth;
      if (options->height == 0) options->height = kDefaultPatternHeight;
      // Tested after the defaults are filled in, so a 0 never fails here, while --width 14 does.
      if (options->width < 16 || options->height < 2) {
        throw CLI::ValidationError("--width/--height",
                                   "the pattern needs a width from 16 and a height from 2");
      }
    }
    if (!region.empty()) {
      char tail = 0;
      int* r = options->region;
      // The trailing %c catches leftovers: "0,0,640,480" converts 4 items, "0,0,640,480x" converts
      // 5 and "0,0,640" only 3, so anything but 4 is refused. The numbers land in options->region
      // even when they are then refused.
      if (std::sscanf(region.c_str(), "%d,%d,%d,%d%c", &r[0], &r[1], &r[2], &r[3], &tail) != 4 ||
          r[0] < 0 || r[1] < 0 || r[2] <= 0 || r[3] <= 0) {
        throw CLI::ValidationError("--region", "give X,Y,W,H with X,Y >= 0 and W,H > 0");
      }
      // Set only once all four numbers have passed; this flag, not the contents of `region`, says
      // whether a region was given.
      options->has_region = true;
    }
    // Runs after the pattern defaults, so a pattern is measured at its final size. A side still at
    // 0 makes the product 0, so only the header is compared and the real size of a screen or
    // window is not covered by this check.
    if (FrameMessageSize(options->width, options->height) >
        static_cast<uint64_t>(kRawDataSlotSize)) {
      throw CLI::ValidationError(
          "--width/--height", "a " + std::to_string(options->width) + "x" +
                                  std::to_string(options->height) +
                                  " frame does not fit the raw-data channel (" +
                                  std::to_string(kRawDataSlotSize) + " bytes)");
    }
    // "auto" is let through because it may end up drawing the pattern. --window together with
    // --pattern text is refused here, since --window has already set the source to "screen".
    if (options->pattern != "ramp" && options->source == "screen") {
      throw CLI::ValidationError("--pattern", "draws on the pattern source, not on the screen");
    }
    if (options->verify && options->pattern != "ramp") {
      throw CLI::ValidationError("--verify", "checks the ramp pattern only");
    }
    // The field has a default name, so only an explicit empty --channel fails, with or without
    // --server.
    if (options->channel.empty()) throw CLI::ValidationError("--channel", "must not be empty");
    std::string error;
    // Each ReadSecret call gets the file name, the environment variable's name and the target
    // field. When it returns false, the reason in `error` becomes the message of the matching
    // option.
    if (!webrtc::ReadSecret(token_file, webrtc::kTokenVariable, &options->token, &error)) {
      throw CLI::ValidationError("--token-file", error);
    }
    if (!webrtc::ReadSecret(room_pin_file, webrtc::kRoomPinVariable, &options->room_pin, &error)) {
      throw CLI::ValidationError("--room-pin-file", error);
    }
    if (!webrtc::ReadSecret(admin_key_file, webrtc::kAdminKeyVariable, &options->admin_key, &error)) {
      throw CLI::ValidationError("--admin-key-file", error);
    }
    // rfind with position 0 can match only at the start, which makes it a prefix test. An address
    // that goes on with "?room=a", or holds a "#" or a space, is refused as well.
    if (!options->web.empty() &&
        ((options->web.rfind("http://", 0) != 0 && options->web.rfind("https://", 0) != 0) ||
         options->web.find_first_of("?# ") != std::string::npos)) {
      throw CLI::ValidationError("--web", "give the page's http:// or https:// address, without "
                                          "a query");
    }
    if (!options->relays.empty() && options->server.empty()) {
      throw CLI::ValidationError("--relay", "relays a share into --server; give --server too");
    }
    // The URLs and where their credentials come from are checked now; the
    // credentials themselves are read by the host, and never travel in the
    // join's parameters.
    std::vector<webrtc::IceServer> servers;
    webrtc::IceTransport transport;
    // `servers` and `transport` are dropped when the block ends; the call is made for its checks
    // alone.
    cli::CheckIceOptions(options->ice, &servers, &transport);
    // A relative path is resolved against this process's working directory. The guard keeps an
    // unset path empty, so it still reads as not given.
    if (!options->ice.credentials_file.empty()) {
      options->ice.credentials_file = std::filesystem::absolute(options->ice.credentials_file).string();
    }
  } catch (const CLI::ParseError& error) {
    // --help is reported as a "parse error" whose exit code is 0.
    *exit_code = app.exit(error) == 0 ? 0 : 2;
    return false;
  }
  // Reached only when all checks passed; until then these three fields keep their initial values.
  options->snapshots = !no_snapshots;
  options->progress = !quiet;
  options->cursor = !no_cursor;
  return true;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

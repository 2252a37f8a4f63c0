// Command-line parsing of vexa-watch with CLI11.
#include "watch/watch_options.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli/ice_options.h"
#include "watch/watch_report.h"
#include "webrtc/secret.h"
#include "webrtc/server_url.h"

namespace talvor {
namespace vexa {
namespace watch {

// Turns the command line into WatchOptions and decides whether the program goes on. The options
// are first registered with CLI11, bound to the fields they fill, and a single parse then writes
// them. What CLI11 cannot judge option by option follows: conflicts between options, the secrets
// and the ICE settings. Failures found there are thrown as CLI11 errors, so one catch reports them
// all and picks the exit status. On success `exit_code` is not touched; on false `options` may be
// partly filled.
bool ParseWatchOptions(int argc, const char* const* argv, WatchOptions* options, int* exit_code) {
  CLI::App app{"vexa-watch: watch a shared screen in a media server's video room", "vexa-watch"};
  // Has to come before the options are added, since each one copies these defaults when it is
  // created. Capturing makes --help show the value a field holds at that moment.
  app.option_defaults()->always_capture_default();
  app.footer(ExitStatusHelp());
  app.add_option("--server", options->server,
                 "media server HTTP API address, e.g. http://127.0.0.1:8088/janus")
      ->required()
      ->check(CLI::Validator(
          [](std::string& input) {
            // CLI11 takes an empty result from a validator as success and other text as the error
            // message.
            return webrtc::IsHttpUrl(input) ? std::string() : "must be an http:// or https:// URL (not " + input + ")";
          },
          "URL"));
  app.add_option("--channel", options->channel, "the room (the channel name of the share)")->required();
  // These two hold paths, not the secrets, which are read after the parse. CLI11 keeps references
  // to them, so they must live until parse returns.
  std::string token_file;
  std::string pin_file;
  app.add_option("--token-file", token_file,
                 "file holding the access token, when the server asks for one (default: $VEXA_TOKEN)");
  app.add_option("--pin-file", pin_file, "file holding the room's PIN, when it has one (default: $VEXA_ROOM_PIN)");
  app.add_option("--publisher", options->publisher, "the publisher's id (uid); default: the first one");
  app.add_option("--record", options->record,
                 "record the video: FILE.webm keeps the received VP8 as it came (any player opens it), "
                 "FILE.y4m the decoded pictures exactly (large)");
  app.add_option("--fps", options->fps, "frame rate written into a .y4m header")->check(CLI::Range(1, 240));
  app.add_option("--frames", options->frames, "stop after this many pictures (0: no limit)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--duration", options->duration,
                 "stop this many seconds after the video came up, gaps included (0: no limit)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--wait", options->wait,
                 "seconds to wait for a share that has not started; after the server was lost, for the publisher to come back")
      ->check(CLI::NonNegativeNumber);
  // The set is enforced on a value that is given; without the option the field keeps its default,
  // and the --no-decode test below takes an empty one as no check.
  app.add_option("--check", options->check, "check the test pattern of every picture")
      ->check(CLI::IsMember({"blocks", "text"}));
  app.add_option("--tolerance", options->tolerance, "largest colour difference of a matching block")
      ->check(CLI::Range(0, 255));
  app.add_option("--min-match", options->min_match, "percent of blocks that must match in every picture")
      ->check(CLI::Range(0.0, 100.0));
  app.add_option("--min-psnr", options->min_psnr, "--check text: the least PSNR (dB) of the worst tenth of the pictures")
      ->check(CLI::Range(0.0, 99.0));
  app.add_option("--json", options->json, "write the summary as JSON to this file");
  app.add_flag("--quiet", options->quiet, "no live line");
  app.add_flag("--preview", options->preview, "show the video live in a window (closing it ends the watch)");
  app.add_flag("--no-decode", options->no_decode,
               "count the frames that arrive without decoding them (a load viewer; no --check, --record or "
               "--preview)");
  app.add_option("--arrivals", options->arrivals,
                 "write each decoded block-pattern picture's frame number and arrival time (steady clock, "
                 "ns) to this file");
  cli::IceOptions ice;
  cli::AddIceOptions(&app, &ice);
  try {
    app.parse(argc, argv);
    // Needs the parsed values, as the options may come in any order: `--no-decode --check text`
    // and the reverse both end here.
    if (options->no_decode && (!options->check.empty() || !options->record.empty() || options->preview ||
                               !options->arrivals.empty())) {
      throw CLI::ValidationError("--no-decode", "leaves no pictures for --check, --record, --preview or --arrivals");
    }
    // required() asks only that the option is present, so an empty name needs its own test.
    if (options->channel.empty()) throw CLI::ValidationError("--channel", "must not be empty");
    std::string error;
    if (!webrtc::ReadSecret(token_file, webrtc::kTokenVariable, &options->token, &error)) {
      throw CLI::ValidationError("--token-file", error);
    }
    if (!webrtc::ReadSecret(pin_file, webrtc::kRoomPinVariable, &options->room_pin, &error)) {
      throw CLI::ValidationError("--pin-file", error);
    }
    // Stays inside the try so that a CLI::ParseError from it is reported like the others.
    cli::CheckIceOptions(ice, &options->ice_servers, &options->ice_transport);
  } catch (const CLI::ParseError& error) {
    // --help is reported as a "parse error" whose exit code is 0; every
    // other one is this command's own bad-options status, not CLI11's code.
    *exit_code = app.exit(error) == 0 ? 0 : StatusOf(WatchOutcome::kBadOptions);
    // app.exit has already printed the help or the error, so the caller only has to return the
    // status.
    return false;
  }
  return true;
}

}  // namespace watch
}  // namespace vexa
}  // namespace talvor

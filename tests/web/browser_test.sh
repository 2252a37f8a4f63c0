#!/usr/bin/env bash
# The viewer page's browser tests (tests/web/viewer_test.mjs): installs the
# test driver (puppeteer-core, from package-lock.json) into the build folder
# when it is missing or changed, then runs the tests inside a private
# network namespace with Janus (scripts/janus-netns.sh).
#   tests/web/browser_test.sh BUILD_DIR [viewer_test.mjs|viewer_bench.mjs] [ARGS...]
# A machine without Debian's chromium or Node.js fails here: the page is
# not tested there, which is not a pass.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)"; shift
script="${1:-viewer_test.mjs}"; [ $# -gt 0 ] && shift

if [ ! -x /usr/bin/chromium ]; then
  echo "browser_test: Debian's chromium (/usr/bin/chromium) is missing: run scripts/setup.sh" >&2
  exit 1
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "browser_test: Node.js and npm are missing: run scripts/setup.sh" >&2
  exit 1
fi

# npm ci outside the namespace (it reaches the registry), into the build
# folder, never into the source tree. puppeteer-core downloads no browser;
# PUPPETEER_SKIP_DOWNLOAD makes sure of it.
driver="$build/tests/web/driver"
mkdir -p "$driver"
if ! cmp -s "$here/package-lock.json" "$driver/package-lock.json" || [ ! -d "$driver/node_modules" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$driver/"
  (cd "$driver" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

export VEXA_WEB="$build/web/vexa-web"
export VEXA_SHARE="$build/parent/vexa-share"
export VEXA_WATCH="$build/watch/vexa-watch"
export VEXA_WEB_DRIVER="$driver"
export VEXA_WEB_TEST_OUT="${VEXA_WEB_TEST_OUT:-$build/tests/web/output}"
rm -rf "$VEXA_WEB_TEST_OUT"
mkdir -p "$VEXA_WEB_TEST_OUT"
echo "browser_test: screenshots and logs in $VEXA_WEB_TEST_OUT"
runner=(node)
[ "$script" = viewer_test.mjs ] && runner=(node --test)
exec "$root/scripts/janus-netns.sh" -- "${runner[@]}" "$here/$script" "$@"

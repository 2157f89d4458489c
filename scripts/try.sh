#!/usr/bin/env bash
# The till to try without a back office: builds the front end and serves it on 127.0.0.1, with the till's asset
# fallbacks and content security policy, on its simulated back end (demonstration data), and opens it in a browser
# when there is a display. Ctrl-C stops it.
#   bash scripts/try.sh [PORT]    (any free port unless one is given)
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-0}
[[ "$port" =~ ^[0-9]+$ ]] || { echo "usage: bash scripts/try.sh [PORT]" >&2; exit 2; }
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
mkdir -p "$BUILD_DIR"
dist="$(cd "$BUILD_DIR" && pwd)/try/dist"
echo "building the front end into $dist"
(cd ui && npm run --silent build -- --outDir "$dist" --emptyOutDir --logLevel error)
cd ui
# The server is the browser bed's, written in TypeScript: Vite's module runner loads it.
POS_UI_DIST="$dist" POS_TRY_PORT="$port" exec node --input-type=module \
  -e 'await (await import("vite")).runnerImport("./tests/browser/try.ts", { configFile: false, logLevel: "warn" });'

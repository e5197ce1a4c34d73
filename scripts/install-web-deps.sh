#!/usr/bin/env bash
# Installs what the web-page tests and the page demo need: Debian's chromium
# and, from npm, playwright-core (the browser driver without any browser of
# its own) into bridge/web/node_modules. Does nothing when both are there.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

PACKAGES=(chromium fonts-dejavu-core)
# Some machines bring a Node.js build with npm inside; Debian's own packages
# are only needed where there is none.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  PACKAGES+=(nodejs npm)
fi
bash "$ROOT/scripts/install-deps.sh" "${PACKAGES[@]}"

# Never let an npm package fetch a browser build: the tests drive
# /usr/bin/chromium.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
cd "$ROOT/bridge/web"
if [[ ! -f node_modules/playwright-core/package.json ]]; then
  if [[ -f package-lock.json ]]; then
    npm ci --no-audit --no-fund --ignore-scripts
  else
    npm install --no-audit --no-fund --ignore-scripts
  fi
fi

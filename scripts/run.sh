#!/usr/bin/env bash
# Starts the desktop application from the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
app=build/release/app/vomardesk
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "run: the application is not built yet; libraries and tests are in build/release"

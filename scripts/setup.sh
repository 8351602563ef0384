#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need.
# Idempotent and quiet when everything is present; refreshes the package lists
# only when something is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache mold pkg-config make git python3
  libzstd-dev zstd zlib1g-dev libbrotli-dev brotli
  nlohmann-json3-dev libboost1.81-dev libcurl4-openssl-dev libssl-dev
  libspdlog-dev libfmt-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  emscripten chromium xvfb xauth fonts-wqy-microhei
  tzdata locales ca-certificates
)

missing=()
# Node.js may come from another source that bundles npm; only ask Debian for it
# when there is none at all.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's toolchain; reinstalled only when the lock file changed.
if [ -f frontend/package.json ]; then
  stamp=frontend/node_modules/.install-stamp
  if [ ! -f "$stamp" ] || [ frontend/package-lock.json -nt "$stamp" ] || [ frontend/package.json -nt "$stamp" ]; then
    echo "setup: installing page dependencies"
    (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi

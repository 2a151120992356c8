#!/usr/bin/env bash
# Installs what is needed, builds Orvale into build/ and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DORVALE_SANITIZE=OFF >/dev/null
cmake --build build -j"$(nproc)" --target orvale orvale-cli
if [ -x build/orvale ]; then
  exec build/orvale "$@"
else
  exec build/orvale-cli --help
fi

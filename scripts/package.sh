#!/usr/bin/env bash
# Installs what is needed, builds Orvale for release into build-release/ and
# makes the Debian package of it there (build-release/orvale_VERSION_ARCH.deb).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DORVALE_SANITIZE=OFF -DORVALE_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)"
(cd build-release && cpack -G DEB >/dev/null)
ls build-release/orvale_*.deb

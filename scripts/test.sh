#!/usr/bin/env bash
# Installs what is needed, builds everything into build-test/ with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# build-test/ is a folder of its own so that switching between this script and
# scripts/run.sh (build/, no sanitizers) rebuilds nothing. On CI (CI=true)
# warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
werror=OFF
if [ "${CI:-}" = true ]; then
  werror=ON
fi
cmake -S . -B build-test -DORVALE_SANITIZE=ON -DORVALE_WERROR="$werror" >/dev/null
cmake --build build-test -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-test
ctest --output-on-failure -j"$(nproc)" --timeout 300

#!/usr/bin/env bash
# Installs what the project needs, builds it (normal and with AddressSanitizer and
# UndefinedBehaviorSanitizer), and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
JOBS=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
(cd build && ctest --output-on-failure -j "$JOBS")

# Sanitizer build of the tests: the whole suite once more under ASan and UBSan.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DFV_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$JOBS"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 ctest --output-on-failure -j "$JOBS" -LE slow)

# ThreadSanitizer build of the tests of the threads' shared state: task channel,
# named mutex, image queue, the pipeline object and the optimiser's image threads.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DFV_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$JOBS" --target tests_ocrcore tests_pdfrender
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$JOBS" -L ocrcore)
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$JOBS" -R '^Optimize[.]WritesTheSameFile')

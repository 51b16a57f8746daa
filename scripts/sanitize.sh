#!/usr/bin/env bash
# Builds every program and suite with AddressSanitizer and UndefinedBehaviorSanitizer (the "asan" preset:
# gcc, Debug at -O1) in build-asan and runs every ctest entry there, GUI tests included (each under its
# own Xvfb, as in the test run). Not part of the test run.
#
#   bash scripts/sanitize.sh [ctest argument ...]     (e.g. -R notch_tests to run some; default: all)
#
# Any memory error, undefined behaviour or leak in our code fails the entry that met it. Leaks inside the
# uninstrumented system libraries (WebKitGTK, fontconfig, the accessibility bridge, ...) are suppressed in
# testing/lsan.supp, by library or by a function of the library, and the sanitizer's false reports about
# them in testing/ubsan.supp. SANITIZE_BUILD_JOBS and SANITIZE_TEST_JOBS set the parallelism (default:
# every core, and half of them for the tests, whose web engines are large).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_jobs=${SANITIZE_BUILD_JOBS:-$(nproc)}
test_jobs=${SANITIZE_TEST_JOBS:-$(((($(nproc) + 1) / 2)))}

bash scripts/setup.sh
launcher=()
if command -v ccache >/dev/null; then
  # Flags differ from every other build, so its objects get a cache namespace of their own.
  export CCACHE_NAMESPACE=${CCACHE_NAMESPACE:-qv-asan}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset asan "${launcher[@]}" >/dev/null
cmake --build --preset asan -j "$build_jobs"

# The programs the tests start (probes, fake peers, the apps themselves) are instrumented too and read the
# same settings from the environment; uninstrumented ones (the web engine's processes, tar, minisign)
# ignore them.
#  - detect_leaks: at the end of every process, testing/lsan.supp suppressing the system libraries' own.
#  - fast_unwind_on_malloc=0: whole allocation stacks, through the system libraries (built without frame
#    pointers), so that a leak shows where our code made it and a suppression matches only the library's.
#  - intercept_tls_get_addr=0: the sanitizer's own record of the thread-local blocks of libraries loaded
#    at run time (the web engine, by the module that the notch's voice loads) ends the leak checker in a
#    crash at exit; without it those blocks are not searched for pointers, which can only add leak
#    reports, never hide one.
#  - check_initialization_order/strict_init_order: a static object that reads another one not yet built.
#  - detect_stack_use_after_return stays off: its fake stacks multiply the memory of the engine's threads.
#  - halt_on_error: the one check built to go on (the dynamic type check) ends the process too, unless
#    testing/ubsan.supp names it.
#  - G_SLICE=always-malloc: GLib's slice allocator would hide freed blocks from the sanitizer;
#    G_DEBUG=gc-friendly clears what GLib frees, so no stale pointer looks alive to the leak checker.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:intercept_tls_get_addr=0:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/testing/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/testing/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export G_SLICE=always-malloc G_DEBUG=gc-friendly

cd build-asan
ctest --output-on-failure -j "$test_jobs" "$@"

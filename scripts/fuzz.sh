#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz and
# runs each for a bounded time. Not part of the test run.
#
#   bash scripts/fuzz.sh [seconds per target] [target ...]     (default: 60 s each, every target)
#
# Corpora grow in build-fuzz/corpus/<target> (seeded from fuzz/seeds/<target>) and are kept between runs;
# a crashing input is saved as build-fuzz/findings/<target>/crash-*. Exits non-zero when a target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
jobs=${FUZZ_BUILD_JOBS:-$(nproc)}

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in build-fuzz/fuzz/fuzz_*; do targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi

# The update archive's seeds are made here with tar: a plain bundle, a link inside and one leaving it.
seeds_tar=build-fuzz/seeds/update_archive
if [ ! -d "$seeds_tar" ]; then
  tmp=$(mktemp -d)
  mkdir -p "$tmp/Contents/MacOS" "$seeds_tar"
  printf '#!/bin/sh\n' >"$tmp/Contents/MacOS/app"
  ln -s MacOS/app "$tmp/Contents/link"
  tar -C "$tmp" -cf "$seeds_tar/bundle.tar" Contents
  tar -C "$tmp" -czf "$seeds_tar/bundle.tar.gz" Contents
  ln -s ../../outside "$tmp/Contents/escape"
  tar -C "$tmp" -cf "$seeds_tar/escape.tar" Contents
  rm -rf "$tmp"
fi

# The markdown target's long seeds, made here: CR LF list lines with links, titles and strong spans across
# line ends (pieces cut at their line ends), the same held open by a star that can still open (pieces cut
# at their size limit), and one line of characters made of several code points, without blanks.
seeds_md=build-fuzz/seeds/markdown
if [ ! -f "$seeds_md/held_open_list.md" ]; then
  mkdir -p "$seeds_md"
  list() {
    for i in $(seq 1 300); do
      printf '* item **%d** [link](http://x.test/%d "t") e **negrito\r\nque cruza** a linha\r\n' "$i" "$i"
      if [ $((i % 40)) -eq 0 ]; then printf '\r\n'; fi
    done
  }
  list >"$seeds_md/long_crlf_list.md"
  { printf '2*3 e um `solto\n'; list | tr -d '\r'; } >"$seeds_md/held_open_list.md"
  {
    printf 'x'
    for i in $(seq 1 1500); do printf '\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7e\xcc\x81\xd8\xa8\xd9\x90'; done
  } >"$seeds_md/one_line_of_clusters.md"
fi

# Per-input limits: by default 10 s and 8 KB. The panel's markdown must render any answer at once, so each
# of its inputs, up to an answer's size, gets one second at most (far more than it needs even instrumented,
# and room for a loaded machine). The bidi text target takes texts long enough to be laid out in several
# blocks.
declare -A timeout=([markdown]=1)
declare -A max_len=([markdown]=32768 [bidi_text]=32768)
declare -A dict=([markdown]=fuzz/markdown.dict)
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# Targets that write files do it in a folder of their own inside this one (memory-backed where there is
# one), removed here after each run: a crash or a timeout ends a target without its own clean-up.
scratch=$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)/qv-fuzz-run-XXXXXX")
trap 'chmod -R u+rwx "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
export QV_FUZZ_SCRATCH=$scratch

failed=()
for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t
  findings=build-fuzz/findings/$t
  mkdir -p "$corpus" "$findings"
  seeds=()
  for s in fuzz/seeds/$t build-fuzz/seeds/$t; do [ -d "$s" ] && seeds+=("$s"); done
  echo "fuzz: $t for ${seconds} s"
  # Leaks are reported by ASan's leak checker at exit; a run ends on the first fault.
  if ! build-fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout="${timeout[$t]:-10}" -rss_limit_mb=2048 \
      -max_len="${max_len[$t]:-8192}" ${dict[$t]:+-dict="${dict[$t]}"} \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" \
      >"build-fuzz/findings/$t.log" 2>&1; then
    failed+=("$t")
    echo "fuzz: $t FAILED; see build-fuzz/findings/$t.log" >&2
    grep -m 5 -E 'ERROR|property broken|SUMMARY' "build-fuzz/findings/$t.log" >&2 || true
  fi
  chmod -R u+rwx "$scratch" 2>/dev/null || true
  find "$scratch" -mindepth 1 -maxdepth 1 -exec rm -rf {} + || true
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "build-fuzz/findings/$t.log" | sed "s/^/  $t /" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds} s without a finding"

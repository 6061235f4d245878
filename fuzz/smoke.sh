#!/bin/sh
# smoke.sh FUZZER SECONDS DIR...: replays every input of the DIRs (seeds, regressions), then
# fuzzes for SECONDS more. New inputs go to a throwaway folder, so the run's length does
# not depend on earlier runs.
set -eu
fuzzer=$1
seconds=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/ondrix-fuzz-smoke-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$fuzzer" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work" "$@"

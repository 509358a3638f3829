#!/bin/sh
# Replays the seed corpus of every fuzz target, then fuzzes each for the given time.
#   fuzz/run.sh <build-folder> <seconds>
# The build folder is one configured with -DORD_FUZZ=ON and clang. Each target fuzzes a
# copy of its corpus in a temporary folder, so what it finds does not flood the repository.
# An input that crashes a target while fuzzing is saved in the current folder as
# <target>-crash-<hash>.
# Exits non-zero if any target crashed, on its seeds or while fuzzing.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 <build-folder> <seconds>" >&2
  exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
targets="fuzz_keys fuzz_line_input fuzz_text_file fuzz_upgrade fuzz_check"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

failed=""
for target in $targets; do
  binary="$build/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "$target: not built ($binary is missing)" >&2
    failed="$failed $target"
    continue
  fi
  seeds="$here/corpus/$target"
  log="$work/$target.log"

  # Every seed once: the saved reproducers of fixed bugs must keep passing.
  set -- "$seeds"/*
  if [ -e "$1" ] && ! "$binary" -artifact_prefix="$PWD/$target-" "$@" >"$log" 2>&1; then
    echo "$target: a corpus input fails" >&2
    tail -n 40 "$log" >&2
    failed="$failed $target"
    continue
  fi
  echo "$target: $# corpus inputs pass"

  mkdir -p "$work/$target"
  cp "$seeds"/* "$work/$target"/ 2>/dev/null || true
  if "$binary" "$work/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$PWD/$target-" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    echo "$target: $runs runs in ${seconds}s, $coverage, no crash"
  else
    echo "$target: crashed while fuzzing" >&2
    tail -n 60 "$log" >&2
    failed="$failed $target"
  fi
done

if [ -n "$failed" ]; then
  echo "failed:$failed" >&2
  exit 1
fi

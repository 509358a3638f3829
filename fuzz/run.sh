#!/usr/bin/env bash
# Replays the seed corpus of every fuzz target, then fuzzes each for the given time,
# as many targets at once as asked (by default one per processor).
#   fuzz/run.sh <build-folder> <seconds> [<targets at once>]
# The build folder is one configured with -DORD_FUZZ=ON and clang and built; the targets
# are the ones fuzz/CMakeLists.txt declares, whose names the build writes to
# fuzz/targets.txt. Each target fuzzes a copy of its corpus in a temporary folder, so what
# it finds does not flood the repository. An input that crashes a target while fuzzing is
# saved in the current folder as <target>-crash-<hash>.
# Exits non-zero if any target crashed, on its seeds or while fuzzing.
set -eu

if [[ $# -lt 2 || $# -gt 3 ]]; then
  echo "usage: $0 <build-folder> <seconds> [<targets at once>]" >&2
  exit 2
fi
build=$1
seconds=$2
at_once=${3:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
list=$build/fuzz/targets.txt
[[ -f $list ]] || { echo "$list is missing: configure $build with -DORD_FUZZ=ON" >&2; exit 2; }
mapfile -t targets <"$list"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# One target: its seeds, then the fuzzing. What it says goes to $work/<target>.out, shown
# once all are done so that targets running at once do not mix their lines; a failure
# leaves $work/<target>.failed.
fuzz_one() {
  local target=$1 binary=$build/fuzz/$1 seeds=$here/corpus/$1 log=$work/$1.log
  if [[ ! -x $binary ]]; then
    echo "$target: not built ($binary is missing)"
    return 1
  fi

  # Every seed once: the saved reproducers of fixed bugs must keep passing.
  local inputs=("$seeds"/*)
  if [[ -e ${inputs[0]} ]]; then
    if ! "$binary" -artifact_prefix="$PWD/$target-" "${inputs[@]}" >"$log" 2>&1; then
      echo "$target: a corpus input fails"
      tail -n 40 "$log"
      return 1
    fi
    echo "$target: ${#inputs[@]} corpus inputs pass"
  else
    inputs=()
  fi

  mkdir -p "$work/$target"
  [[ ${#inputs[@]} -eq 0 ]] || cp "${inputs[@]}" "$work/$target"/
  if "$binary" "$work/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$PWD/$target-" >"$log" 2>&1; then
    local runs coverage
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    echo "$target: $runs runs in ${seconds}s, $coverage, no crash"
  else
    echo "$target: crashed while fuzzing"
    tail -n 60 "$log"
    return 1
  fi
}

running=0
for target in "${targets[@]}"; do
  if [[ $running -ge $at_once ]]; then
    wait -n || true
    running=$((running - 1))
  fi
  { fuzz_one "$target" >"$work/$target.out" 2>&1 || touch "$work/$target.failed"; } &
  running=$((running + 1))
done
wait

failed=""
for target in "${targets[@]}"; do
  if [[ -e $work/$target.failed ]]; then
    cat "$work/$target.out" >&2
    failed="$failed $target"
  else
    cat "$work/$target.out"
  fi
done
if [[ -n $failed ]]; then
  echo "failed:$failed" >&2
  exit 1
fi

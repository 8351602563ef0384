#!/usr/bin/env bash
# Builds and runs every test: the release build (with the page), then the page's
# unit and end-to-end tests and the release tests while the sanitizer builds of
# the parser, storage, concurrency and command-server tests compile behind all
# four, then the sanitizer tests. At the end it prints each step's time, notes a step
# that took more than its share of the budget, and fails when the run left
# files behind in the work tree.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_DEPEND=1
jobs=$(nproc)

# The whole run should fit in this many minutes on CI's small machine (two
# cores, cold compiler cache); each step gets a share of it, in percent, set
# from a measured run there (the sanitizer builds' share is the time the run
# waits for them once the steps they compile behind are done).
budget_min=${VD_TEST_BUDGET_MIN:-40}

step_names=() step_secs=() step_cpu=() step_shares=() step_judged=()
current="" current_share=0 current_start=0 current_cpu=0 run_start=$(date +%s)

# Seconds of processor time (user + system) the finished commands of this
# script used so far, from /proc: on a shared machine it says more than the
# wall clock.
hz=$(getconf CLK_TCK)
cpu_secs() { awk -v hz="$hz" '{ print int(($16 + $17) / hz) }' "/proc/${1:-$$}/stat"; }

end_step() {
  [ -n "$current" ] || return 0
  step_names+=("$current")
  step_secs+=($(($(date +%s) - current_start)))
  step_cpu+=($(($(cpu_secs) - current_cpu)))
  step_shares+=("$current_share")
  step_judged+=("${step_secs[-1]}")
  current=""
}

# step SHARE NAME: starts the next step; SHARE is its part of the budget in percent.
step() {
  end_step
  current_share=$1 current=$2 current_start=$(date +%s) current_cpu=$(cpu_secs)
  printf '\n== %s\n' "$current"
}

# A step that runs behind the ones that follow: `behind SHARE NAME SCRIPT` starts the bash
# SCRIPT at the lowest priority, in a process group of its own (so a run that stops early
# stops it whole) and with its output in a log; `behind_wait` waits for it, prints the log
# and counts it as a step of its own (the time it ran, its own processor time), failing the
# run when it failed. Its share of the budget is weighed against the time the run waited
# for it, not the time it ran behind the others. It is not this shell's child, so its
# processor time is not counted in the step during which it happens to end.
behind_name="" behind_share=0 behind_start=0 behind_dir="" behind_failed="" behind_cpu=0
behind() {
  behind_share=$1 behind_name=$2
  behind_dir=$(mktemp -d) behind_start=$(date +%s)
  printf '\n== %s: started behind the next steps, at low priority\n' "$behind_name"
  local dir=$behind_dir
  ( (
    me=$BASHPID
    echo "$me" >"$dir/pid"
    set +e
    # A new session is a scheduling group of its own where the kernel groups by
    # session (autogroup), and groups share the processor equally whatever their
    # processes' nice value: the group's own nice value is lowered as well.
    setsid nice -n 19 bash -euo pipefail -c "{ echo 19 >/proc/self/autogroup; } 2>/dev/null || true
      $3"
    rc=$?
    echo "$rc $(cpu_secs "$me") $(date +%s)" >"$dir/done.tmp" && mv "$dir/done.tmp" "$dir/done"
  ) >"$dir/log" 2>&1 & )
}
behind_wait() {
  [ -n "$behind_dir" ] || return 0
  end_step
  local rc=1 cpu=0 ended holder i waited_from
  waited_from=$(date +%s)
  for i in $(seq 30); do [ -s "$behind_dir/pid" ] && break; sleep 1; done
  holder=$(cat "$behind_dir/pid" 2>/dev/null || true)
  # Until it says it is done, or its process is gone without a word (killed).
  until [ -e "$behind_dir/done" ] || ! kill -0 "$holder" 2>/dev/null; do sleep 1; done
  ended=$(date +%s)
  [ ! -e "$behind_dir/done" ] || read -r rc cpu ended <"$behind_dir/done"
  printf '\n== %s (ran behind the steps above)\n' "$behind_name"
  cat "$behind_dir/log"
  rm -rf "$behind_dir"
  behind_dir=""
  behind_cpu=$cpu
  step_names+=("$behind_name")
  step_secs+=($((ended - behind_start)))
  step_cpu+=("$cpu")
  step_shares+=("$behind_share")
  step_judged+=($((ended > waited_from ? ended - waited_from : 0)))
  if [ "$rc" -ne 0 ]; then
    behind_failed=$behind_name
    return "$rc"
  fi
}

mmss() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

report() {
  local rc=$? failed=${behind_failed:-${current:-}}
  set +e
  # A run that stops early stops what runs behind it too (its process group).
  if [ -n "$behind_dir" ]; then
    local holder leader i
    holder=$(cat "$behind_dir/pid" 2>/dev/null)
    leader=$(awk '{ print $1 }' "/proc/$holder/task/$holder/children" 2>/dev/null)
    [ -z "$leader" ] || kill -TERM -- -"$leader" 2>/dev/null
    for i in $(seq 30); do [ -e "$behind_dir/done" ] && break; sleep 1; done
    printf '\n== %s: stopped with the run\n' "$behind_name"
    rm -rf "$behind_dir"
  fi
  end_step
  printf '\n== step times (%s cores, budget %s min)\n' "$jobs" "$budget_min"
  printf '  %-48s %8s %10s %8s\n' "step" "wall" "processor" "waited"
  local i allowed notes=()
  for i in "${!step_names[@]}"; do
    allowed=$((budget_min * 60 * step_shares[i] / 100))
    printf '  %-48s %8s %10s %8s%s\n' "${step_names[i]}" "$(mmss "${step_secs[i]}")" "$(mmss "${step_cpu[i]}")" \
      "$(mmss "${step_judged[i]}")" "$([ "${step_names[i]}" = "$failed" ] && [ "$rc" -ne 0 ] && echo '  (failed)')"
    if [ "${step_judged[i]}" -gt "$allowed" ]; then
      notes+=("note: the run waited $(mmss "${step_judged[i]}") for ${step_names[i]}, more than its share ($(mmss "$allowed"), ${step_shares[i]}% of ${budget_min} min)")
    fi
  done
  printf '  %-48s %8s %10s\n' "total" "$(mmss $(($(date +%s) - run_start)))" "$(mmss $(($(cpu_secs) + behind_cpu)))"
  [ ${#notes[@]} -eq 0 ] || printf '%s\n' "${notes[@]}"
  exit "$rc"
}
trap report EXIT

# What the work tree holds before the run; a test that leaves a file behind
# (or changes a tracked one) fails the run at the end.
tree_state() { git status --porcelain --untracked-files=all 2>/dev/null | LC_ALL=C sort; }
in_git=false
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  in_git=true
  tree_before=$(tree_state)
fi

step 2 "setup"
bash scripts/setup.sh

# The sanitizer builds compile behind everything up to the release tests, at the
# lowest priority, and take the processor time those leave: the gaps of the
# release build (the page and the WebAssembly modules build on one core, links
# wait for their libraries), and on a machine with more cores than the end-to-end
# files keep busy, most of it; on two cores, which their browsers nearly fill,
# the gaps between files and the tests' waits.
# An address-sanitizer compile can take 2.5 GB: the builds run one compile for every
# 2 GB free beyond 4 GB kept for the release build's compiles and then for the
# browsers and backends, and at most one per core.
free_gb=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
san_jobs=$(((free_gb - 4) / 2))
[ "$san_jobs" -le "$jobs" ] || san_jobs=$jobs
[ "$san_jobs" -ge 1 ] || san_jobs=1
behind 36 "sanitizer builds (behind the four below)" "
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j $san_jobs
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j $san_jobs"

# The release build also builds the page (with its WebAssembly modules) that
# the program embeds and the end-to-end tests load: the page is built once.
step 28 "release build"
# Each test is built once, in the build that runs it (the sanitizer builds build
# theirs); the benchmarks, which no test runs, are built by `make bench`.
cmake --preset release -DVD_RELEASE_ALL_TESTS=OFF -DVD_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release -j "$jobs"

if [ -f frontend/package.json ]; then
  step 4 "page: type check, unit tests"
  (cd frontend && npm run --silent check && VD_WASM_DIR="$PWD/../build/release/wasm" npm run --silent test)
fi

if [ -f frontend/package.json ] && [ -d frontend/e2e ]; then
  step 15 "end-to-end tests"
  (cd frontend && npm run --silent e2e)
fi

step 3 "release tests"
# The backend's module edges (cycles, undeclared or relative includes) are read from the
# sources; the page's import rule runs with its type check.
python3 scripts/include_graph.py >/dev/null || python3 scripts/include_graph.py
ctest --preset release -j "$jobs"

behind_wait

step 12 "sanitizer tests"
# Both builds' cases in one queue, each program's cases a few to a process instead of
# one (a sanitizer program's start and exit cost more than most of its cases); every
# case is still reported and a failed one named (scripts/run_cases.py). Two more at once
# than there are cores: a few cases wait out a time limit (a transfer's, a helper's
# acknowledgement) rather than compute, and a core would sit idle through each wait.
python3 scripts/run_cases.py asan tsan -j "$((jobs + 2))"

if $in_git; then
  step 0 "work tree left clean"
  left=$(LC_ALL=C comm -13 <(printf '%s\n' "$tree_before") <(tree_state))
  if [ -n "$left" ]; then
    printf 'the tests left these in the work tree (git status):\n%s\n' "$left"
    exit 1
  fi
fi

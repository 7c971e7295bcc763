#!/usr/bin/env bash
# Whole-program benchmark: times each program as a process on generated sparse-network data,
# side by side with the same program built on the plain transcription (tests/reference),
# checks that both wrote the same seven files, and prints the ratio of the medians.
#   bash bench/run_benchmarks.sh            three runs of each
#   RUNS=5 bash bench/run_benchmarks.sh
#   BASELINE=other-build bash bench/run_benchmarks.sh   also times the large cases with the programs
#                                                      of another build, runs alternating, and their ratio
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${RUNS:-3}"
build=build-bench
bash .ci/install_dependencies
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
timer="$build/bench/time_process"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs PROGRAM in FOLDER once to warm up (the first run in a folder creates its files and pays
# for the page cache), then RUNS times; prints the median seconds and the median peak KiB.
time_runs() {
  local folder="$1" input="$2" program="$3" count="$4" times="" memories="" line
  "$timer" "$folder" "$input" "$program" >/dev/null
  for _ in $(seq "$count"); do
    line="$("$timer" "$folder" "$input" "$program")"
    [ "$(echo "$line" | cut -d' ' -f3)" = 0 ] || { echo "$program failed in $folder" >&2; exit 1; }
    times+="$(echo "$line" | cut -d' ' -f1)"$'\n'
    memories+="$(echo "$line" | cut -d' ' -f2)"$'\n'
  done
  echo "$(printf '%s' "$times" | median) $(printf '%s' "$memories" | median)"
}

# One timed run's seconds; a failed run stops the script.
seconds_of_run() {  # FOLDER INPUT PROGRAM
  local line
  line="$("$timer" "$1" "$2" "$3")"
  [ "$(echo "$line" | cut -d' ' -f3)" = 0 ] || { echo "$3 failed in $1" >&2; exit 1; }
  echo "${line%% *}"
}

# As time_runs for two programs, each in its own folder, their runs alternating so that both meet
# the same drift of the machine; prints the two median seconds.
time_turn_about() {  # FOLDER INPUT PROGRAM OTHER_FOLDER OTHER_PROGRAM COUNT
  local folder="$1" input="$2" program="$3" other_folder="$4" other="$5" count="$6" times="" other_times=""
  "$timer" "$folder" "$input" "$program" >/dev/null
  "$timer" "$other_folder" "$input" "$other" >/dev/null
  for _ in $(seq "$count"); do
    times+="$(seconds_of_run "$folder" "$input" "$program")"$'\n'
    other_times+="$(seconds_of_run "$other_folder" "$input" "$other")"$'\n'
  done
  echo "$(printf '%s' "$times" | median) $(printf '%s' "$other_times" | median)"
}

prepare() {  # FOLDER VARIABLES OBSERVATIONS
  mkdir -p "$1"
  "$build/bench/make_network_data" "$2" "$3" 20261215 > "$1/data.txt"
}

printf '%-8s %11s %10s %10s %8s %8s  %s\n' program size fast_s plain_s ratio target files
paired() {  # PROGRAM VARIABLES OBSERVATIONS TARGET
  local program="$1" p="$2" n="$3" target="$4"
  local fast_dir="$work/$program-$p-$n-fast" plain_dir="$work/$program-$p-$n-plain"
  prepare "$fast_dir" "$p" "$n"
  mkdir -p "$plain_dir" && cp "$fast_dir/data.txt" "$plain_dir/data.txt"
  local fast plain
  fast="$(time_runs "$fast_dir" "$p $n" "$PWD/$build/$program" "$runs")"
  plain="$(time_runs "$plain_dir" "$p $n" "$PWD/$build/tests/reference_$program" "$runs")"
  local same=identical
  for file in "$fast_dir/$program"_*; do
    cmp -s "$file" "$plain_dir/$(basename "$file")" || same=DIFFERENT
  done
  local fast_s="${fast% *}" plain_s="${plain% *}"
  local ratio met
  ratio="$(awk -v a="$plain_s" -v b="$fast_s" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 0.001) }')"
  met="$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r >= t ? "met" : "MISSED") }')"
  printf '%-8s %11s %10s %10s %7sx %5sx %s  %s\n' "$program" "${p}x$n" "$fast_s" "$plain_s" "$ratio" "$target" "$met" "$same"
  rm -rf "$fast_dir" "$plain_dir"
}

alone() {  # PROGRAM VARIABLES OBSERVATIONS
  local program="$1" p="$2" n="$3" folder="$work/$1-$2-$3"
  prepare "$folder" "$p" "$n"
  if [ -z "${BASELINE:-}" ]; then
    local result
    result="$(time_runs "$folder" "$p $n" "$PWD/$build/$program" "$runs")"
    printf '%-8s %11s %10s %10s\n' "$program" "${p}x$n" "${result% *}" "-"
  else
    local baseline_folder="$work/$1-$2-$3-baseline" both fast baseline same=identical
    mkdir -p "$baseline_folder" && cp "$folder/data.txt" "$baseline_folder/data.txt"
    both="$(time_turn_about "$folder" "$p $n" "$PWD/$build/$program" "$baseline_folder" \
      "$(cd "$BASELINE" && pwd)/$program" "$runs")"
    fast="${both% *}" baseline="${both#* }"
    for file in "$folder/$program"_*; do
      cmp -s "$file" "$baseline_folder/$(basename "$file")" || same=DIFFERENT
    done
    printf '%-8s %11s %10s %10s %7s of the baseline  %s\n' "$program" "${p}x$n" "$fast" "$baseline" \
      "$(awk -v a="$fast" -v b="$baseline" 'BEGIN { printf "%.2f", a / b }')" "$same"
    rm -rf "$baseline_folder"
  fi
  rm -rf "$folder"
}

paired Zorvek 2000 100 20
paired Bendrik 2000 100 20
paired Malidor 2000 100 40
paired Tressin 300 60 45
paired Quavel 100 60 25
alone Tressin 1000 100
alone Quavel 200 60
alone Hulvane 600 60

# Peak memory against the arrays a run needs: the data and the square matrices that stay (one in
# Zorvek, the correlations and the combined coefficients in Malidor).
memory() {  # PROGRAM VARIABLES OBSERVATIONS SQUARE_MATRICES TARGET
  local program="$1" p="$2" n="$3" squares="$4" target="$5" folder="$work/memory"
  prepare "$folder" "$p" "$n"
  local result peak_kib arrays_kib
  result="$(time_runs "$folder" "$p $n" "$PWD/$build/$program" 1)"
  peak_kib="${result#* }"
  arrays_kib=$(( (p * n + squares * p * p) * 8 / 1024 ))
  awk -v program="$program" -v size="${p}x$n" -v squares="$squares" -v peak="$peak_kib" -v arrays="$arrays_kib" \
      -v target="$target" 'BEGIN {
    ratio = peak / arrays
    printf "%s %s peak memory %d KiB, data and %d square matrices %d KiB: %.3f of them (target at most %.2f: %s)\n",
           program, size, peak, squares, arrays, ratio, target, (ratio <= target ? "met" : "MISSED") }'
  rm -rf "$folder"
}
memory Zorvek 10000 100 1 1.05
memory Bendrik 10000 100 1 1.05
memory Malidor 3000 100 2 1.10

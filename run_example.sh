#!/usr/bin/env bash
# Builds the programs and runs one of them (Zorvek unless named) on examples/data.txt,
# answering its two prompts. The output files are left in example_run/.
set -euo pipefail
cd "$(dirname "$0")"
program="${1:-Zorvek}"
programs="Zorvek Malidor Tressin Quavel Bendrik Ostrane Hulvane"
case " $programs " in
  *" $program "*) ;;
  *) echo "run_example.sh: \"$program\" is not one of the programs: $programs" >&2; exit 2 ;;
esac
bash .ci/install_dependencies --build-only
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-example -j "$(nproc)" --target "$program"
mkdir -p example_run
cp examples/data.txt example_run/data.txt
cd example_run
# 12 variables (genes), 20 observations (samples).
printf '12\n20\n' | "../build-example/$program"
echo
echo "Output files in $(pwd):"
ls -l "$program"_*

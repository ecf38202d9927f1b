#!/usr/bin/env bash
# Builds the three programs (not the tests) and runs the whole chain on the bundled example:
# one kelbo_2run per chromosome (same number of samplings, its own seed each), kelbo_3sort,
# then kelbo_4correct for the p-value file with the map file and for the thresholds file.
# Everything it writes goes to example/out/. SAMPLINGS and BUILD_DIR override the number of
# samplings (10000) and the build directory (build).
set -euo pipefail
cd "$(dirname "$0")/.."

samplings=${SAMPLINGS:-10000}
data=example/data
out=example/out
bin=${BUILD_DIR:-build}

# Only the three programs are built, so the example needs no GoogleTest.
cmake -S . -B "$bin" -DCMAKE_BUILD_TYPE=Release -DKELBO_TESTS=OFF
cmake --build "$bin" -j4 --target kelbo_2run kelbo_3sort kelbo_4correct
mkdir -p "$out"

max_stat_files=()
seed=1001
for marker_list in "$data"/chr*.txt_polySNPs; do
    prep=${marker_list%.txt_polySNPs}
    chromosome=$(basename "$prep")
    echo "== kelbo_2run $chromosome: $samplings samplings, seed $seed"
    "$bin"/sampler/kelbo_2run "$prep" "$out/$chromosome.maxstat" "$samplings" "$seed"
    max_stat_files+=("$out/$chromosome.maxstat")
    seed=$((seed + 1))
done

echo "== kelbo_3sort"
"$bin"/sort/kelbo_3sort "$out/sorted.bin" "${max_stat_files[@]}"

echo "== kelbo_4correct -p"
"$bin"/correct/kelbo_4correct -p "$out/sorted.bin" "$data/pvalues.txt" "$out/corrected_p.txt" "$data/map.txt"
echo "== kelbo_4correct -t"
"$bin"/correct/kelbo_4correct -t "$out/sorted.bin" "$data/thresholds.txt" "$out/thresholds.txt"

echo
echo "== $out/corrected_p.txt"
cat "$out/corrected_p.txt"
echo
echo "== $out/thresholds.txt"
cat "$out/thresholds.txt"

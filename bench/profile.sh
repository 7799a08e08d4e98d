#!/usr/bin/env bash
# Profiles the DLLs' code natively, to show where the 32-bit build spends
# more than the 64-bit one: builds the plug-in and kmphost on the DLLs'
# libraries built for Linux (deps/build.sh linux-i686 and linux-x86_64: the
# same sources, flags, profile-guided build and maths as the DLLs), decodes
# the benchmarks' three ten-minute files with each under callgrind, with its
# cache and branch simulation, and prints per function the instructions and
# the estimated cycles of both architectures.
#
#   bash bench/profile.sh [OUT]     OUT defaults to build-profile
#
# Estimated cycles are callgrind's usual estimate: one per instruction, 10
# per branch mispredicted, 10 per first-level cache miss and 100 per miss of
# the last level, as callgrind simulates them; no more than a guide to where
# time goes. The table (OUT/profile.md) lists the functions the i686 build
# spends most on and the ten where it spends most beyond the x86_64 build.
# Names are merged across the compiler's clones (.constprop, .isra, .part,
# .lto_priv) and recursion levels; where the two builds inline differently,
# a caller gains what a callee loses, which the table shows as it is.
# The job count's runs go at once (tools/lib/common.sh); about 15 minutes on
# 4 cores.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}" valgrind gcc-multilib g++-multilib
out=${1:-build-profile}
jobs=$(kmp_jobs)

bash deps/build.sh linux-i686
bash deps/build.sh linux-x86_64
for preset in linux-i686 linux-x86_64; do
    kmp_configure "$preset"
    kmp_build "$preset" --target kmp_opus kmphost >/dev/null
done
declare -A build=([i686]=$(kmp_preset_dir linux-i686) [x86_64]=$(kmp_preset_dir linux-x86_64))
# The twins, like the DLLs, must hold no fused multiply-add.
for arch in i686 x86_64; do
    fused=$(kmp_fused_multiply_adds "${build[$arch]}/kmp_opus.so")
    [ -z "$fused" ] || { echo "bench/profile.sh: fused multiply-adds in the $arch twin:"; echo "$fused"; exit 1; } >&2
done
# The benchmarks' ten-minute files, as ci/compare-output.sh has them.
kmp_configure linux
kmp_build linux --target make_fixtures >/dev/null
linux=$(kmp_preset_dir linux)
mapfile -t files < <("$linux/make_fixtures" --long "$linux/long-files")

rm -rf "$out"
mkdir -p "$out"
runs=()
for entry in "${files[@]}"; do
    for arch in i686 x86_64; do runs+=("$arch ${entry%% *} ${entry#* }"); done
done
# callgrind_annotate's listing as lines of tab-separated self costs, the 13
# events and then the function's name.
read -r -d '' per_function <<'AWK' || true
/PROGRAM TOTALS/ || !/^ *[0-9][0-9,]* / { next }
{
    gsub(/\( *[0-9.]+%\)/, "")
    line = ""
    for (i = 0; i < 13; ++i) {
        match($0, /^ *[0-9,.]+/)
        v = substr($0, RSTART, RLENGTH); gsub(/[ ,]/, "", v); if (v == ".") v = 0
        line = line v "\t"
        $0 = substr($0, RSTART + RLENGTH)
    }
    name = $0
    sub(/^ +/, "", name); sub(/ \[[^]]*\]$/, "", name); sub(/^[^:(]*:/, "", name)
    sub(/'[0-9]+$/, "", name)
    while (name ~ /\.(constprop|isra|part|lto_priv|cold)(\.[0-9]+)?$/)
        sub(/\.(constprop|isra|part|lto_priv|cold)(\.[0-9]+)?$/, "", name)
    print line name
}
AWK
run() { # arch label file
    local b=${build[$1]}
    valgrind --tool=callgrind --cache-sim=yes --branch-sim=yes --callgrind-out-file="$out/callgrind.$1.$2" \
        "$b/kmphost" play "$b/kmp_opus.so" "$3" >"$out/kmphost.$1.$2.txt" 2>"$out/valgrind.$1.$2.log"
    callgrind_annotate --threshold=100 "$out/callgrind.$1.$2" | awk "$per_function" >"$out/functions.$1.$2.tsv"
}
pids=()
for r in "${runs[@]}"; do
    # shellcheck disable=SC2086
    run $r &
    pids+=($!)
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 5; done
done
for p in "${pids[@]}"; do wait "$p" || { echo "bench/profile.sh: a callgrind run failed, see $out/valgrind.*.log" >&2; exit 1; }; done

# Events: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw Bc Bcm Bi Bim.
{
    echo "Machine: $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo); $(gcc --version | head -n 1);" \
         "valgrind $(valgrind --version | sed 's/valgrind-//'); commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ', with changes')"
    for entry in "${files[@]}"; do
        label=${entry%% *}
        awk -F'\t' -v label="$label" '
            { ir = $1; cest = $1 + 10 * ($11 + $13) + 10 * ($4 + $5 + $6) + 100 * ($7 + $8 + $9) }
            FILENAME ~ /i686/ { a = 1 } FILENAME ~ /x86_64/ { a = 2 }
            { I[$14, a] += ir; C[$14, a] += cest; T_I[a] += ir; T_C[a] += cest; names[$14] = 1 }
            function big(n) { return sprintf("%.1f", n / 1e6) }
            END {
                printf "\n### %s\n\n", label
                printf "| %s, millions | x86_64 instructions | i686 instructions | x86_64 est. cycles | i686 est. cycles | i686 - x86_64 cycles (share of the gap) |\n", label
                print "|---|---|---|---|---|---|"
                gap = T_C[1] - T_C[2]
                printf "| all | %s | %s | %s | %s | %s (100 %%) |\n", big(T_I[2]), big(T_I[1]), big(T_C[2]), big(T_C[1]), big(gap)
                # The functions i686 spends most on, then the ten it loses most in.
                m = 0
                for (n in names) { k[++m] = n }
                for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (C[k[j], 1] > C[k[i], 1]) { t = k[i]; k[i] = k[j]; k[j] = t }
                for (i = 1; i <= m && i <= 15; ++i) { n = k[i]; shown[n] = 1
                    printf "| %s | %s | %s | %s | %s | %s (%.0f %%) |\n", n, big(I[n, 2]), big(I[n, 1]), big(C[n, 2]), big(C[n, 1]), big(C[n, 1] - C[n, 2]), gap ? 100 * (C[n, 1] - C[n, 2]) / gap : 0 }
                printf "\n| %s: the ten functions where i686 loses most | x86_64 est. cycles | i686 est. cycles | i686 - x86_64 (share of the gap) | i686 / x86_64 |\n", label
                print "|---|---|---|---|---|"
                for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (C[k[j], 1] - C[k[j], 2] > C[k[i], 1] - C[k[i], 2]) { t = k[i]; k[i] = k[j]; k[j] = t }
                for (i = 1; i <= m && i <= 10; ++i) { n = k[i]
                    printf "| %s | %s | %s | %s (%.0f %%) | %s |\n", n, big(C[n, 2]), big(C[n, 1]), big(C[n, 1] - C[n, 2]), gap ? 100 * (C[n, 1] - C[n, 2]) / gap : 0, C[n, 2] ? sprintf("%.2f", C[n, 1] / C[n, 2]) : "-" }
            }' "$out/functions.i686.$label.tsv" "$out/functions.x86_64.$label.tsv"
    done
} >"$out/profile.md"
cat "$out/profile.md"

#!/usr/bin/env bash
# Measures the plug-in and prints one table: in one process, the plug-in
# loaded through its export against the same work done straight on opusfile
# (CPU time with Google Benchmark, instructions with callgrind, heap calls);
# then whole processes decoding the same files: kmphost with the plug-in,
# ffmpeg's own Opus decoder and opusdec, side by side.
#
#   bash bench/run.sh          # the preset bench (build-bench/), 60 s and 10 min input, a few minutes
#   bash bench/run.sh --smoke  # short input, one round, no outside decoders: proves it all runs
#
# Input files are encoded on first use into BUILD/bench-files and kept; the
# figures go to BUILD/bench-results (table.md is the table printed last).
#
# Last, CPU time in turns on three ten-minute files (music-like at
# 128 kbit/s, noise-rich at 256 kbit/s, speech-like at 64 kbit/s): this
# build's decoding loop and ffmpeg's native decoder, and the Windows builds
# of the plug-in if named:
# KMP_BENCH_WINE_BUILDS="build-win/i686 build-win/x86_64" times each DLL's
# decoding loop under wine in the same turns, and KMP_BENCH_LINUX_BUILDS
# other Linux builds' (bench/profile.sh makes build-linux-i686 and
# build-linux-x86_64, the DLLs' code built for Linux).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh

smoke=0
case "${1:-}" in
    --smoke) smoke=1 ;;
    "") ;;
    *) echo "usage: bench/run.sh [--smoke]" >&2; exit 2 ;;
esac

packages=("${KMP_LINUX_PACKAGES[@]}" "${KMP_BENCH_PACKAGES[@]}")
[ "$smoke" -eq 1 ] || packages+=("${KMP_BENCH_REFERENCE_PACKAGES[@]}")
need_packages "${packages[@]}"

kmp_configure bench
kmp_build bench --target kmp_opus kmphost kmp_bench kmp_bench_ir >/dev/null
build=$(kmp_preset_dir bench)

out=$build/bench-results
rm -rf "$out"
mkdir -p "$out"

# ---- 1. In one process: CPU time and heap calls (Google Benchmark)
if [ "$smoke" -eq 1 ]; then
    bench_flags=(--quick --benchmark_min_time=0.01)
    process_runs=2
else
    bench_flags=(--benchmark_repetitions=6 --benchmark_report_aggregates_only=true
                 --benchmark_enable_random_interleaving=true --benchmark_min_time=1)
    process_runs=5
fi
echo "== Google Benchmark: plug-in and opusfile in one process"
"$build/kmp_bench" --files="$build/bench-files" --summary="$out/inprocess.tsv" --benchmark_color=false \
    "${bench_flags[@]}" | tee "$out/kmp_bench.txt"

# The two input files, short then long, as the benchmark made them.
mapfile -t labels < <(awk '$1 == "input" {print $2}' "$out/kmp_bench.txt")
mapfile -t inputs < <(awk '$1 == "input" {print $3}' "$out/kmp_bench.txt")
[ "${#inputs[@]}" -eq 2 ] || { echo "bench/run.sh: kmp_bench named no input files" >&2; exit 1; }

# ---- 2. Instructions (callgrind), each operation both ways
echo "== callgrind: instructions of each operation, both ways"
# ir_run NAME FILE OPERATION SIDE: counts one operation.
ir_run() {
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/ir.$1.$4" \
        "$build/kmp_bench_ir" "$build/kmp_opus.so" "$2" "$3" "$4" >"$out/ir.$1.$4.txt" 2>"$out/ir.$1.$4.log"
}
ir_cases=("decode_${labels[0]} ${inputs[0]} decode"
          "open_${labels[0]} ${inputs[0]} open" "open_${labels[1]} ${inputs[1]} open"
          "seek_${labels[0]} ${inputs[0]} seek" "seek_${labels[1]} ${inputs[1]} seek")
export -f ir_run
export out build
for c in "${ir_cases[@]}"; do
    for side in plugin opusfile; do echo "$c $side"; done
done | xargs -P "$(kmp_jobs)" -L 1 bash -c 'ir_run "$@"' ir_run ||
    { echo "bench/run.sh: a callgrind run failed, see $out/ir.*.log" >&2; exit 1; }
# ir NAME SIDE: the instructions counted.
ir() { awk '$1 == "summary:" {print $2}' "$out/ir.$1.$2"; }
: >"$out/instructions.tsv"
for c in "${ir_cases[@]}"; do
    read -r name _ <<<"$c"
    # Both sides must have done the same work: same calls, result and checksum.
    if [ "$(cut -d: -f2 "$out/ir.$name.plugin.txt")" != "$(cut -d: -f2 "$out/ir.$name.opusfile.txt")" ]; then
        echo "bench/run.sh: $name differs between the sides:" >&2
        cat "$out/ir.$name.plugin.txt" "$out/ir.$name.opusfile.txt" >&2
        exit 1
    fi
    printf '%s\t%s\t%s\n' "$name" "$(ir "$name" plugin)" "$(ir "$name" opusfile)" | tee -a "$out/instructions.tsv"
done

# ---- 3. Whole processes decoding each file to the end (hyperfine)
echo "== hyperfine: whole processes decoding each file"
# Each row: a label, then the command with {} where the input file goes.
q() { printf '%q' "$1"; }
rows=("kmphost play, the plug-in (this build)|$(q "$build/kmphost") play $(q "$build/kmp_opus.so") {}")
if [ "$smoke" -eq 0 ]; then
    rows+=("ffmpeg, its own Opus decoder|ffmpeg -nostdin -hide_banner -loglevel error -c:a opus -i {} -f s16le -y /dev/null"
           "opusdec (opus-tools)|opusdec --quiet --rate 48000 {} /dev/null")
fi
: >"$out/processes.tsv"
for r in "${rows[@]}"; do
    label=${r%%|*}
    template=${r#*|}
    line=$label
    for i in 0 1; do
        command=${template//\{\}/$(q "${inputs[$i]}")}
        csv="$out/process.$i.$(printf '%s' "$label" | tr -c 'A-Za-z0-9' '_').csv"
        hyperfine -N --style basic --warmup 1 --runs "$process_runs" --export-csv "$csv" "$command" \
            >>"$out/hyperfine.log" 2>&1 || { echo "bench/run.sh: failed: $command (see $out/hyperfine.log)" >&2; exit 1; }
        # mean and standard deviation, in seconds
        line+=$'\t'$(awk -F, 'NR == 2 {print $2 "\t" $3}' "$csv")
    done
    printf '%s\n' "$line" | tee -a "$out/processes.tsv"
done

# ---- 4. CPU time in turns: this build, the Windows DLLs under wine and
# ffmpeg, on the three whole files
# Each round times every decoder once on a file, one after the other, so
# that all meet the same load; each figure is the median of the rounds.
# kmphost reports its own decoding loop's CPU time ("Decode CPU time"), so
# wine's start-up stays out of it; ffmpeg (its own, native Opus decoder, to
# 16 bits into /dev/null, no dither) is timed as a whole process, user and
# system time, start-up included (about 2 % of ten minutes).
# KMP_BENCH_ROUNDS sets the rounds (default 7; more on a busy machine).
# Each figure against ffmpeg is also given as the median of the rounds'
# ratios, each ratio of two runs that met the same load.
# KMP_BENCH_WINE_BUILDS names the DLLs' build folders (the presets win-i686
# and win-x86_64 make build-win/i686 and build-win/x86_64),
# KMP_BENCH_LINUX_BUILDS other Linux build folders, each timed as this build
# is.
mapfile -t whole_labels < <(awk '$1 == "whole" {print $2}' "$out/kmp_bench.txt")
mapfile -t whole_inputs < <(awk '$1 == "whole" {print $3}' "$out/kmp_bench.txt")
[ "${#whole_inputs[@]}" -eq 3 ] || { echo "bench/run.sh: kmp_bench named no whole files" >&2; exit 1; }
echo "== CPU time in turns: this build$([ -n "${KMP_BENCH_WINE_BUILDS:-}" ] && echo ", the DLLs under wine")$([ "$smoke" -eq 0 ] && echo ", ffmpeg")"
if [ -n "${KMP_BENCH_WINE_BUILDS:-}" ]; then
    command -v wine >/dev/null || { echo "bench/run.sh: KMP_BENCH_WINE_BUILDS is set but wine is not installed" >&2; exit 1; }
    source tools/lib/wine.sh
    kmp_wineserver_start
    trap kmp_wineserver_stop EXIT
fi
# A program under wine whose standard error is /dev/null decodes about a
# third slower (seen with wine 8 on Debian 12), so each one's goes to a file.
# Every timed process runs on one core, the same for all (KMP_BENCH_CORE,
# the last by default), so that none gains from a core of its own.
core=${KMP_BENCH_CORE:-$(($(nproc) - 1))}
decode_cpu() { taskset -c "$core" "$@" </dev/null 2>>"$out/turns-stderr.log" | awk '/^Decode CPU time:/ {print $4}'; }
process_cpu() {
    local TIMEFORMAT='%3U %3S' t
    t=$( { time taskset -c "$core" "$@" </dev/null >/dev/null 2>&1; } 2>&1 ) || return 1
    awk '{print $1 + $2}' <<<"$t"
}
rounds=${KMP_BENCH_ROUNDS:-7}
[ "$smoke" -eq 1 ] && rounds=1
: >"$out/turns-rounds.tsv"
for i in "${!whole_inputs[@]}"; do
    f=${whole_inputs[$i]} l=${whole_labels[$i]}
    for ((r = 0; r < rounds; ++r)); do
        printf '%s\tlinux\t%s\n' "$l" "$(decode_cpu "$build/kmphost" play "$build/kmp_opus.so" "$f")" >>"$out/turns-rounds.tsv"
        for b in ${KMP_BENCH_LINUX_BUILDS:-}; do
            printf '%s\t%s\t%s\n' "$l" "${b##*/}" "$(decode_cpu "$b/kmphost" play "$b/kmp_opus.so" "$f")" >>"$out/turns-rounds.tsv"
        done
        for w in ${KMP_BENCH_WINE_BUILDS:-}; do
            # /usr/bin/wine boots its 32-bit loader before handing a 64-bit
            # program to wine64; the direct start keeps that out of the way.
            loader=wine
            [[ $w == *x86_64* && -x /usr/lib/wine/wine64 ]] && loader=/usr/lib/wine/wine64
            printf '%s\t%s\t%s\n' "$l" "${w##*/}" "$(decode_cpu "$loader" "$w/kmphost.exe" play "$w/kmp_opus.kpi" "$f")" >>"$out/turns-rounds.tsv"
        done
        if [ "$smoke" -eq 0 ]; then
            t=$(process_cpu ffmpeg -nostdin -hide_banner -loglevel error -c:a opus -i "$f" -f s16le -y /dev/null) ||
                { echo "bench/run.sh: ffmpeg failed on $f" >&2; exit 1; }
            printf '%s\tffmpeg\t%s\n' "$l" "$t" >>"$out/turns-rounds.tsv"
        fi
    done
done
if awk -F'\t' '$3 == "" {bad = 1} END {exit !bad}' "$out/turns-rounds.tsv"; then
    echo "bench/run.sh: a decoder in turns reported no CPU time (see $out/turns-rounds.tsv)" >&2; exit 1
fi
# turns.tsv: file, decoder, median CPU seconds
sort -t$'\t' -k1,1 -k2,2 -k3,3g "$out/turns-rounds.tsv" |
    awk -F'\t' '{k = $1 "\t" $2; v[k, ++n[k]] = $3; if (!(k in seen)) {seen[k] = 1; order[++m] = k}}
                END {for (i = 1; i <= m; ++i) {k = order[i]; c = n[k]
                     med = c % 2 ? v[k, (c + 1) / 2] : (v[k, c / 2] + v[k, c / 2 + 1]) / 2; print k "\t" med}}' \
    | tee "$out/turns.tsv"

# ---- The table
cpu=$(awk -F': ' '/^model name/ && !m {m = $2} /^cpu family/ && !f {f = $2} /^model\t/ && !n {n = $2}
                 END {print m " (family " f ", model " n ")"}' /proc/cpuinfo)
version() { dpkg-query -W -f='${Version}\n' "$1" 2>/dev/null | head -n 1; }
{
    echo "Machine: $cpu, $(nproc) cores, Debian $(cat /etc/debian_version 2>/dev/null || echo '?');" \
         "libopus $(version libopus0), opusfile $(version libopusfile0); plug-in built $( [ "$smoke" -eq 1 ] && echo "in $build (smoke run)" || echo Release)"
    echo
    awk -F'\t' -v short="${labels[0]}" -v long="${labels[1]}" '
        function name(l) { sub(/min$/, " min", l); sub(/[0-9]s$/, substr(l, length(l) - 1, 1) " s", l); return l }
        function pct(r) { return sprintf("%+.3f %%", (r - 1) * 100) }
        function verdict(r, limit) { return r <= limit ? "met" : "missed by " sprintf("%.2f", (r - limit) * 100) " points" }
        function ms(ns) { return ns >= 1e6 ? sprintf("%.1f ms", ns / 1e6) : sprintf("%.1f us", ns / 1e3) }
        function ir(n,   s) { s = sprintf("%.0f", n); while (s ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]($|,)/, ",&", s); return s }
        FILENAME ~ /instructions/ { ins[$1] = $2; lim[$1] = $3; next }
        { cpu[$1] = $2 * 1e9; cpu_lim[$1] = $3 * 1e9; ratio[$1] = $4; steady[$1] = $5; steady_lim[$1] = $6; calls[$1] = $7 }
        END {
            print "| In one process | plug-in | opusfile straight | plug-in / opusfile | target |"
            print "|---|---|---|---|---|"
            d = "decode_" short
            r = ins[d] / lim[d]
            printf "| decode %s, instructions (callgrind) | %s | %s | %s | within 1 %%: %s |\n", name(short), ir(ins[d]), ir(lim[d]), pct(r), verdict(r, 1.01)
            for (f = 1; f <= 2; ++f) {
                l = f == 1 ? short : long
                printf "| decode %s, CPU time | %s | %s | %s | |\n", name(l), ms(cpu["decode/" l]), ms(cpu_lim["decode/" l]), pct(ratio["decode/" l])
            }
            for (f = 1; f <= 2; ++f) {
                l = f == 1 ? short : long
                o = "open_" l; r = ins[o] / lim[o]
                printf "| open and close %s, instructions | %s | %s | %s | within 5 %%: %s |\n", name(l), ir(ins[o] / 20), ir(lim[o] / 20), pct(r), verdict(r, 1.05)
                printf "| open and close %s, CPU time | %s | %s | %s | |\n", name(l), ms(cpu["open/" l]), ms(cpu_lim["open/" l]), pct(ratio["open/" l])
            }
            for (f = 1; f <= 2; ++f) {
                l = f == 1 ? short : long
                s = "seek_" l; r = ins[s] / lim[s]
                printf "| seek in %s, random positions, with its first packet, instructions | %s | %s | %s | within 5 %%: %s |\n", name(l), ir(ins[s] / 32), ir(lim[s] / 32), pct(r), verdict(r, 1.05)
                printf "| seek in %s, CPU time | %s | %s | %s | |\n", name(l), ms(cpu["seek/" l]), ms(cpu_lim["seek/" l]), pct(ratio["seek/" l])
            }
            printf "| tag query %s, CPU time | %s | %s | %s | |\n", name(short), ms(cpu["tags/" short]), ms(cpu_lim["tags/" short]), pct(ratio["tags/" short])
            for (f = 1; f <= 2; ++f) {
                l = f == 1 ? short : long
                k = "decode/" l; own = steady[k] - steady_lim[k]
                printf "| heap calls in the %d Decode calls after the first, %s | %d | %d | the plug-in'"'"'s own: %d | 0: %s |\n", calls[k], name(l), steady[k], steady_lim[k], own, own == 0 ? "met" : "missed"
            }
        }' "$out/instructions.tsv" "$out/inprocess.tsv"
    echo
    pretty() { sed -e 's/min$/ min/' -e 's/\([0-9]\)s$/\1 s/' <<<"$1"; }
    echo "| Whole process, decoding to the end (hyperfine, mean ± σ of $process_runs runs) | $(pretty "${labels[0]}") | $(pretty "${labels[1]}") | $(pretty "${labels[1]}"), share of this build's time |"
    echo "|---|---|---|---|"
    awk -F'\t' 'NR == 1 { base = $4 } { printf "| %s | %.3f s ± %.3f | %.3f s ± %.3f | %.2f |\n", $1, $2, $3, $4, $5, $4 / base }' "$out/processes.tsv"
    echo
    echo "| CPU time, median of $rounds rounds in turns (share of this build's) | $(printf '%s | ' "${whole_labels[@]}")"
    echo "|---|$(printf -- '---|%.0s' "${whole_labels[@]}")"
    decoders=(linux ${KMP_BENCH_LINUX_BUILDS:+$(for b in $KMP_BENCH_LINUX_BUILDS; do printf '%s ' "${b##*/}"; done)}
              ${KMP_BENCH_WINE_BUILDS:+$(for w in $KMP_BENCH_WINE_BUILDS; do printf '%s ' "${w##*/}"; done)})
    wine_builds=" ${KMP_BENCH_WINE_BUILDS:+$(for w in $KMP_BENCH_WINE_BUILDS; do printf '%s ' "${w##*/}"; done)}"
    [ "$smoke" -eq 0 ] && decoders+=(ffmpeg)
    awk -F'\t' -v order="${decoders[*]}" -v files="${whole_labels[*]}" -v wine="$wine_builds" '
        FILENAME == ARGV[1] { t[$1, $2] = $3; next }
        # The rounds, in the order they ran: round k of each decoder on a file
        # is its k-th line for that file, so each ratio pairs runs that met the
        # same load.
        { round[$1, $2, ++runs[$1, $2]] = $3 }
        function goal(d) { return d ~ /x86_64/ ? 0.65 : 0.72 }
        function goal_ffmpeg(d) { return d ~ /x86_64/ ? 0.9 : 1 }
        function is_dll(d) { return index(wine, " " d " ") > 0 }
        function verdict(r, limit) { return r <= limit ? "met" : sprintf("missed by %.3f", r - limit) }
        END {
            nd = split(order, ds, " "); nf = split(files, fs, " ")
            for (i = 1; i <= nd; ++i) {
                d = ds[i]
                if (d == "linux") name = "kmphost, this build (Debian'"'"'s shared libraries)"
                else if (d == "ffmpeg") name = "ffmpeg, its own Opus decoder (whole process)"
                else if (is_dll(d)) name = "kmphost.exe, the " d " DLL under wine"
                else name = "kmphost, " d
                line = "| " name
                for (j = 1; j <= nf; ++j) {
                    v = t[fs[j], d]; line = line sprintf(" | %.3f s", v)
                    if (d != "linux") line = line sprintf(" (%.2f)", v / t[fs[j], "linux"])
                }
                print line " |"
            }
            if (!t[fs[1], "ffmpeg"] || wine ~ /^ *$/) exit
            print ""
            print "| DLL, file | DLL / this build | goal | DLL / ffmpeg, of the medians | DLL / ffmpeg, median of the rounds'"'"' ratios | goal |"
            print "|---|---|---|---|---|---|"
            for (i = 1; i <= nd; ++i) {
                d = ds[i]
                if (!is_dll(d)) continue
                for (j = 1; j <= nf; ++j) {
                    r = t[fs[j], d] / t[fs[j], "linux"]; q = t[fs[j], d] / t[fs[j], "ffmpeg"]
                    m = median_ratio(fs[j], d)
                    printf "| %s, %s | %.3f | at most %.2f: %s | %.3f | %.3f | at most %.1f: %s |\n", d, fs[j], r, goal(d), verdict(r, goal(d)), q, m, goal_ffmpeg(d), verdict(m, goal_ffmpeg(d))
                }
            }
        }
        function median_ratio(f, d,    k, n, x, tmp, a, b) {
            n = runs[f, d] < runs[f, "ffmpeg"] ? runs[f, d] : runs[f, "ffmpeg"]
            for (k = 1; k <= n; ++k) x[k] = round[f, d, k] / round[f, "ffmpeg", k]
            for (a = 2; a <= n; ++a) for (b = a; b > 1 && x[b - 1] > x[b]; --b) { tmp = x[b]; x[b] = x[b - 1]; x[b - 1] = tmp }
            return n % 2 ? x[(n + 1) / 2] : (x[n / 2] + x[n / 2 + 1]) / 2
        }' "$out/turns.tsv" "$out/turns-rounds.tsv"
} >"$out/table.md"
echo
echo "== Results ($out/table.md)"
cat "$out/table.md"

# ---- Heap held by one open, playing handle (every heap call counted)
kmp_build bench --target kmp_bench_handle_heap >/dev/null
echo
echo "== Heap held by one handle ($out/handle_heap.md)"
"$build/kmp_bench_handle_heap" "$build/kmp_opus.so" "$build/bench-files" | tee "$out/handle_heap.md"

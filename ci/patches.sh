#!/usr/bin/env bash
# CI stage: every patch of ours is needed. For each one the libraries are
# built with that patch left out (deps/build.sh with KMP_DEPS_WITHOUT: only
# its package is compiled again, the others are the full flavour's), and the
# patch's check runs on that stack and on the full one:
#  - a fault patch's check must fail without the patch, with the fault's own
#    report, and pass with it; where only a tool sees the fault, the check
#    runs under that tool on both sides;
#  - a speed patch changes no output, so its check is the guard of the tests
#    that compare its code with Debian's (the patched side must take its
#    SSE2 code), which must fail without the patch and pass with it, and
#    those comparisons, which must pass on both sides.
# The tests expect every fault mended on any stack that carries an opusfile
# patch (cmake/KmpDependencies.cmake), so on a stack without one patch the
# check of that patch's fault fails and the rest pass.
#
# The checks are deps/patches/checks.tsv, one row per patch (or several of
# one package, left out together where one is written over another): the
# flavour, the tool, the program and its arguments (a gtest filter, or
# kmphost's command), its status with the patch, what its output holds
# without the patch (an extended regular expression over the output as one
# line; .{0,N} reaches from the report to the function it names), and for a
# speed patch the gtest filter of the comparisons with Debian's code, which
# pass on both sides; - for none.
#
# Each side is built and checked in a job of its own, as many at once as the
# job count allows, each job one process at a time; the variants' libraries
# are kept, like every flavour's, until their patches or flags change.
# Prints one line per patch; fails unless every line is "ok".
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
source tools/lib/sanitizers.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}" "${KMP_CLANG_PACKAGES[@]}" valgrind

table=deps/patches/checks.tsv
checks=()
while IFS= read -r row; do checks+=("$row"); done < <(tail -n +2 "$table")

# Each flavour's preset, and the folder of its full side: the presets'
# own where a preset is that flavour's build, else one in build-patches/.
declare -A preset_of=([native]=static [asan]=asan [valgrind]=static [fuzz]=faults-clang)
declare -A full_dir_of=([native]=$(kmp_preset_dir static) [asan]=$(kmp_preset_dir asan)
                        [valgrind]=$PWD/build-patches/valgrind [fuzz]=$PWD/build-patches/fuzz)
work=$PWD/build-patches
mkdir -p "$work/logs" "$work/runs"
rm -f "$work"/runs/*

# Every patch must have its check: a new patch without one fails here.
for f in deps/patches/*/*.patch; do
    p=${f#deps/patches/}
    printf '%s\n' "${checks[@]}" | cut -f1 | tr ' ' '\n' | grep -qxF "$p" ||
        { echo "$table has no check for $p" >&2; exit 1; }
done

echo "== Each patch left out in turn: its check fails without it and passes with it"
# The full flavours first, on all jobs; the variants copy their libraries.
for flavour in native asan valgrind fuzz; do bash deps/build.sh "$flavour"; done
kmp_configure static
kmp_build static --target make_fixtures >/dev/null
make_fixtures=$(kmp_preset_dir static)/make_fixtures

# The sides, in the order the table first names them: flavour, the patch
# left out (or "full") and folder, with the programs to build and the runs
# on it, one a line: program|arguments|tool.
sides=()
declare -A side_programs side_runs
add_side() { # flavour left_out dir program arguments tool
    local key="$1|$2|$3"
    [ -n "${side_programs[$key]+set}" ] || sides+=("$key")
    [[ " ${side_programs[$key]:-} " = *" $4 "* ]] || side_programs[$key]+=" $4"
    side_runs[$key]+="$4|$5|$6"$'\n'
}
variant_of() { # patches flavour: the name of the stack without them, its libraries' and its build's
    local v=$2-without-${1%%/*} p n
    for p in $1; do n=${p#*/}; v+=-${n%%-*}; done
    echo "$v"
}
for row in "${checks[@]}"; do
    IFS=$'\t' read -r patch flavour tool program args _ _ identity <<<"$row"
    without_dir=$work/$(variant_of "$patch" "$flavour")
    add_side "$flavour" "$patch" "$without_dir" "$program" "$args" "$tool"
    add_side "$flavour" full "${full_dir_of[$flavour]}" "$program" "$args" "$tool"
    if [ "$identity" != - ]; then
        add_side "$flavour" "$patch" "$without_dir" "$program" "$identity" "$tool"
        add_side "$flavour" full "${full_dir_of[$flavour]}" "$program" "$identity" "$tool"
    fi
done

# The name of a run's result file: the folder and the run, flattened.
run_file() { echo "$work/runs/$(printf '%s' "$1|$2|$3" | sha256sum | cut -c1-16)"; } # dir program arguments

# side FLAVOUR LEFT_OUT DIR: builds the side (its variant of the libraries
# first) one process at a time, then runs each of its checks, writing each
# one's status and output to its result file.
side() {
    local flavour=$1 left_out=$2 dir=$3 prefix log targets=() p
    local name=${dir##*/} key="$1|$2|$3"
    log=$work/logs/$name.log
    : >"$log"
    SECONDS=0
    prefix=$PWD/build-deps/$flavour
    if [ "$left_out" != full ]; then
        prefix=$PWD/build-deps/$name
        KMP_JOBS=1 KMP_DEPS_WITHOUT=$left_out bash deps/build.sh "$flavour" "$prefix" >>"$log" 2>&1 ||
            { echo "$name: deps/build.sh failed, see $log" >&2; return 1; }
    fi
    for p in ${side_programs[$key]}; do
        case $p in kmphost) targets+=(kmphost kmp_opus) ;; *) targets+=("$p") ;; esac
    done
    if ! { cmake --preset "${preset_of[$flavour]}" -B "$dir" -DKMP_DEPS_PREFIX="$prefix" &&
           cmake --build "$dir" -j 1 --target "${targets[@]}" &&
           "$make_fixtures" "$dir/tests/fixtures"; } >>"$log" 2>&1; then
        echo "$name: the build failed, see $log" >&2
        return 1
    fi
    echo "patches: $name built in $SECONDS s" >>"$log"
    local program args tool out status cmd
    while IFS='|' read -r program args tool; do
        [ -n "$program" ] || continue
        out=$(run_file "$dir" "$program" "$args")
        if [ "$program" = kmphost ]; then
            args=${args//@PLUGIN/$dir/kmp_opus.so}
            args=${args//@FIXTURES/$dir/tests/fixtures}
            # shellcheck disable=SC2206
            cmd=("$dir/kmphost" $args)
        else
            cmd=("$dir/$program" "--gtest_filter=$args")
        fi
        [ "$tool" = valgrind ] && cmd=(valgrind --error-exitcode=99 --track-origins=yes "${cmd[@]}")
        status=0
        # In a shell of its own, which says so into the log when the
        # program is killed.
        ( "${cmd[@]}"; exit $? ) >"$out.log" 2>&1 </dev/null || status=$?
        [ "$status" -gt 128 ] && echo "killed by SIG$(kill -l "$((status - 128))")" >>"$out.log"
        echo "$status" >"$out.status"
    done <<<"${side_runs[$key]}"
    echo "patches: $name built and checked in $SECONDS s" >>"$log"
}

# The sanitized sides run under the sanitized suite's settings.
kmp_sanitizer_env
# Every side in a job of its own, as many at once as the job count allows.
build_failed=0 running=0 jobs=$(kmp_jobs)
for key in "${sides[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || build_failed=1
        running=$((running - 1))
    fi
    IFS='|' read -r flavour left_out dir <<<"$key"
    side "$flavour" "$left_out" "$dir" &
    running=$((running + 1))
done
for ((; running > 0; running--)); do wait -n || build_failed=1; done

# The verdict, one line per patch.
failed=$build_failed
# shows PATTERN LOG: the log, as one line, holds PATTERN.
shows() { tr '\n' ' ' <"$2" | grep -qE "$1"; }
# result DIR PROGRAM ARGUMENTS: "STATUS" of the run, or "none".
result() { local f; f=$(run_file "$@"); [ -f "$f.status" ] && cat "$f.status" || echo none; }
ran_tests() { # DIR PROGRAM ARGUMENTS: the run was a test program that ran at least one test
    [ "$2" = kmphost ] || grep -q '^\[ RUN      \]' "$(run_file "$@").log"
}
for row in "${checks[@]}"; do
    IFS=$'\t' read -r patch flavour tool program args want pattern identity <<<"$row"
    without_dir=$work/$(variant_of "$patch" "$flavour") with_dir=${full_dir_of[$flavour]}
    name=${patch//.patch/}
    name=${name// / with }
    how=$([ "$tool" = - ] && echo "" || echo " under $tool")
    without_status=$(result "$without_dir" "$program" "$args")
    with_status=$(result "$with_dir" "$program" "$args")
    without_log=$(run_file "$without_dir" "$program" "$args").log
    with_log=$(run_file "$with_dir" "$program" "$args").log
    # Without the patch the fault's report must be there (a leak report
    # leaves the host's own status as it is); with it, the host's or the
    # test's own status and no report.
    problem=""
    if [ "$without_status" = none ] || [ "$with_status" = none ]; then
        problem="not run (a side failed to build, see $work/logs)"
    elif ! ran_tests "$without_dir" "$program" "$args" || ! shows "$pattern" "$without_log"; then
        problem="$program shows no '$pattern' without the patch$how (status $without_status, $without_log)"
    elif [ "$with_status" != "$want" ] || shows "$pattern" "$with_log" || ! ran_tests "$with_dir" "$program" "$args"; then
        problem="$program fails with the patch$how (status $with_status, $with_log)"
    fi
    if [ -z "$problem" ] && [ "$identity" != - ]; then
        for d in "$without_dir" "$with_dir"; do
            s=$(result "$d" "$program" "$identity")
            if [ "$s" != 0 ] || ! ran_tests "$d" "$program" "$identity"; then
                problem="the comparisons with Debian's code fail on ${d#"$PWD"/} (status $s, $(run_file "$d" "$program" "$identity").log)"
            fi
        done
    fi
    if [ -n "$problem" ]; then
        echo "FAIL $name: $problem"
        failed=1
    else
        # The report's first line, and the function it names.
        shown=$(grep -m1 -oE "${pattern%%.\{*}.*" "$without_log" | cut -c1-72)
        [[ $pattern = *'.{'* ]] && shown+=" ...${pattern##*\}}"
        echo "ok   $name: without it$how, $shown; with it, passes$([ "$identity" = - ] || echo "; the comparisons pass on both")"
    fi
done
exit $failed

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
#    those comparisons, which must pass on both sides (and on the full asan
#    side, where its mutants run);
#  - and the comparisons must tell each speed patch from its mutants,
#    deps/patches/PACKAGE/NNNN-NAME.mutants (ci/mutants.py says what a row
#    holds): each mutant of the patch's own lines is applied to a copy of the
#    patched tree, compiled as the patched side is into a shim of its own
#    (build-patches/mutants, CMake's KMP_SHIM_MUTANT_TREES: only the shims
#    are compiled, seconds each) and handed to the comparison program of the
#    full asan side (KMP_SHIM_PATCHED), where a read or write past a buffer
#    fails too. It must fail a comparison, which names the difference, or be
#    listed as equivalent, with the reason, and pass them all.
# The tests expect every fault mended on any stack that carries an opusfile
# patch (cmake/KmpDependencies.cmake), so on a stack without one patch the
# check of that patch's fault fails and the rest pass.
#
# The checks are deps/patches/checks.tsv, one row per patch (or several of
# one package, left out together where one is written over another): the
# flavour, the tool, the program and its arguments (a gtest filter, or
# kmphost's command), its status with the patch, what its output holds
# without the patch (a Perl-compatible regular expression over the output as one
# line; .{0,N} reaches from the report to the function it names), and for a
# speed patch the gtest filter of the comparisons with Debian's code, which
# pass on both sides; - for none.
#
# Each side is built and checked in a job of its own, as many at once as the
# job count allows, each job one process at a time; the variants' libraries
# are kept, like every flavour's, until their patches or flags change.
# Prints one line per patch, then one per mutant under each speed patch;
# fails unless every line is "ok".
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
source tools/lib/sanitizers.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}" "${KMP_CLANG_PACKAGES[@]}" valgrind python3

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
    [[ $'\n'"${side_runs[$key]:-}" = *$'\n'"$4|$5|$6"$'\n'* ]] || side_runs[$key]+="$4|$5|$6"$'\n'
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
        # The program the mutants are handed to, and its comparisons as
        # they are.
        add_side asan full "${full_dir_of[asan]}" "$program" "$identity" -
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

# ---- The mutants of the speed patches, each patch's in the order of its
# table: their trees, then their shims, then a run of the comparisons on
# each.
mutants=$work/mutants
speed_patches=()
declare -A program_of identity_of
for row in "${checks[@]}"; do
    IFS=$'\t' read -r patch _ _ program _ _ _ identity <<<"$row"
    [ "$identity" != - ] || continue
    for p in $patch; do
        [ -n "${program_of[$p]+set}" ] || speed_patches+=("$p")
        program_of[$p]=$program identity_of[$p]=$identity
    done
done
shim_of() { local s=${program_of[$1]#kmp_}; echo "${s%_tests}"; } # patch: the shim its program compares
declare -A tree_of wanted
trees=$PWD/build-deps/asan/share/kmp-deps/trees.txt
[ ! -f "$trees" ] || while read -r pkg _ tree; do tree_of[$pkg]=$tree; done <"$trees"
# One line per mutant: the patch, the mutant's folder name, its equivalence;
# and what kept a patch's mutants from being made, one line each.
mutant_list="" unmade=""
for p in "${speed_patches[@]}"; do
    table=deps/patches/${p%.patch}.mutants
    if [ ! -f "$table" ]; then
        unmade+="FAIL ${p%.patch}: it has no mutants ($table)"$'\n'
        continue
    fi
    if ! lines=$(python3 ci/mutants.py trees "$table" "${tree_of[${p%%/*}]:-none}" "$mutants/trees/${p%%/*}"); then
        unmade+="FAIL ${p%.patch}: its mutants cannot be made (above)"$'\n'
        continue
    fi
    while IFS=$'\t' read -r name equivalent; do
        mutant_list+="$p"$'\t'"$name"$'\t'"$equivalent"$'\n'
        wanted[${p%%/*}/$name]=1
    done <<<"$lines"
done
for d in "$mutants"/trees/*/*; do
    [ -d "$d" ] && [ -z "${wanted[${d#"$mutants/trees/"}]+set}" ] && rm -rf "$d"
done
# The shims, all in one build (the target kmp_shim_mutants), each linked
# again; make goes on past one that does not compile, which then has none.
while IFS=$'\t' read -r p name _; do
    [ -z "$p" ] || rm -f "$mutants/build/kmp_$(shim_of "$p")_mutant_$name.so"
done <<<"$mutant_list"
SECONDS=0
{ cmake --preset "${preset_of[asan]}" -B "$mutants/build" -DKMP_SHIM_MUTANT_TREES="$mutants/trees" &&
  cmake --build "$mutants/build" -j "$jobs" --target kmp_shim_mutants -- -k; } >"$work/logs/mutants.log" 2>&1 || true
echo "patches: the mutants' shims built in $SECONDS s" >>"$work/logs/mutants.log"
# mutant PATCH NAME: the comparisons of the full asan side on the mutant's
# shim, stopping at the first that fails; its verdict from ci/mutants.py.
mutant() {
    local module=$mutants/build/kmp_$(shim_of "$1")_mutant_$2.so out=$work/runs/mutant-${1%%/*}-$2 status=0
    if [ ! -f "$module" ]; then
        printf 'crashed\tdoes not compile, see %s\n' "$work/logs/mutants.log" >"$out.verdict"
        return
    fi
    ( KMP_SHIM_PATCHED=$module "${full_dir_of[asan]}/${program_of[$1]}" --gtest_filter="${identity_of[$1]}" \
          --gtest_fail_fast --gtest_output=json:"$out.json"; exit $? ) >"$out.log" 2>&1 </dev/null || status=$?
    python3 ci/mutants.py verdict "$out.json" "$out.log" "$status" >"$out.verdict"
}
SECONDS=0
running=0
# The equivalent ones first: they run every comparison to its end, the
# others mostly stop at the first.
while IFS=$'\t' read -r p name _; do
    [ -n "$p" ] || continue
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    mutant "$p" "$name" &
    running=$((running + 1))
done < <(grep -v $'\t-$' <<<"$mutant_list"; grep $'\t-$' <<<"$mutant_list")
for ((; running > 0; running--)); do wait -n || true; done
echo "patches: the mutants ran in $SECONDS s" >>"$work/logs/mutants.log"

# The verdict, one line per patch.
failed=$build_failed
# shows PATTERN LOG: the log, as one line, holds PATTERN. Perl's matcher:
# GNU grep's extended one takes minutes over a reach such as .{0,2000}.
shows() { tr '\n' ' ' <"$2" | grep -qP "$1"; }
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

echo "== Each speed patch's mutants: each fails a comparison, or is equivalent and passes them all"
if [ -n "$unmade" ]; then
    printf '%s' "$unmade"
    failed=1
fi
current="" baseline=""
while IFS=$'\t' read -r p name equivalent; do
    [ -n "$p" ] || continue
    if [ "$p" != "$current" ]; then
        current=$p
        # The comparisons as they are, on the program the mutants are
        # handed to: they must pass for a failure to be the mutant's.
        s=$(result "${full_dir_of[asan]}" "${program_of[$p]}" "${identity_of[$p]}")
        baseline=""
        if [ "$s" != 0 ] || ! ran_tests "${full_dir_of[asan]}" "${program_of[$p]}" "${identity_of[$p]}"; then
            baseline="the comparisons fail on the full asan side (status $s, $(run_file "${full_dir_of[asan]}" "${program_of[$p]}" "${identity_of[$p]}").log)"
        fi
        echo "${p%.patch}, $(grep -c "^$p"$'\t' <<<"$mutant_list") mutants, each run by ${program_of[$p]} under ASan:"
        # A table whose kernels need a processor feature says so in a
        # comment row; without the feature the comparisons skip those
        # kernels, so no mutant of theirs can be caught here.
        needs=$(sed -n 's/^# processor: //p' "deps/patches/${p%.patch}.mutants")
        lacking=""
        [ -z "$needs" ] || kmp_processor_has "$needs" || lacking=$needs
    fi
    IFS=$'\t' read -r what test said <"$work/runs/mutant-${p%%/*}-$name.verdict"
    problem="" line=""
    if [ -n "$lacking" ]; then
        echo "  skip ${name#*-}: this processor has no $lacking, so the comparisons cannot run the kernels it mutates"
        continue
    fi
    if [ -n "$baseline" ]; then
        problem=$baseline
    elif [ "$what" = crashed ]; then
        problem="$test, no comparison names a difference ($work/runs/mutant-${p%%/*}-$name.log)"
    elif [ "$equivalent" = - ] && [ "$what" = caught ]; then
        line="caught by $test: ${said:0:200}"
    elif [ "$equivalent" = - ]; then
        problem="survives every comparison, and is not listed as equivalent"
    elif [ "$what" = caught ]; then
        problem="listed as equivalent, but $test fails: ${said:0:200}"
    else
        line="equivalent, passes every comparison: $equivalent"
    fi
    if [ -n "$problem" ]; then
        echo "  FAIL ${name#*-}: $problem"
        failed=1
    else
        echo "  ok   ${name#*-}: $line"
    fi
done <<<"$mutant_list"
exit $failed

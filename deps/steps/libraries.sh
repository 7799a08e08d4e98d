# Sourced by deps/build.sh: libogg, libopus and opusfile configured and made,
# out of tree in WORK, installed into PREFIX.

# run_logged NAME COMMAND...: the command's output appended to WORK/NAME.log,
# its tail shown only on failure.
run_logged() {
    local name=$1; shift
    if ! ( "$@" ) >>"$WORK/$name.log" 2>&1; then
        tail -n 40 "$WORK/$name.log" >&2
        echo "deps: $name failed, full log: $WORK/$name.log" >&2
        return 1
    fi
}

# configure_in PACKAGE CFLAGS: configures PACKAGE's tree in a fresh folder.
configure_in() {
    local name=$1 flags=$2 args
    read -r -a args <<<"${configure_of[$name]}"
    rm -rf "${WORK:?}/$name"; mkdir -p "$WORK/$name"
    cd "$WORK/$name"
    CFLAGS=$flags "${dir[$name]}/configure" --prefix="$PREFIX" "${host_args[@]}" "${args[@]}"
}

# make_in PACKAGE [CFLAGS to append after configure's own]: makes and
# installs it.
make_in() {
    cd "$WORK/$1"
    if [ -n "${2:-}" ]; then
        make -j"$JOBS" V=1 CFLAGS="$(sed -n 's/^CFLAGS = //p' Makefile) $2"
    else
        make -j"$JOBS" V=1
    fi
    make install
}

# build_libs FLAGS: the packages of build_pkgs, FLAGS appended to each one's
# own. opusfile's configure needs neither library (DEPS_* stand in for
# pkg-config), so the configure scripts, one process each, run at once
# where the job count allows; the compiles then run one package after the
# other, each on all jobs, opusfile's last since it needs the installed ogg
# and opus headers.
build_libs() {
    local extra=$1 pids=() pid rc=0 p
    rm -f "$WORK"/{libogg,opus,opusfile}.log
    if [ "$JOBS" -ge 3 ]; then
        for p in "${build_pkgs[@]}"; do run_logged "$p" configure_in "$p" "${cflags_of[$p]}$extra" & pids+=($!); done
        for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
    else
        for p in "${build_pkgs[@]}"; do run_logged "$p" configure_in "$p" "${cflags_of[$p]}$extra" || rc=1; done
    fi
    [ $rc = 0 ] || exit 1
    if built libogg; then run_logged libogg make_in libogg; fi
    if built opus; then run_logged opus make_in opus; fi
    if built opusfile; then run_logged opusfile make_in opusfile "$opusfile_extra"; fi
}

# libraries_guard: what the flavours promise, against a configure that
# decides otherwise (of the packages built here; the others were guarded in
# the full flavour).
libraries_guard() {
    local o p
    if built opus; then
        grep -q 'define OPUS_HAVE_RTCD 1' "$WORK/opus/config.h" ||
            { echo "deps: opus run-time CPU detection is off" >&2; exit 1; }
        for o in celt/x86/celt_lpc_sse4_1.lo silk/x86/NSQ_sse4_1.lo; do
            [ -f "$WORK/opus/$o" ] || { echo "deps: SSE4.1 object $o missing" >&2; exit 1; }
        done
    fi
    # Only where the flavour asks for it: in a sanitized build it would stand
    # between the sanitizers and the copies they check.
    if [[ " $cppflags " != *" -D_FORTIFY_SOURCE=2 "* ]]; then
        for p in opus opusfile; do
            if built $p && grep -q -- '-D_FORTIFY_SOURCE=2' "$WORK/$p/Makefile"; then
                echo "deps: _FORTIFY_SOURCE=2 slipped into the build" >&2; exit 1
            fi
        done
    fi
    # No fused multiply-add in what was built: it rounds once where Debian's
    # build rounds twice (the flavours say -ffp-contract=off; a target that
    # has the instruction would otherwise get them). The archives' ordinary
    # code is read, which link-time optimisation compiles again with the
    # same flags.
    local fused maths=()
    [ -f "$PREFIX/lib/libkmp_musl_math.a" ] && maths=("$PREFIX/lib/libkmp_musl_math.a")
    fused=$(kmp_fused_multiply_adds "$PREFIX"/lib/lib{ogg,opus,opusfile}.a "${maths[@]}")
    if [ -n "$fused" ]; then
        printf '%s\n' "$fused" >&2
        echo "deps: fused multiply-adds in the libraries" >&2; exit 1
    fi
}

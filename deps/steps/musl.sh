# Sourced by deps/build.sh: musl's exp() and cos() for the flavours that
# have a musl row, as Debian ships them, into PREFIX/lib/libkmp_musl_math.a,
# which opus.pc then names ahead of the C runtime. scalbn() comes along:
# musl's cos() needs it for huge arguments, and so no x87 code of
# mingw-w64's is left on these paths. Why: docs/dependencies.md.

math_pkg=musl
math_files="exp.c exp_data.c cos.c __cos.c __sin.c __rem_pio2.c __rem_pio2_large.c __math_oflow.c __math_uflow.c __math_xflow.c scalbn.c"

# musl_archive: the archive, compiled against the target's own headers;
# deps/musl-math stands in for the two headers of musl's own tree that
# mingw-w64 lacks (searched last, so only where the system has none).
musl_archive() {
    local m=$DEPS/src/$math_pkg f objs=()
    rm -rf "$WORK/musl-math"; mkdir -p "$WORK/musl-math"
    for f in $math_files; do
        # shellcheck disable=SC2086
        $CC $math_cflags -I"$m/arch/generic" -I"$m/src/internal" -idirafter "$ROOT/deps/musl-math" \
            -c "$m/src/math/$f" -o "$WORK/musl-math/${f%.c}.o"
        objs+=("$WORK/musl-math/${f%.c}.o")
    done
    rm -f "$PREFIX/lib/libkmp_musl_math.a"
    "$AR" rcD "$PREFIX/lib/libkmp_musl_math.a" "${objs[@]}"
}

# musl_if_wanted: the archive, made once a run, and opus.pc naming it again
# after every install of libopus, which writes the file anew.
math_archive_built=0
musl_if_wanted() {
    [ $with_math = 1 ] || return 0
    if [ $math_archive_built = 0 ]; then
        run_logged musl-math musl_archive
        math_archive_built=1
    fi
    # Ahead of -lm and of the C runtime that the link adds last.
    sed -i 's/^Libs.private: -lm$/Libs.private: -lkmp_musl_math -lm/' "$PREFIX/lib/pkgconfig/opus.pc"
    grep -q -- '-lkmp_musl_math' "$PREFIX/lib/pkgconfig/opus.pc" ||
        { echo "deps: opus.pc does not name the maths archive" >&2; exit 1; }
}

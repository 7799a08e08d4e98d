# Sourced by deps/build.sh: the profile-guided build of the flavours with a
# pgo row. The libraries are built once instrumented, deps/pgo/train.c (a
# fixed run that makes its own streams, so it needs no input and counts the
# same on every machine) decodes on them under the flavour's loader, and
# they are built again from its counts. -fprofile-partial-training keeps
# what the run does not reach (mono, surround, packet loss) optimised as
# before rather than for size. The profile changes which code the compiler
# chooses, never what it computes: ci/compare-output.sh holds the DLLs to
# the Linux build's PCM.

# pgo_train PROFILE: the training program, linked on the instrumented
# libraries in PREFIX, run once; its counts in PROFILE.
pgo_train() {
    local profile=$1 exe=$WORK/pgo/train.exe loader=() flags own
    rm -rf "$WORK/pgo"; mkdir -p "$WORK/pgo"
    read -r -a flags <<<"$train_cflags"
    read -r -a own <<<"$own_ldflags"
    $CC "${flags[@]}" -fprofile-generate="$profile" "${own[@]}" -o "$exe" "$ROOT/deps/pgo/train.c" \
        -I"$PREFIX/include" -I"$PREFIX/include/opus" -L"$PREFIX/lib" -lopusfile -lopus -logg -lkmp_musl_math -lm
    case $pgo_loader in
        native) ;;
        wine|wine64)
            # shellcheck source=../../tools/lib/wine.sh
            source "$ROOT/tools/lib/wine.sh"
            loader=(wine)
            [ "$pgo_loader" = wine64 ] && [ -x /usr/lib/wine/wine64 ] && loader=(/usr/lib/wine/wine64) ;;
        *) echo "deps: deps/flavours: no loader $pgo_loader for the training run" >&2; return 1 ;;
    esac
    # The SSE2 kernels alone, forced, so that the counts (and the release)
    # do not depend on whether the build machine has AVX2; what the run
    # leaves untouched, the AVX2 kernels among it, partial training keeps
    # optimised for speed.
    (cd "$WORK/pgo" && KMP_OPUS_SSE2_ONLY=1 "${loader[@]}" "$exe" </dev/null)
    # The program's own counts are not wanted: the profile is the libraries'.
    # Nor are those of configure's test programs, which a Linux flavour runs.
    rm -f "$profile"/*train*.gcda "$profile"/*conftest*.gcda
    ls "$profile"/*.gcda >/dev/null
}

# pgo_build: instrumented libraries, the training run, and the libraries
# again from its counts.
pgo_build() {
    local profile=$WORK/profile
    rm -rf "$profile"
    build_libs " -fprofile-generate=$profile -fprofile-update=single"
    musl_if_wanted
    run_logged pgo-train pgo_train "$profile"
    build_libs " -fprofile-use=$profile -fprofile-partial-training -Wno-missing-profile"
}

#!/usr/bin/env bash
# The command-line host as a user runs it: output, files and exit status.
set -u
host=$1 plugin=$2 fixtures=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME WANT_STATUS PATTERN -- COMMAND...: runs the command, which must
# exit with WANT_STATUS and print (stdout and stderr) a line matching PATTERN.
check() {
    local name=$1 want=$2 pattern=$3
    shift 4
    local out status
    out=$("$@" 2>&1); status=$?
    if [ "$status" -ne "$want" ] || ! grep -qE -- "$pattern" <<<"$out"; then
        echo "FAIL $name: status $status (want $want), output:"; echo "$out" | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

check help 0 '^Usage:' -- "$host" --help
check no_command 2 "Try 'kmphost --help'" -- "$host"
check unknown_command 2 "unknown command 'decode'" -- "$host" decode "$plugin"
check info_description 0 '^Description: +Opus decoder plugin for KbMedia Player$' -- "$host" info "$plugin"
check info_versions 0 '^Plug-in version: 257 \(1\.01\)$' -- "$host" info "$plugin"
check info_extensions 0 '^Extensions: +\.opus$' -- "$host" info "$plugin"
check info_missing_library 1 "cannot load plug-in library '$work/none.so'" -- "$host" info "$work/none.so"
# A real shared library that is not a plug-in: the C library the host runs on.
libc=$(ldd "$host" | awk '/libc\.so/ {print $3}')
check info_not_a_plugin 1 'has no export kmp_GetTestModule' -- "$host" info "$libc"

check play_format 0 '^Format: +48000 Hz, 2 channels, 16 bits$' -- "$host" play "$plugin" "$fixtures/mono.opus"
check play_length 0 '^Decoded: +144000 frames, 3000 ms, 576000 bytes$' \
    -- "$host" play "$plugin" "$fixtures/stereo.opus" -o "$work/whole.wav"
check play_small_buffer 0 '^Decoded: +144000 frames' \
    -- "$host" play "$plugin" "$fixtures/stereo.opus" --buffer 6 -o "$work/small.wav"
if ! cmp -s "$work/whole.wav" "$work/small.wav"; then
    echo "FAIL wav_buffer_independent: the WAV depends on the buffer size"; failures=$((failures + 1))
fi
# A canonical 44-byte header in front of the PCM, sizes filled in.
if [ "$(stat -c %s "$work/whole.wav")" -ne 576044 ] ||
   [ "$(od -An -tx1 -N44 "$work/whole.wav" | tr -d ' \n')" != \
     "5249464624ca080057415645666d74201000000001000200""80bb000000ee02000400100064617461""00ca0800" ]; then
    echo "FAIL wav_header:"; od -An -tx1 -N44 "$work/whole.wav"; failures=$((failures + 1))
fi
check play_seek 0 '^Seek: +asked 1000 ms, reached 1000 ms$' -- "$host" play "$plugin" "$fixtures/stereo.opus" --seek 1000
check play_seek_rest 0 '^Decoded: +96000 frames, 2000 ms' -- "$host" play "$plugin" "$fixtures/stereo.opus" --seek 1000
check play_bad_seek 2 '--seek needs a position' -- "$host" play "$plugin" "$fixtures/stereo.opus" --seek -5
check play_missing_file 1 "cannot open '$fixtures/missing.opus'" -- "$host" play "$plugin" "$fixtures/missing.opus"
check play_not_opus 1 "cannot open" -- "$host" play "$plugin" "$fixtures/vorbis.ogg"
check play_unwritable 1 "cannot write '$work/no/such/dir.wav'" \
    -- "$host" play "$plugin" "$fixtures/stereo.opus" -o "$work/no/such/dir.wav"

check tags_result 0 '^Result: +1$' -- "$host" tags "$plugin" "$fixtures/tags_all.opus"
order=$("$host" tags "$plugin" "$fixtures/tags_all.opus" | cut -d= -f1 | tr '\n' ' ')
if [ "$order" != "title artist album comment genre date Result:          1 " ]; then
    echo "FAIL tags_order: $order"; failures=$((failures + 1))
fi
check tags_not_opus 1 "cannot read tags of '$fixtures/vorbis.ogg'" -- "$host" tags "$plugin" "$fixtures/vorbis.ogg"

echo "$failures failed"
[ "$failures" -eq 0 ]

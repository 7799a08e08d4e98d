# Sourced by the scripts that run sanitized programs outside CTest:
# kmp_sanitizer_env exports the sanitizers' options as the test presets give
# them, from tools/lib/sanitizers.json, the one file that holds them.

# kmp_sanitizer_env: exports ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS and
# TSAN_OPTIONS, ${sourceDir} being this checkout.
kmp_sanitizer_env() {
    local root file line name value n=0
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    file=$root/tools/lib/sanitizers.json
    # The file holds one option a line, "NAME": "VALUE".
    while read -r line; do
        [[ $line =~ ^\"([A-Z]+SAN_OPTIONS)\":\ *\"([^\"]*)\",?$ ]] || continue
        name=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
        export "$name=${value//\$\{sourceDir\}/$root}"
        n=$((n + 1))
    done <"$file"
    [ $n = 4 ] || { echo "tools/lib/sanitizers.sh: $file gives $n of the four sanitizers' options" >&2; return 1; }
}

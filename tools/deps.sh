# Sourced by the project's scripts: installs the Debian packages a step needs
# when they are missing, so each script works on a fresh Debian 12 machine.

# need_packages PKG...: installs those of PKG that are not installed yet.
need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing ${missing[*]}" >&2
    if [ -z "${KMP_APT_UPDATED:-}" ]; then
        "${sudo[@]}" apt-get update -qq >&2
        KMP_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# What the Linux build, its tests and the demo need.
KMP_LINUX_PACKAGES=(build-essential cmake pkg-config libopusfile-dev libopus-dev libogg-dev
                    libopusenc-dev libvorbis-dev libgtest-dev binutils)

# What deps/build.sh needs to fetch, patch and build the libraries.
KMP_DEPS_PACKAGES=(build-essential dpkg-dev patch pkg-config debian-archive-keyring)

# What the benchmarks need (KMP_BUILD_BENCH, bench/run.sh): Google Benchmark,
# callgrind with its header, and hyperfine for timing whole processes.
KMP_BENCH_PACKAGES=(libbenchmark-dev valgrind hyperfine)
# The outside decoders that bench/run.sh times beside the plug-in.
KMP_BENCH_REFERENCE_PACKAGES=(ffmpeg opus-tools)

# Jobs for the build: all cores, or KMP_JOBS where the machine is shared
# (or JOBS, which deps/build.sh takes too).
kmp_jobs() { echo "${KMP_JOBS:-${JOBS:-$(nproc 2>/dev/null || echo 2)}}"; }

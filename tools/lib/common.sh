# Sourced by the project's scripts: the Debian packages each step needs,
# installed when they are missing so that every script works on a fresh
# Debian 12 machine, and the one job count.

# Root runs apt itself; anyone else through sudo.
_kmp_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

_kmp_apt_update() {
    [ -n "${KMP_APT_UPDATED:-}" ] && return 0
    _kmp_root apt-get update -qq >&2
    KMP_APT_UPDATED=1
}

# need_packages PKG...: installs those of PKG that are not installed yet.
need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]}" >&2
    _kmp_apt_update
    # Recommends would pull in fonts, gstreamer, cups, ... that nothing here uses.
    DEBIAN_FRONTEND=noninteractive _kmp_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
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

# clang with its sanitizer runtimes and libFuzzer, for the fuzz targets and
# the faults that only clang's UBSan reports.
KMP_CLANG_PACKAGES=(clang libclang-rt-14-dev libfuzzer-14-dev)

# The DLLs: mingw-w64's cross compilers, and Wine (with its 32-bit half,
# an i386 package) to run their tests.
KMP_WINDOWS_PACKAGES=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64 mingw-w64-tools
                      wine wine64 wine32:i386 zip unzip locales)

# need_windows_tools: the Windows packages, and the locales whose code pages
# the names tests run in under Wine: ja_JP.UTF-8 gives 932, C.UTF-8 and
# en_US.UTF-8 give 1252. Costs about a second on a ready machine.
need_windows_tools() {
    # wine32 is an i386 package; without the foreign architecture apt cannot
    # see it, and without the i386 index it fails to install.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "Adding the i386 architecture" >&2
        _kmp_root dpkg --add-architecture i386
        KMP_APT_UPDATED=
    fi
    ls /var/lib/apt/lists/*_dists_bookworm_main_binary-i386_Packages* >/dev/null 2>&1 || KMP_APT_UPDATED=
    need_packages "${KMP_WINDOWS_PACKAGES[@]}"
    local loc have
    have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
    for loc in ja_JP.UTF-8 en_US.UTF-8; do
        grep -qx "$(echo "$loc" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')" <<<"$have" && continue
        echo "Generating the locale $loc" >&2
        # In locale.gen as well, so that a later locale-gen keeps it.
        if [ -f /etc/locale.gen ] && ! grep -qx "$loc UTF-8" /etc/locale.gen; then
            echo "$loc UTF-8" | _kmp_root tee -a /etc/locale.gen >/dev/null
        fi
        _kmp_root localedef -i "${loc%%.*}" -f UTF-8 "$loc"
    done
    local t
    for t in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver; do
        command -v "$t" >/dev/null || { echo "$t not found after the install" >&2; return 1; }
    done
}

# The one job count of every script that runs work in parallel: all cores,
# or KMP_JOBS where the machine is shared. Nothing runs more processes.
# kmp_fused_multiply_adds FILE...: the first few fused multiply-adds in the
# code of the objects, archives or binaries (x86, any format the machine's
# objdump reads): one rounds where Debian's build rounds twice, so none may
# be in what decodes.
kmp_fused_multiply_adds() {
    objdump -d --no-show-raw-insn "$@" 2>/dev/null | grep -E '\svf(n)?m(add|sub)[a-z0-9]*\s' | head -n 3 || true
}

# kmp_processor_has FEATURE: this processor runs code that needs FEATURE (a
# flag of /proc/cpuinfo; the kernel reports avx2 only where the system saves
# the YMM registers too).
kmp_processor_has() { grep -qw "$1" /proc/cpuinfo 2>/dev/null; }
kmp_jobs() { echo "${KMP_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Every build folder comes from a preset of CMakePresets.json, the one place
# that says how each build is configured.
_kmp_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# kmp_preset_dir PRESET: the preset's build folder.
kmp_preset_dir() { cmake -DPRESET="$1" -P "$_kmp_repo/cmake/PresetDir.cmake"; }
# kmp_preset_cache PRESET VARIABLE: the value the preset gives that cache
# variable (the prefix of the libraries it links, say).
kmp_preset_cache() { cmake -DPRESET="$1" -DCACHE="$2" -P "$_kmp_repo/cmake/PresetDir.cmake"; }
# kmp_configure PRESET [-DVAR=VALUE...]: configures it, quietly; a -D given
# here (another prefix, say) wins over the preset's.
kmp_configure() { (cd "$_kmp_repo" && cmake --preset "$@" >/dev/null); }
# kmp_build PRESET [ARGS...]: builds it on the job count, with cmake
# --build's further ARGS (--target NAME...).
kmp_build() {
    local preset=$1; shift
    (cd "$_kmp_repo" && cmake --build --preset "$preset" -j "$(kmp_jobs)" "$@")
}
# kmp_test PRESET [ARGS...]: its tests, on the job count.
kmp_test() {
    local preset=$1; shift
    (cd "$_kmp_repo" && ctest --preset "$preset" -j "$(kmp_jobs)" "$@")
}

# kmp_build_windows ARCH [TARGET...]: the Windows build of ARCH (i686 or
# x86_64, the preset win-ARCH) after its libraries (deps/build.sh ARCH);
# only the TARGETs if given. With KMP_DEPS_ROOT it links the libraries that
# another checkout's recipe made in KMP_DEPS_ROOT/ARCH, as they are
# (packaging/reproducible.sh).
kmp_build_windows() {
    local arch=$1 prefix=()
    shift
    if [ -n "${KMP_DEPS_ROOT:-}" ]; then
        prefix=(-DKMP_DEPS_PREFIX="$KMP_DEPS_ROOT/$arch")
    else
        bash "$_kmp_repo/deps/build.sh" "$arch"
    fi
    kmp_configure "win-$arch" "${prefix[@]}"
    if [ $# -gt 0 ]; then kmp_build "win-$arch" --target "$@"; else kmp_build "win-$arch"; fi
}

#include "BenchFiles.h"

#include "OpusFixture.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace {

std::string Label(int seconds) {
    return seconds % 60 == 0 && seconds >= 600 ? std::to_string(seconds / 60) + "min" : std::to_string(seconds) + "s";
}

Bytes Encode(int seconds) {
    OpusParams recipe;
    recipe.channels = 2;
    recipe.frames = int64_t{seconds} * 48000;
    recipe.bitrate = 128000;
    recipe.muxing_delay = 48000;  // libopusenc's default: pages of about a second
    recipe.serial = 0x4B4D5042;
    recipe.seed = 3;
    recipe.comments = {"TITLE=Benchmark signal", "ARTIST=kmp-opus", "ALBUM=Benchmarks",
                     "DESCRIPTION=Music-like stereo at 128 kbit/s", "GENRE=Synthetic", "DATE=2026"};
    return EncodeOpus(recipe);
}

}  // namespace

std::vector<BenchFile> PrepareBenchFiles(const std::string &dir, bool quick, std::string *error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        *error = "cannot create " + dir + ": " + ec.message();
        return {};
    }
    std::vector<BenchFile> files;
    for (const int seconds : quick ? std::vector<int>{4, 15} : std::vector<int>{60, 600}) {
        BenchFile f;
        f.label = Label(seconds);
        f.seconds = seconds;
        // The name carries what the file is made of, so a change of recipe
        // makes a new file instead of reusing a stale one.
        f.path = (fs::path(dir) / ("music_" + f.label + "_128k_v1.opus")).string();
        if (!fs::exists(f.path)) {
            // Written aside and renamed, so an interrupted run leaves no
            // truncated file to be found next time.
            const std::string part = f.path + ".part" + std::to_string(getpid());
            const Bytes bytes = Encode(seconds);
            if (bytes.empty() || !WriteFileBytes(part, bytes)) {
                *error = "cannot make " + f.path;
                fs::remove(part, ec);
                return {};
            }
            fs::rename(part, f.path, ec);
            if (ec) {
                *error = "cannot make " + f.path + ": " + ec.message();
                return {};
            }
        }
        files.push_back(f);
    }
    return files;
}

#include "BenchFiles.h"

#include "OpusFixture.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace {

std::string Label(int seconds) {
    return seconds % 60 == 0 && seconds >= 600 ? std::to_string(seconds / 60) + "min" : std::to_string(seconds) + "s";
}

// What each kind of file is made of; the name of a file carries its
// recipe's name and version, so a change of recipe makes a new file
// instead of reusing a stale one.
struct Recipe {
    const char *name;     // "music", "noise", "speech"
    const char *version;  // "v1"
    Signal signal;
    int bitrate;
    const char *description;
};
constexpr Recipe kMusic = {"music", "v1", Signal::kMusic, 128000, "Music-like stereo at 128 kbit/s"};
constexpr Recipe kNoise = {"noise", "v1", Signal::kNoiseRich, 256000, "Noise-rich stereo at 256 kbit/s"};
constexpr Recipe kSpeech = {"speech", "v1", Signal::kSpeech, 64000, "Speech-like stereo at 64 kbit/s"};

Bytes Encode(const Recipe &r, int seconds) {
    OpusParams recipe;
    recipe.channels = 2;
    recipe.frames = int64_t{seconds} * 48000;
    recipe.bitrate = r.bitrate;
    recipe.muxing_delay = 48000;  // libopusenc's default: pages of about a second
    recipe.serial = 0x4B4D5042;
    recipe.seed = 3;
    recipe.signal = r.signal;
    recipe.comments = {"TITLE=Benchmark signal", "ARTIST=kmp-opus", "ALBUM=Benchmarks",
                       std::string("DESCRIPTION=") + r.description, "GENRE=Synthetic", "DATE=2026"};
    return EncodeOpus(recipe);
}

// The file of recipe r and this length in dir, encoded if it is not there.
bool Prepare(const std::string &dir, const Recipe &r, int seconds, const std::string &label, BenchFile *f,
             std::string *error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    f->label = label;
    f->seconds = seconds;
    f->path = (fs::path(dir) / (std::string(r.name) + "_" + Label(seconds) + "_" + std::to_string(r.bitrate / 1000) +
                                "k_" + r.version + ".opus"))
                  .string();
    if (fs::exists(f->path)) return true;
    // Written aside and renamed, so an interrupted run leaves no truncated
    // file to be found next time.
    const std::string part = f->path + ".part" + std::to_string(getpid());
    const Bytes bytes = Encode(r, seconds);
    if (bytes.empty() || !WriteFileBytes(part, bytes)) {
        *error = "cannot make " + f->path;
        fs::remove(part, ec);
        return false;
    }
    fs::rename(part, f->path, ec);
    if (ec) {
        *error = "cannot make " + f->path + ": " + ec.message();
        return false;
    }
    return true;
}

bool MakeDir(const std::string &dir, std::string *error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) *error = "cannot create " + dir + ": " + ec.message();
    return !ec;
}

}  // namespace

std::vector<BenchFile> PrepareBenchFiles(const std::string &dir, bool quick, std::string *error) {
    if (!MakeDir(dir, error)) return {};
    std::vector<BenchFile> files;
    for (const int seconds : quick ? std::vector<int>{4, 15} : std::vector<int>{60, 600}) {
        BenchFile f;
        if (!Prepare(dir, kMusic, seconds, Label(seconds), &f, error)) return {};
        files.push_back(f);
    }
    return files;
}

std::vector<BenchFile> PrepareWholeFiles(const std::string &dir, bool quick, std::string *error) {
    if (!MakeDir(dir, error)) return {};
    const int seconds = quick ? 15 : 600;
    std::vector<BenchFile> files;
    for (const Recipe *r : {&kMusic, &kNoise, &kSpeech}) {
        BenchFile f;
        if (!Prepare(dir, *r, seconds, r->name + std::to_string(r->bitrate / 1000) + "k", &f, error)) return {};
        files.push_back(f);
    }
    return files;
}

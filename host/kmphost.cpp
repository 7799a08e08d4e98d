// kmphost: drives a KbMedia Player decoder plug-in exactly as the player
// does, to inspect it, decode files to WAV and read their tags.

#include "HostPlatform.h"
#include "PluginLibrary.h"
#include "PluginVersion.h"
#include "WavWriter.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char kUsage[] =
    "kmphost - load a KbMedia Player decoder plug-in and drive it as the player does\n"
    "\n"
    "Usage:\n"
    "  kmphost info PLUGIN\n"
    "      Show the plug-in's module record: versions, description, credits and\n"
    "      the file extensions it plays.\n"
    "  kmphost play PLUGIN FILE [-o OUT.wav] [--seek MS] [--buffer BYTES]\n"
    "      Open FILE, show its sound format, decode it to the end and show the\n"
    "      decoded length. -o writes the PCM to a WAV file; --seek starts at MS\n"
    "      milliseconds; --buffer sets the size of each decode request (default:\n"
    "      the block size the plug-in reports).\n"
    "  kmphost tags PLUGIN FILE\n"
    "      Ask the plug-in for FILE's tags and show each one as it arrives.\n"
    "\n"
    "PLUGIN is the path of the plug-in library (for example build/kmp_opus.so).\n"
    "Exit status: 0 on success, 1 if the plug-in or file cannot be used, 2 for\n"
    "a wrong command line.\n";

int UsageError(const std::string &message) {
    std::fprintf(stderr, "kmphost: %s\nTry 'kmphost --help'.\n", message.c_str());
    return 2;
}

int Fail(const std::string &message) {
    std::fprintf(stderr, "kmphost: %s\n", message.c_str());
    return 1;
}

// Prints the reason itself, so on null a caller only has to return 1.
std::unique_ptr<PluginLibrary> LoadOrReport(const std::string &path) {
    std::string error;
    auto plugin = PluginLibrary::Load(path, &error);
    if (!plugin) Fail(error);
    return plugin;
}

const char *OrEmpty(const char *text) { return text != nullptr ? text : "(none)"; }

int Info(const std::string &plugin_path) {
    const auto plugin = LoadOrReport(plugin_path);
    if (!plugin) return 1;
    const ModuleRecord &m = plugin->record();
    std::printf("Plug-in:         %s\n", plugin_path.c_str());
    std::printf("Description:     %s\n", OrEmpty(m.description));
    std::printf("Credits:         %s\n", OrEmpty(m.credits));
    std::printf("Module version:  %" PRIu32 "\n", m.module_version);
    std::printf("Plug-in version: %" PRIu32 " (%s)\n", m.plugin_version, PluginVersionText(m.plugin_version).c_str());
    std::printf("Reentrant:       %s\n", m.reentrant ? "yes" : "no");
    std::printf("Extensions:     ");
    for (const char *const *ext = m.extensions; ext != nullptr && *ext != nullptr; ++ext) std::printf(" %s", *ext);
    std::printf("\n");
    std::printf("Tag query:       %s\n", plugin->tag_info() != nullptr ? "yes" : "no");
    return 0;
}

void PrintFormat(const SoundFormat &f) {
    std::printf("Format:          %" PRIu32 " Hz, %" PRIu32 " channels, %" PRIu32 " bits\n", f.sample_rate,
                f.channels, f.bits_per_sample);
    std::printf("Length:          %" PRIu32 " ms\n", f.length_ms);
    std::printf("Seekable:        %s\n", f.seekable ? "yes" : "no");
    std::printf("Block:           %" PRIu32 " bytes\n", f.block_bytes);
}

bool ParseUint32(const char *text, uint32_t *value) {
    // strtoull would skip leading spaces and take a sign, turning -1 into a huge number, so the
    // first character must be a digit.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Rejects a value too large even for strtoull, trailing text as in 12x, and 4294967296, one
    // above the range. *value keeps its old content on each failure.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

struct PlayOptions {
    std::string out_path;
    // Separate from seek_ms, because 0 is a valid position to seek to.
    bool seek = false;
    uint32_t seek_ms = 0;
    // main refuses --buffer 0, so zero can stand for no choice.
    uint32_t buffer_bytes = 0;  // 0: the plug-in's block size
};

// Closes the handle on every way out of Play.
struct HandleCloser {
    const ModuleRecord &module;
    DecoderHandle handle;
    ~HandleCloser() { module.close(handle); }
};

// Opens, optionally seeks, then decodes until the plug-in returns 0. The order of the locals
// matters: they are destroyed in reverse, so the WAV file closes first, then the decoder handle,
// and the library is unloaded last, when no code in it is needed any more. Results go to stdout,
// progress and errors to stderr.
int Play(const std::string &plugin_path, const std::string &file, const PlayOptions &options) {
    const auto plugin = LoadOrReport(plugin_path);
    if (!plugin) return 1;
    const ModuleRecord &m = plugin->record();
    // A missing seek entry is no obstacle here; it is checked only when a seek is asked for. close
    // is required because HandleCloser calls it without a test.
    if (m.open == nullptr || m.decode == nullptr || m.close == nullptr) return Fail("the plug-in has no decoder entries");

    SoundFormat format{};
    const DecoderHandle handle = m.open(file.c_str(), &format);
    if (handle == nullptr) return Fail("cannot open '" + file + "': the plug-in does not play it (missing, unreadable or not its format)");
    const HandleCloser closer{m, handle};
    PrintFormat(format);

    // Whole bytes per frame: 2 channels of 16 bits give 4. Fewer than 8 bits or no channels give
    // 0, which has to be refused because the progress and length sums divide by this and by the
    // sample rate.
    const uint32_t frame_bytes = format.channels * (format.bits_per_sample / 8);
    if (frame_bytes == 0 || format.sample_rate == 0) return Fail("the plug-in reported an unusable sound format");

    uint64_t start_ms = 0;
    if (options.seek) {
        if (m.seek == nullptr) return Fail("the plug-in has no seek entry");
        const uint32_t reached = m.seek(handle, options.seek_ms);
        std::printf("Seek:            asked %" PRIu32 " ms, reached %" PRIu32 " ms\n", options.seek_ms, reached);
        // Progress counts from the position reached, which may differ from the one asked for.
        start_ms = reached;
    }

    WavWriter wav;
    std::string error;
    // The output is created only now, so a plug-in or input that cannot be opened leaves an
    // existing file of that name as it was.
    if (!options.out_path.empty() && !wav.Open(options.out_path, format, &error)) return Fail(error);

    // The option wins, then the plug-in's block size, then 46080 if the plug-in reports 0, so the
    // buffer is never empty.
    const uint32_t buffer_bytes =
        options.buffer_bytes != 0 ? options.buffer_bytes : (format.block_bytes != 0 ? format.block_bytes : 46080);
    std::vector<uint8_t> buffer(buffer_bytes);
    const bool progress = IsTerminal(stderr);
    uint64_t total = 0;
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = ThreadCpuSeconds();
    for (;;) {
        const uint32_t got = m.decode(handle, buffer.data(), buffer_bytes);
        if (got == 0) break;
        if (got > buffer_bytes) return Fail("the plug-in reported more bytes than the buffer holds");
        if (!options.out_path.empty() && !wav.Write(buffer.data(), got)) {
            return Fail("cannot write '" + options.out_path + "': " + std::strerror(errno));
        }
        total += got;
        if (progress) {
            // Multiplies before dividing by the rate to keep milliseconds: 192000 bytes at 4 bytes
            // per frame are 48000 frames, at 48000 Hz 1000 ms. The tenths shown are cut, not
            // rounded: 12345 ms prints as 12.3.
            const uint64_t at_ms = start_ms + total / frame_bytes * 1000 / format.sample_rate;
            std::fprintf(stderr, "\r%" PRIu64 ".%01" PRIu64 " s of %" PRIu32 ".%01" PRIu32 " s", at_ms / 1000,
                         at_ms % 1000 / 100, format.length_ms / 1000, format.length_ms % 1000 / 100);
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    const double cpu_took = ThreadCpuSeconds() - cpu_started;
    // Blanks the progress line with 40 spaces and returns to its start, so that the report does
    // not mix with it on a shared terminal.
    if (progress) std::fprintf(stderr, "\r%*s\r", 40, "");
    // Finish must be called explicitly: the destructor only closes the file and would leave the
    // data size in the header at zero.
    if (!options.out_path.empty() && !wav.Finish(&error)) return Fail(error);

    // Counts only what was decoded, so after a seek the length runs from there to the end. Bytes
    // short of a whole frame are dropped from the frame count but not from the byte count.
    const uint64_t frames = total / frame_bytes;
    std::printf("Decoded:         %" PRIu64 " frames, %" PRIu64 " ms, %" PRIu64 " bytes\n", frames,
                frames * 1000 / format.sample_rate, total);
    // The decoding loop alone (with -o, the writing too), without loading
    // and opening: what a player spends while it plays.
    std::printf("Decode time:     %.3f s", took.count());
    // Audio time over wall time: 10 s of sound decoded in 0.05 s is 200x. The guard avoids a
    // division by zero when the clock did not advance.
    if (took.count() > 0) std::printf(" (%.0fx real time)", static_cast<double>(frames) / format.sample_rate / took.count());
    std::printf("\n");
    std::printf("Decode CPU time: %.3f s\n", cpu_took);
    if (!options.out_path.empty()) std::printf("Wrote:           %s\n", options.out_path.c_str());
    return 0;
}

// Prints each tag as the plug-in hands it over; the value is only valid
// during the call, and printing it there is all this sink does with it.
class PrintingSink final : public TagSink {
public:
    void KMP_API reserved_slot0(const char *, const char *) override {}
    void KMP_API reserved_slot1(const char *, const char *) override {}
    void KMP_API put_tag(const char *key, const char *value) override {
        // A null key shows as (none), a null value as nothing after the equals sign.
        std::printf("%s=%s\n", OrEmpty(key), value != nullptr ? value : "");
    }
};

int Tags(const std::string &plugin_path, const std::string &file) {
    const auto plugin = LoadOrReport(plugin_path);
    if (!plugin) return 1;
    if (plugin->tag_info() == nullptr) return Fail("the plug-in has no export kmp_GetTestTagInfo");
    PrintingSink sink;
    const int32_t result = plugin->tag_info()(file.c_str(), &sink);
    // Tags already printed leave the buffer before a failure message goes to stderr, so the two
    // keep their order.
    std::fflush(stdout);
    if (result == 0) return Fail("cannot read tags of '" + file + "': missing, unreadable or not Ogg Opus");
    std::printf("Result:          %" PRId32 "\n", result);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return UsageError("no command given");
    const std::string command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "info") {
        if (args.size() != 2) return UsageError("info takes one argument: PLUGIN");
        return Info(args[1]);
    }
    if (command == "tags") {
        if (args.size() != 3) return UsageError("tags takes two arguments: PLUGIN FILE");
        return Tags(args[1], args[2]);
    }
    if (command == "play") {
        std::vector<std::string> positional;
        PlayOptions options;
        // Options may stand before, between or after the two paths, and the last of a repeated
        // option wins.
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string &a = args[i];
            const bool has_value = i + 1 < args.size();
            if (a == "-o" || a == "--output") {
                if (!has_value) return UsageError(a + " needs a file name");
                // The next argument is taken whatever it looks like, and the extra step keeps the
                // loop from reading it again as an option or path.
                options.out_path = args[++i];
            } else if (a == "--seek") {
                if (!has_value || !ParseUint32(args[i + 1].c_str(), &options.seek_ms)) {
                    return UsageError("--seek needs a position in milliseconds (0 to 4294967295)");
                }
                options.seek = true;
                ++i;
            } else if (a == "--buffer") {
                if (!has_value || !ParseUint32(args[i + 1].c_str(), &options.buffer_bytes) || options.buffer_bytes == 0) {
                    return UsageError("--buffer needs a size in bytes (1 to 4294967295)");
                }
                ++i;
            } else if (a.size() > 1 && a[0] == '-') {
                // A lone - has length 1, so it does not come here but counts as a path.
                return UsageError("unknown option '" + a + "'");
            } else {
                positional.push_back(a);
            }
        }
        if (positional.size() != 2) return UsageError("play takes two arguments: PLUGIN FILE");
        return Play(positional[0], positional[1], options);
    }
    return UsageError("unknown command '" + command + "'");
}

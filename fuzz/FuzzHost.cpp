#include "FuzzHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace {

std::string MakeInputFileName() {
    const char *tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kmp_fuzz_XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) Broken("cannot create the input file");
    close(fd);
    return name;
}

const std::string &InputFileName() {
    static const std::string name = [] {
        std::string made = MakeInputFileName();
        std::atexit([] { std::remove(InputFileName().c_str()); });
        return made;
    }();
    return name;
}

// The host's keys in the order the plug-in visits its table.
constexpr std::string_view kKeys[] = {"title", "artist", "album", "comment", "genre", "date"};
constexpr int kKeyCount = static_cast<int>(std::size(kKeys));

class CheckingSink final : public TagSink {
public:
    void KMP_API reserved_slot0(const char *, const char *) override { Broken("tag sink: slot 0 called"); }
    void KMP_API reserved_slot1(const char *, const char *) override { Broken("tag sink: slot 1 called"); }
    void KMP_API put_tag(const char *key, const char *value) override {
        if (key == nullptr || value == nullptr) Broken("tag sink: null key or value");
        int index = 0;
        while (index < kKeyCount && kKeys[index] != key) ++index;
        if (index == kKeyCount) Broken("tag sink: a key that is not one of the six");
        if (index <= last_) Broken("tag sink: a key repeated or out of table order");
        last_ = index;
        // Every byte up to the NUL is read, so a value that is not terminated
        // inside its allocation, or already freed, is caught by ASan here.
        copied_.assign(value);
        ++calls_;
    }
    int calls() const { return calls_; }

private:
    int last_ = -1;
    int calls_ = 0;
    std::string copied_;
};

}  // namespace

const PluginLibrary &FuzzPlugin() {
    // Never unloaded, as a player keeps its plug-ins: a leak reported at exit
    // (libFuzzer's merge step checks only then) needs the module and the
    // libraries it loaded still mapped, so that the report names functions
    // and the suppressions can match them.
    static const PluginLibrary *const plugin = [] {
        const char *path = std::getenv("KMP_PLUGIN");
        std::string error;
        auto loaded = PluginLibrary::Load(path != nullptr && *path != '\0' ? path : KMP_PLUGIN_PATH, &error);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        if (loaded->tag_info() == nullptr) Broken("the plug-in has no tag query");
        return loaded.release();
    }();
    return *plugin;
}

const std::string &WriteInputFile(const uint8_t *data, size_t size) {
    const std::string &name = InputFileName();
    std::FILE *f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) Broken("cannot write the input file");
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) Broken("cannot write the input file");
    return name;
}

void Broken(const char *what) {
    std::fprintf(stderr, "kmp fuzz: %s\n", what);
    std::abort();
}

int32_t CheckedTagQuery(const std::string &path) {
    CheckingSink sink;
    const int32_t result = FuzzPlugin().tag_info()(path.c_str(), &sink);
    if (result != 0 && result != 1) Broken("tag query: a result other than 0 or 1");
    if (result == 0 && sink.calls() != 0) Broken("tag query: tags delivered for a file it could not read");
    return result;
}

#include "FuzzHost.h"

#include "FileBytes.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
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
    // Never destroyed: the handler that removes the file runs after the
    // destructors of statics made later than it was registered.
    static const std::string *const name = [] {
        auto *made = new std::string(MakeInputFileName());
        std::atexit([] { std::remove(InputFileName().c_str()); });
        return made;
    }();
    return *name;
}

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
    if (!WriteFileBytes(name, data, size)) Broken("cannot write the input file");
    return name;
}

void Broken(const char *what) {
    std::fprintf(stderr, "kmp fuzz: %s\n", what);
    std::abort();
}

const HostContract &FuzzContract() {
    static const HostContract contract([](const std::string &problem) { Broken(problem.c_str()); });
    return contract;
}

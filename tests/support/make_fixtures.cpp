// Writes the test suite's input files into a folder: every Ogg Opus file is
// encoded here, from a fixed signal with fixed serial numbers, so the same
// bytes come out on every run.

#include "OpusFixture.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fixtures DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir / "directory.opus", ec);
    if (ec) {
        std::fprintf(stderr, "make_fixtures: cannot create %s: %s\n", dir.string().c_str(), ec.message().c_str());
        return 1;
    }
    for (const FixtureFile &f : AllFixtures()) {
        const Bytes bytes = f.make();
        const bool may_be_empty = f.name == "empty.opus";
        if ((bytes.empty() && !may_be_empty) || !WriteFileBytes((dir / f.name).string(), bytes)) {
            std::fprintf(stderr, "make_fixtures: cannot make %s\n", f.name.c_str());
            return 1;
        }
    }
    return 0;
}

// Writes the test suite's input files into a folder: every Ogg Opus file is
// encoded here, from a fixed signal with fixed serial numbers, so the same
// bytes come out on every run.
//
// With --long it makes (once, then finds them there) the benchmarks'
// ten-minute files instead and prints a line "LABEL PATH" for each: the
// output comparison of the DLLs decodes them too.

#include "BenchFiles.h"
#include "OpusFixture.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "--long") {
        std::string error;
        const std::vector<BenchFile> files = PrepareWholeFiles(argv[2], false, &error);
        if (files.empty()) {
            std::fprintf(stderr, "make_fixtures: %s\n", error.c_str());
            return 1;
        }
        for (const BenchFile &f : files) std::printf("%s %s\n", f.label.c_str(), f.path.c_str());
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fixtures DIR | make_fixtures --long DIR\n");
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

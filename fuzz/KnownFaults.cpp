#include "KnownFaults.h"

#include <regex>

namespace {

// Each patch's header tells its fault. 0002's leak is not here: Debian's
// side runs without a leak check (a leak changes nothing it is compared on),
// and ours is under LeakSanitizer. 0003's uninitialised value is seen by no
// sanitizer, and 0006's rescans end no process.
constexpr KnownFault kKnownFaults[] = {
    {"division by zero", "op_predict_link_start", "0001-granule-near-maximum"},
    {"signed integer overflow", "op_predict_link_start", "0001-granule-near-maximum"},
    {"signed integer overflow", "op_pcm_total", "0004-total-overflow"},
    {"left shift of negative value", "op_rescale64", "0007-rescale-odd-range"},
};

}  // namespace

SanitizerReport FirstSanitizerReport(const std::string &output) {
    static const std::regex report(R"((?:runtime error|ERROR: AddressSanitizer): ([^\n]*))");
    static const std::regex frame(R"(\n\s*#0 0x[0-9a-f]+ in ([^\s(]+))");
    SanitizerReport r;
    std::smatch m;
    if (!std::regex_search(output, m, report)) return r;
    r.report = m[1];
    const std::string after = m.suffix();
    if (std::regex_search(after, m, frame)) r.function = m[1];
    return r;
}

const KnownFault *KnownFaultOf(const SanitizerReport &r) {
    for (const KnownFault &f : kKnownFaults) {
        if (r.report.rfind(f.report, 0) == 0 && r.function == f.function) return &f;
    }
    return nullptr;
}

void DeathTally::Count(const KnownFault *fault) {
    ++inputs_;
    if (fault != nullptr) {
        ++deaths_[std::string(fault->report) + " in " + fault->function + " (" + fault->patch + ")"];
    }
}

std::string DeathTally::Line() const {
    uint64_t died = 0;
    std::string each;
    for (const auto &[fault, n] : deaths_) {
        died += n;
        each += "; " + std::to_string(n) + " x " + fault;
    }
    return "kmp differential: " + std::to_string(inputs_) + " inputs, Debian's side died of a known fault on " +
           std::to_string(died) + each;
}

#include "KnownFaults.h"

#include <algorithm>
#include <cctype>
#include <string>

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

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The function of the first "#0 0x... in NAME" frame line from `from` on, or
// empty. Plain scanning rather than <regex>: GCC 12 warns of its own
// libstdc++ regex code under the sanitizers, and warnings are errors here.
std::string FirstFrameFunction(const std::string &text, size_t from) {
    for (size_t line = text.find('\n', from); line != std::string::npos; line = text.find('\n', line + 1)) {
        size_t i = line + 1;
        while (i < text.size() && IsSpace(text[i])) ++i;
        if (text.compare(i, 4, "#0 0") != 0 || i + 4 >= text.size() || text[i + 4] != 'x') continue;
        i += 5;
        const size_t digits = i;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) ++i;
        if (i == digits || text.compare(i, 4, " in ") != 0) continue;
        i += 4;
        const size_t name = i;
        while (i < text.size() && !IsSpace(text[i]) && text[i] != '(') ++i;
        if (i > name) return text.substr(name, i - name);
    }
    return {};
}

}  // namespace

SanitizerReport FirstSanitizerReport(const std::string &output) {
    static const char *const kHeads[] = {"runtime error: ", "ERROR: AddressSanitizer: "};
    size_t at = std::string::npos, length = 0;
    for (const char *head : kHeads) {
        const size_t found = output.find(head);
        if (found < at) {
            at = found;
            length = std::char_traits<char>::length(head);
        }
    }
    SanitizerReport r;
    if (at == std::string::npos) return r;
    const size_t start = at + length;
    const size_t end = std::min(output.find('\n', start), output.size());
    r.report = output.substr(start, end - start);
    r.function = FirstFrameFunction(output, end);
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

#ifndef KMP_FUZZ_KNOWN_FAULTS_H
#define KMP_FUZZ_KNOWN_FAULTS_H

// The faults of Debian's opusfile that our patches mend and that end a
// process under the sanitizers, as they report them: what the report says
// first and the function its stack names first. fuzz_differential runs
// Debian's side under ASan and UBSan; an input on which that side dies of
// one of these has no reference past that point. Any other death of
// Debian's side alone is a finding: a fault our patches leave in place would
// show on our side too, so it is one that some patch mends unknowingly, or a
// fault of the plug-in that only Debian's libraries bring out. Either is
// looked into, and a fault mended is listed here with its patch.

#include <cstdint>
#include <map>
#include <string>

struct KnownFault {
    const char *report;
    const char *function;
    const char *patch;
};

// The first report in a process's output: UBSan's
//   .../opusfile.c:1096:27: runtime error: division by zero
//       #0 0x... in op_predict_link_start .../opusfile.c:1096:27
// gives "division by zero" and "op_predict_link_start"; AddressSanitizer's
// "ERROR: AddressSanitizer: ..." and its first frame alike. Both empty if
// there is none.
struct SanitizerReport {
    std::string report, function;
};
SanitizerReport FirstSanitizerReport(const std::string &output);

// The known fault the report is, or null.
const KnownFault *KnownFaultOf(const SanitizerReport &report);

// The inputs compared, and on how many Debian's side died of each known
// fault.
class DeathTally {
public:
    // One input; fault is what Debian's side died of, null if it lived.
    void Count(const KnownFault *fault);
    uint64_t inputs() const { return inputs_; }
    // "kmp differential: 90 inputs, Debian's side died of a known fault on
    // 8; 4 x division by zero in op_predict_link_start (0001-...); ..."
    std::string Line() const;

private:
    uint64_t inputs_ = 0;
    std::map<std::string, uint64_t> deaths_;
};

#endif

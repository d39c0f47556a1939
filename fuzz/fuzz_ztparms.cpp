// The viewer's option-text parser on any text, with and without an INI section. Texts are
// parsed as coming from the network, so "-dump" never writes a file while fuzzing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lorvin/ZtParms.h"

namespace {

void check(const ZtParms& parms) {
    for (const ZtParms::Option& option : parms.options()) {
        // A name is a token that starts with "-"; a value never does.
        if (option.name.empty() || option.name.front() != '-') __builtin_trap();
        if (option.value && !option.value->empty() && option.value->front() == '-')
            __builtin_trap();
        if (!parms.has(option.name) || parms.value(option.name) != option.value) __builtin_trap();
    }
    ZtParms copy(parms);
    if (copy.options().size() != parms.options().size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ZtParms bare;
    ZtParms sectioned("RIDOVAZO");
    sectioned.setIniPath("/nonexistent/lorvin-fuzz.ini");
    for (ZtParms* parms : {&bare, &sectioned}) {
        try {
            parms->parse(text, ZtParmsOrigin::network);
        } catch (const ZtParmsError& e) {
            // Malformed texts end in a parameter error; only crashes are findings.
            if (std::string_view(e.what()).size() > 511) __builtin_trap();
        }
        check(*parms);
    }
    return 0;
}

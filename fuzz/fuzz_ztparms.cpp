// The viewer's option-text parser on any text, with and without an INI section. Texts are
// parsed as coming from the network, so "-dump" never writes a file while fuzzing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "lorvin/model/ZtParms.h"

namespace {

// A small INI file of groups that name each other, so "-tag" expansion is reached too.
const std::string& ini_path() {
    // Never destroyed, so the exit handler that removes the file can still read it.
    static const std::string* path = [] {
        auto* p = new std::string((std::filesystem::temp_directory_path() /
                                   ("lorvin_fuzz_" + std::to_string(getpid()) + ".ini"))
                                      .string());
        std::ofstream(*p) << "[ridovazo]\na = -x \"q r\"\n B = -tag a -y\nself=-tag self\n"
                             "bad=-x 1 w\ndeep=-tag b -tag deep\nempty=\nquote=\"-z\n";
        std::atexit([] { std::remove(ini_path().c_str()); });
        return p;
    }();
    return *path;
}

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
    sectioned.setIniPath(ini_path());
    for (ZtParms* parms : {&bare, &sectioned}) {
        try {
            parms->parse(text, ZtParmsOrigin::outside);
        } catch (const ZtParmsError& e) {
            // Malformed texts end in a parameter error; only crashes are findings.
            if (std::string_view(e.what()).size() > 511) __builtin_trap();
        }
        check(*parms);
    }
    return 0;
}

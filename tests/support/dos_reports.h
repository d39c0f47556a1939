// The DOS reports of tests/data/codepage and what their printed text must hold: the code page
// each is read in, its accents and its frames.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct dos_report {
    const char* page;  // the code page number
    const char* file;  // in tests/data/codepage
    std::vector<std::string> expected;
};

inline const std::vector<dos_report>& dos_reports() {
    static const std::vector<dos_report> reports = {
        {"850",
         "test_Graphics_invoice.CP850.prn",
         {"Wir danken für Ihren Auftrag", "Außenseite Ral 9000", "Oberflächenbehandlung",
          "────────────────", "════════════════"}},
        // Czech text in Kamenický, whose frames sit where code page 437 has them.
        {"437",
         "test2.KEYBCS2.prn",
         {"╔════════╤═════", "║", "╟────────┼─────", "╚═════", "AKTIVA CELKEM"}},
    };
    return reports;
}

}  // namespace test_support

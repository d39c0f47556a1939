// The settings record tests start from: the built-in defaults, with the system's paper A4 (the
// PAPERSIZE setting), so no test depends on the machine's /etc/papersize or on the environment
// the tests run in. A test changes the fields its case needs.
#pragma once

#include "dolm/platform/settings.h"

namespace test_support {

inline dolm::settings test_settings() {
    dolm::settings s;
    s.papersize = "a4";
    return s;
}

}  // namespace test_support

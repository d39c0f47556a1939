/*
 * Returns the date and time at which this source was compiled.
 */
#include "dolm/base/version.h"

namespace dolm {

const char* build_stamp() {
    return __DATE__ " " __TIME__;
}

}  // namespace dolm

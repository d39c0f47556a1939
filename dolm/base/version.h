// Program identity, shown in the banner and the information report.
#pragma once

namespace dolm {

inline constexpr const char* version_text = "1.2";

// The date and time the program was built, as "Jun 18 2004 10:16:08".
const char* build_stamp();

}  // namespace dolm

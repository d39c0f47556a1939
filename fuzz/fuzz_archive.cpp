// Wire records from any bytes, as each of the three record kinds. A text that loads must save
// and load back to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dolm/remote/archive.h"

namespace {

template <class Record>
void load_and_round_trip(std::string_view text) {
    Record record;
    try {
        dolm::load_record(text, record);
    } catch (const dolm::archive_error&) {
        return;
    }
    Record again;
    dolm::load_record(dolm::save_record(record), again);
    if (!(again == record)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    load_and_round_trip<dolm::print_parms>(text);
    load_and_round_trip<dolm::print_raw_parms>(text);
    load_and_round_trip<dolm::bitmap_parms>(text);
    return 0;
}

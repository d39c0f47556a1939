/*
 * Adds up character widths in whole units instead of drawing. Each run moves pen_ over all its
 * characters, but ink_ only to its last visible one; the maxima outlive lines and pages.
 */
#include "dolm/render/document_measure.h"

#include <algorithm>

#include "dolm/base/utf8.h"

namespace dolm {

document_measure::document_measure(const code_page& page) : page_(page) {}

std::uint64_t document_measure::cells(std::string_view text, const code_page& page) {
    return page.utf8 ? utf8_cells(text) : text.size();
}

void document_measure::begin_page(unsigned) {
    line_ = 0;
}

void document_measure::begin_line(unsigned line) {
    line_ = line;
    pen_ = 0;
    ink_ = 0;
}

void document_measure::print_text(std::string_view text, const text_style& style) {
    // A character at 10 cpi takes 1020 units, at 12 850, at 15 680, at 17 600, at 20 510.
    const std::uint64_t cpi = style.cpi > 0 ? static_cast<std::uint64_t>(style.cpi) : 10;
    const std::uint64_t per_character = (units_per_column * 10 + cpi - 1) / cpi;
    std::size_t shown = text.size();
    if (!style.underline) {
        while (shown > 0 && text[shown - 1] == ' ') --shown;
    }
    if (shown > 0) {
        // Starts from pen_, so blanks ending an earlier run count once something follows: "ab" and
        // two blanks, then "c", reach 5 cells at 10 cpi.
        ink_ = pen_ + cells(text.substr(0, shown), page_) * per_character;
        widest_ = std::max(widest_, ink_);
        deepest_ = std::max(deepest_, line_);
    }
    pen_ += cells(text, page_) * per_character;
}

std::uint32_t document_measure::widest_columns() const {
    // Rounds up: 132 characters at 17 cpi are 79200 units, about 77.6 cells, so 78.
    const std::uint64_t columns = (widest_ + units_per_column - 1) / units_per_column;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(columns, UINT32_MAX));
}

}  // namespace dolm

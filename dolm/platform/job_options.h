// What a CUPS filter learns about its job besides the document: the job's options, as the
// scheduler passes them in one argument, and the sheets the queue's driver (its PPD) knows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dolm/platform/print_target.h"

namespace dolm {

struct job_option {
    std::string name;
    std::string value;  // empty for an option given without one ("landscape")
    bool operator==(const job_option&) const = default;
};

// Parses the options argument of a filter ("copies=1 number-up=4 landscape ...") as CUPS does
// (cupsParseOptions): quotes and backslashes taken out, values in braces kept whole. A name
// given twice keeps its last value.
std::vector<job_option> parse_job_options(const char* text);

// The sheet, portrait, that the PPD `ppd_file` calls `size`: a PageSize choice ("A4",
// "Letter.Fullbleed"), or "Custom.WxH" with a unit (pt, in, cm, mm) where the driver takes
// custom sizes. An empty `size` asks for the PPD's default page size. A size with a standard
// name is taken at that name's exact size (media_paper), others at the PPD's. nullopt when the
// file cannot be read or has no such size.
std::optional<paper_size> ppd_paper(const std::string& ppd_file, const std::string& size);

// The sheet, portrait, of a media-col value ("{media-size={x-dimension=21000
// y-dimension=29700} ...}", hundredths of millimetres), as IPP clients that send no media name
// give it; nullopt when it holds no size.
std::optional<paper_size> media_col_paper(const std::string& value);

}  // namespace dolm

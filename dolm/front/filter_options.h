// The options of a CUPS job, mapped onto dolm's layout: what the filter dolmtopdf draws with.
//
//   number-up=1|2|4|6|9|16      the grid and sheet an lp user expects: 2 and 6 turn the sheet
//                               (2x1 and 3x2 on a landscape sheet for portrait pages), 4, 9 and
//                               16 keep it (2x2, 3x3, 4x4); without dolm-fit, cpi or lpi each
//                               page shrinks into its cell
//   dolm-grid=COLSxROWS         any grid, on the sheet as oriented; replaces number-up
//   number-up-layout=lrtb ...   the eight fill orders: lrtb lt, lrbt lb, rltb rt, rlbt rb,
//                               tblr tl, tbrl tr, btlr bl, btrl br
//   orientation-requested=3..7, landscape
//   page-left, page-right, page-top, page-bottom   sheet margins in points
//   cpi, lpi                    characters per inch at the document's own pitch, lines per inch
//   dolm-fit=COLSxROWS|auto     that many characters (at 10 cpi) and lines fill each cell;
//                               auto: the document's own widest line and longest page
//   dolm-lines=N                lines per page (0: pages end at form feeds only)
//   dolm-background=NAME        a file of the administrator's background folder
//
// Any other dolm-* option is an error; options of other filters are ignored.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "dolm/base/records.h"
#include "dolm/platform/job_options.h"

namespace dolm {

// A job option dolm cannot honour: an unknown dolm-* option, or a value outside its form or
// range. The text names the option and the value.
class job_option_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a job's options ask of the drawing.
struct job_settings {
    // Orientation, margins, pitch, grid, fill, fit; `bitmaps` holds the background by its name
    // in the folder (file as the job gave it, at 0,0 in its own size).
    document_layout layout;
    std::uint32_t lines_per_page = 66;
    // number-up without dolm-fit, cpi or lpi: each page shrinks into its cell as it would lie on
    // a sheet of its own (fit_page_into_cells fills the fit once the paper is known).
    bool fit_page = false;
    bool page_landscape = false;  // the pages' own orientation, before number-up turns the sheet
    // dolm-fit=auto: the document is measured before it prints and its measure is the fit.
    bool fit_auto = false;
    bool operator==(const job_settings&) const = default;
};

// Maps `options` onto the settings; raises job_option_error for the first option it refuses.
job_settings read_job_options(const std::vector<job_option>& options);

// With `fit_page`, sets the fit to the characters (at 10 cpi) and lines that a sheet of `paper`
// in the pages' orientation holds inside the cell margins at the layout's character width and
// line height, so a cell shows what the page shows on a sheet of its own, smaller.
void fit_page_into_cells(job_settings& settings, const paper_size& paper);

// The copies of the filter's copies argument: a number from 1 to 9999, else job_option_error.
std::uint32_t read_job_copies(const std::string& text);

// The file `name` of the background folder `folder`: a name of a file in it, never a path
// ("/", "." and ".." are refused) and never a name that is not a regular file there.
// Raises job_option_error naming dolm-background otherwise.
std::string background_file(const std::string& folder, const std::string& name);

}  // namespace dolm

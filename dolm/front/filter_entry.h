// The CUPS filter dolmtopdf: a line-printer document in, the PDF that "dolm -prn" draws of it
// out, on the paper of the job and its queue, with the job's options mapped onto dolm's layout
// (dolm/front/filter_options.h).
#pragma once

namespace dolm {

// Runs the filter as CUPS starts it: argv holds the program, job-id, user, title, copies,
// options and optionally the document's file (standard input without it). The PDF goes to
// standard output only; standard error gets "PAGE: n 1" for every sheet written, and an
// "ERROR:" line for a failure, "WARNING:" or "INFO:" lines for what the administrator should
// know. Copies are made only when a file is named. SIGTERM ends the page being drawn and the
// document, so the output holds whole pages only. Returns 0 after the whole document, 1 after
// an error or a stop.
int run_filter(int argc, char** argv);

}  // namespace dolm

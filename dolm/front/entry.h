// The entry point of dolm: one command per run, every error one line on standard error.
#pragma once

namespace dolm {

// Parses the command line, opens the command's streams, builds the objects that carry the
// command out, dispatches it and reports any error. Returns 0 after success, 1 after an error.
int run_program(int argc, char** argv);

// The banner written on a command-line syntax error (each line ends with a line feed).
const char* banner_text();

}  // namespace dolm

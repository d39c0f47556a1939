// Writes a synthetic line-printer report. Usage: gen_report MEGABYTES > file
#include <cstdio>
#include <cstdlib>

#include "bench/report_generator.h"

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
    const long pages = bench::write_report(stdout, megabytes * 1024LL * 1024LL);
    std::fprintf(stderr, "%ld pages\n", pages);
    return 0;
}

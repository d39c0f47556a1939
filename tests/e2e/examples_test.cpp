// The examples of the README, of the manual page and of scripts/main-job.sh that print the
// example report, run as a user would copy them: each prints without a warning, and every
// character of the report lands inside its own cell of the sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

std::string source_file(const std::string& name) {
    return test_support::source_dir() + "/" + name;
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The graphic printing commands among `lines` that print the example report: the line up to a
// comment or a pipe, as words from "dolm" on.
void add_commands(const std::vector<std::string>& lines, const std::string& where,
                  std::vector<std::pair<std::string, std::vector<std::string>>>& commands) {
    for (std::string line : lines) {
        line = line.substr(0, line.find(" #"));
        line = line.substr(0, line.find(" |"));
        std::vector<std::string> words = words_of(line);
        const auto dolm = std::find_if(words.begin(), words.end(), [](const std::string& w) {
            return w == "dolm" || w.ends_with("/dolm");
        });
        if (dolm == words.end() || line.find("report.prn") == std::string::npos) continue;
        std::vector<std::string> args(dolm + 1, words.end());
        if (args.empty() || args[0] != "-prn") continue;
        commands.emplace_back(where + ": " + line, args);
    }
}

std::vector<std::pair<std::string, std::vector<std::string>>> documented_commands() {
    std::vector<std::pair<std::string, std::vector<std::string>>> commands;
    add_commands(test_support::lines_of(test_support::read_file(source_file("README.md"))),
                 "README.md", commands);
    // The manual page writes its hyphens as \-.
    std::vector<std::string> man =
        test_support::lines_of(test_support::read_file(source_file("docs/man/dolm.1")));
    for (std::string& line : man) line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    add_commands(man, "dolm.1", commands);
    // The main job's command, its continuation lines joined.
    std::string script = test_support::read_file(source_file("scripts/main-job.sh"));
    script = std::regex_replace(script, std::regex("\\\\\n *"), "");
    add_commands(test_support::lines_of(script), "main-job.sh", commands);
    return commands;
}

// The report's characters that show: control codes, blanks and line ends left out.
std::string shown_characters(const std::string& document) {
    std::string shown;
    for (std::size_t i = 0; i < document.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(document[i]);
        if (c == 0x1B) {
            const char code = i + 1 < document.size() ? document[i + 1] : 0;
            i += (code == 'B' || code == 'U' || code == 'I') ? 2 : 1;
            continue;
        }
        if (c > ' ') shown += static_cast<char>(c);
    }
    std::sort(shown.begin(), shown.end());
    return shown;
}

struct sheet_word {
    double x_min, y_min, x_max, y_max;
    std::string text;
};

TEST(Examples, PrintTheExampleReportWithoutLosingACharacter) {
    const auto commands = documented_commands();
    // The README's two printing lines of "Using dolm", its line of "Installing", the manual
    // page's examples and the main job at least.
    ASSERT_GE(commands.size(), 6u);
    const std::string report = test_support::read_file(source_file("examples/report.prn"));
    const std::string expected = shown_characters(report);
    for (const auto& [where, documented] : commands) {
        SCOPED_TRACE(where);
        test_support::temp_dir dir;
        const std::string pdf = dir.file("out.pdf");
        // The printer becomes a PDF file, the report and the letterhead the repository's, and a
        // print server this machine (the client measures either way).
        std::vector<std::string> argv{test_support::dolm_binary()};
        int cols = 1, rows = 1, copies = 1;
        for (std::size_t i = 0; i < documented.size(); ++i) {
            const std::string& arg = documented[i];
            if (arg == "-h") {
                ++i;
                continue;
            }
            if (i > 0 && documented[i - 1] == "-prn") {
                argv.push_back("pdf:" + pdf);
            } else if (arg.ends_with("report.prn")) {
                argv.push_back(source_file("examples/report.prn"));
            } else if (arg.ends_with("letterhead.bmp")) {
                argv.push_back(source_file("examples/letterhead.bmp"));
            } else {
                argv.push_back(arg);
            }
            if (i > 0 && documented[i - 1] == "-c") std::sscanf(arg.c_str(), "%d:%d", &cols, &rows);
            if (i > 0 && documented[i - 1] == "-n") copies = std::stoi(arg);
        }
        test_support::process_options options;
        options.env["DOLM_PAPER"] = "a4";
        const test_support::process_result result = test_support::run_process(argv, options);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "") << "no text cut";

        const std::string info = test_support::run_process({"/usr/bin/pdfinfo", pdf}).out;
        double width = 0, height = 0;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(info, m, std::regex("Page size:\\s+([0-9.]+) x ([0-9.]+)")));
        width = std::stod(m[1]);
        height = std::stod(m[2]);
        const double cell_width = width / cols, cell_height = height / rows;

        const std::string html =
            test_support::run_process({"/usr/bin/pdftotext", "-bbox", pdf, "-"}).out;
        static const std::regex item(
            "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
            "yMax=\"([0-9.]+)\">([^<]*)</word>");
        std::string found;
        for (auto it = std::sregex_iterator(html.begin(), html.end(), item);
             it != std::sregex_iterator(); ++it) {
            const sheet_word w{std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                               std::stod((*it)[4]), (*it)[5]};
            // The cell the word starts in must hold all of it.
            const double left = std::floor(w.x_min / cell_width) * cell_width;
            const double top = std::floor(w.y_min / cell_height) * cell_height;
            EXPECT_LE(w.x_max, left + cell_width + 0.01) << w.text << " runs past its cell";
            EXPECT_LE(w.y_max, top + cell_height + 0.01) << w.text << " runs past its cell";
            found += w.text;
        }
        // pdftotext writes &, < and > as entities; the report has none of them.
        std::string all_copies;
        for (int copy = 0; copy < copies; ++copy) all_copies += expected;
        std::sort(all_copies.begin(), all_copies.end());
        std::sort(found.begin(), found.end());
        EXPECT_TRUE(found == all_copies)
            << "every character of the report, once per copy: " << found.size() << " found of "
            << all_copies.size();
    }
}

}  // namespace

// The command-line parser on any argument vector: NUL bytes split the input into arguments.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "dolm/front/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words(1, "dolm");
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) words.push_back(current);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    dolm::command_args args;
    try {
        int command = dolm::parse_command_line(argv.data(), args);
        if (command < 0 || command > 12) __builtin_trap();
        if (command == dolm::cmd_help) (void)dolm::usage_text(args.help_topic);
    } catch (const std::exception&) {
        // Every malformed command line ends in an exception; only crashes are findings.
    }
    return 0;
}

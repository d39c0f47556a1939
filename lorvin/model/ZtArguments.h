// The command line of a second start, handed to the running viewer as a list: each argument a
// netstring ("<length>:<bytes>,"), the whole list one more netstring around them. The receiver
// gets back exactly the arguments that were sent, whatever bytes they hold (quotes, blanks, line
// ends, a leading "-"), and never has to split a text again.
//
// Plain C++, no Qt, no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

std::string ZtEncodeArguments(const std::vector<std::string>& arguments);

enum class ZtDecoded {
    complete,    // `arguments` holds the list; `used` bytes made the message
    incomplete,  // more bytes are needed
    invalid,     // not a list this viewer sends, or longer than maxBytes
};

// Decodes the message at the start of `bytes`. An argument with a NUL byte is invalid: no
// command line holds one.
ZtDecoded ZtDecodeArguments(std::string_view bytes, std::size_t maxBytes,
                            std::vector<std::string>& arguments, std::size_t& used);

// The arguments after the program name.
std::vector<std::string> ZtCommandLine(int argc, char** argv);

// The arguments with each file they name made absolute against `folder`: the value after every
// "-f", and a lone argument that does not start with "-" (a file to open). A second start hands
// its command line to a viewer that runs in another folder.
std::vector<std::string> ZtAbsoluteFiles(std::vector<std::string> arguments,
                                         const std::string& folder);

/*
 * Packs an argument list into one length-prefixed message, unpacks it again, and prepares a
 * command line for sending. Encoding and decoding both work in two layers, with put and take
 * handling one netstring each: the outer one tells the receiver where the message ends, the inner
 * ones separate the arguments. A receiver can call the decoder again with more bytes as long as it
 * answers incomplete.
 */
#include "lorvin/model/ZtArguments.h"

namespace {

void put(std::string& out, std::string_view bytes) {
    out += std::to_string(bytes.size());
    out += ':';
    out += bytes;
    out += ',';
}

// Reads one netstring at the start of `bytes` into `payload`.
ZtDecoded take(std::string_view bytes, std::size_t maxBytes, std::string_view& payload,
               std::size_t& used) {
    std::size_t length = 0;
    std::size_t i = 0;
    for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        // A zero length must be the single digit 0, so "0:," is accepted and "00:," is not.
        if (i > 0 && length == 0) return ZtDecoded::invalid;  // no leading zeros
        length = length * 10 + static_cast<std::size_t>(bytes[i] - '0');
        // Checked at each digit, so an oversized message is refused before its payload arrives.
        if (length > maxBytes) return ZtDecoded::invalid;
    }
    // This test comes before bytes[i] is read; empty input and a length still without its colon
    // both end here.
    if (i == bytes.size()) return ZtDecoded::incomplete;
    if (i == 0 || bytes[i] != ':') return ZtDecoded::invalid;
    const std::size_t start = i + 1;
    // The extra byte is the closing comma: "2:ab," needs three bytes after the colon.
    if (bytes.size() - start < length + 1) return ZtDecoded::incomplete;
    if (bytes[start + length] != ',') return ZtDecoded::invalid;
    payload = bytes.substr(start, length);
    used = start + length + 1;
    return ZtDecoded::complete;
}

}  // namespace

std::string ZtEncodeArguments(const std::vector<std::string>& arguments) {
    std::string list;
    for (const std::string& argument : arguments) put(list, argument);
    std::string message;
    // For -f and a, the list is "2:-f,1:a," and the message "9:2:-f,1:a,,".
    put(message, list);
    return message;
}

ZtDecoded ZtDecodeArguments(std::string_view bytes, std::size_t maxBytes,
                            std::vector<std::string>& arguments, std::size_t& used) {
    std::string_view list;
    const ZtDecoded whole = take(bytes, maxBytes, list, used);
    if (whole != ZtDecoded::complete) return whole;
    std::vector<std::string> decoded;
    while (!list.empty()) {
        std::string_view argument;
        std::size_t taken = 0;
        // The outer netstring is already whole, so an inner one that runs short can never be
        // completed and counts as invalid.
        if (take(list, list.size(), argument, taken) != ZtDecoded::complete ||
            argument.find('\0') != std::string_view::npos) {
            return ZtDecoded::invalid;
        }
        decoded.emplace_back(argument);
        list.remove_prefix(taken);
    }
    // The caller's list is replaced only after every argument has been decoded.
    arguments = std::move(decoded);
    return ZtDecoded::complete;
}

std::vector<std::string> ZtCommandLine(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

std::vector<std::string> ZtAbsoluteFiles(std::vector<std::string> arguments,
                                         const std::string& folder) {
    const auto absolute = [&](std::string& name) {
        if (!name.empty() && name.front() != '/' && !folder.empty())
            name = folder + (folder.back() == '/' ? "" : "/") + name;
    };
    if (arguments.size() == 1 && !arguments[0].empty() && arguments[0].front() != '-') {
        absolute(arguments[0]);
        return arguments;
    }
    // Stepping over the value keeps a file named "-f" from being read as another option; a final
    // "-f" without a value is left alone.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "-f") absolute(arguments[++i]);
    return arguments;
}

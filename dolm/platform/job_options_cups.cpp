#include "dolm/platform/job_options.h"

// The PPD functions are deprecated in CUPS, but every driver queue of CUPS 2 has a PPD, and a
// filter learns the queue's sheets from it this way (filter(7)).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/cups.h>
#include <cups/ppd.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "dolm/platform/paper.h"

namespace dolm {

namespace {

struct options_deleter {
    int count = 0;
    void operator()(cups_option_t* options) const { cupsFreeOptions(count, options); }
};

struct ppd_deleter {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};

std::vector<job_option> to_list(int count, cups_option_t* options) {
    std::vector<job_option> list;
    for (int i = 0; i < count; ++i) list.push_back({options[i].name, options[i].value});
    return list;
}

// A value in braces without them; other values unchanged.
std::string without_braces(const std::string& value) {
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}')
        return value.substr(1, value.size() - 2);
    return value;
}

std::optional<double> hundredths_of_mm(const std::vector<job_option>& options, const char* name) {
    for (const job_option& option : options) {
        if (option.name != name) continue;
        long value = 0;
        const char* end = option.value.data() + option.value.size();
        const auto [stop, error] = std::from_chars(option.value.data(), end, value);
        if (error != std::errc() || stop != end || value <= 0 || value > 1000000) break;
        return static_cast<double>(value) * 72.0 / 2540.0;
    }
    return std::nullopt;
}

}  // namespace

std::vector<job_option> parse_job_options(const char* text) {
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(text, 0, &options);
    std::unique_ptr<cups_option_t, options_deleter> owner(options, options_deleter{count});
    return to_list(count, options);
}

std::optional<paper_size> ppd_paper(const std::string& ppd_file, const std::string& size) {
    std::unique_ptr<ppd_file_t, ppd_deleter> ppd(ppdOpenFile(ppd_file.c_str()));
    if (!ppd) return std::nullopt;
    ppdMarkDefaults(ppd.get());
    const ppd_size_t* found = ppdPageSize(ppd.get(), size.empty() ? nullptr : size.c_str());
    if (found == nullptr || found->width <= 0 || found->length <= 0) return std::nullopt;
    // PPDs give whole points; a size with a standard name ("A4") is taken at its exact size,
    // as dolm -prn takes the queue's media.
    if (const std::optional<paper_size> named = media_paper(found->name)) return named;
    return paper_size{std::min<double>(found->width, found->length),
                      std::max<double>(found->width, found->length)};
}

std::optional<paper_size> media_col_paper(const std::string& value) {
    for (const job_option& member : parse_job_options(without_braces(value).c_str())) {
        if (member.name != "media-size") continue;
        const std::vector<job_option> size =
            parse_job_options(without_braces(member.value).c_str());
        const auto x = hundredths_of_mm(size, "x-dimension");
        const auto y = hundredths_of_mm(size, "y-dimension");
        if (x && y) return paper_size{std::min(*x, *y), std::max(*x, *y)};
    }
    return std::nullopt;
}

}  // namespace dolm

#pragma GCC diagnostic pop

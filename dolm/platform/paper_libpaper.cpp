// The system's paper through libpaper.
#include <paper.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "dolm/platform/paper.h"

namespace dolm {

namespace {

// libpaper keeps its state in globals; the print server asks from several threads.
std::mutex libpaper_mutex;

struct libpaper_session {
    libpaper_session() { paperinit(); }
    ~libpaper_session() { paperdone(); }
};

std::optional<paper_size> lookup(const char* name) {
    const paper* found = paperinfo(name);
    if (found == nullptr || paperpswidth(found) <= 0 || paperpsheight(found) <= 0)
        return std::nullopt;
    return paper_size{paperpswidth(found), paperpsheight(found)};
}

}  // namespace

std::optional<paper_size> system_paper(std::string_view papersize) {
    const std::lock_guard lock(libpaper_mutex);
    const libpaper_session session;
    // Only a paper that is set counts: PAPERSIZE, or the file named by PAPERCONF (by default
    // /etc/papersize). Without either, libpaper would answer its built-in default, which is no
    // choice of this system's.
    std::string name(papersize);
    if (name.empty()) {
        const char* file = systempapersizefile();
        if (file == nullptr || access(file, R_OK) != 0) return std::nullopt;
        const std::unique_ptr<char, decltype(&std::free)> from_file(systempapername(), &std::free);
        if (!from_file) return std::nullopt;
        name = from_file.get();
    }
    if (std::optional<paper_size> paper = media_paper(name)) return paper;
    return lookup(name.c_str());
}

std::optional<paper_size> system_paper_named(std::string_view name) {
    const std::lock_guard lock(libpaper_mutex);
    const libpaper_session session;
    return lookup(std::string(name).c_str());
}

}  // namespace dolm

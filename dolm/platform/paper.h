// Which sheet graphic printing draws on, and the paper names that say it.
#pragma once

#include <optional>
#include <string_view>

#include "dolm/platform/print_target.h"
#include "dolm/platform/settings.h"

namespace dolm {

// The sheet a media name stands for, portrait: a self-describing PWG name whose last part gives
// the size ("iso_a4_210x297mm", "na_letter_8.5x11in", "om_photo_100x150mm"), or a common short
// name in any case ("A4", "letter", "Legal", "na-letter"). A list separated by commas (a media
// option may add type or source: "A4,tray-1") gives its first size. nullopt when none is known.
std::optional<paper_size> media_paper(std::string_view name);

// The system's paper: `papersize` (the PAPERSIZE setting) when not empty, else the papersize file
// through libpaper (/etc/papersize, or the file PAPERCONF names), when it is set there and names
// a known paper; nullopt otherwise.
std::optional<paper_size> system_paper(std::string_view papersize);

// A paper that libpaper knows by name ("a4", "letter", "b5", "note"); nullopt otherwise.
std::optional<paper_size> system_paper_named(std::string_view name);

// The paper for a print: the DOLM_PAPER setting when set (a media name as above or a paper name
// that libpaper knows; anything else raises std::runtime_error naming the value), else the
// queue's own paper, else the system's paper (the PAPERSIZE setting or the papersize file), else
// A4.
paper_size choose_paper(const std::optional<paper_size>& queue_paper, const settings& s);

}  // namespace dolm

// Wire records: the parameter records as text archives of archive version 3.
//
// The writer reproduces byte for byte what the archive library of version 3 writes for one
// record saved by value with default flags: the header "22 serialization::archive 3", class
// information "0 0" (not tracked, class version 0) before the first object of each class, then
// the members as tokens separated by one space; a string is its length, one space and its raw
// bytes; no line end at the end.
//
// The loader accepts archive version 3 and the later versions up to
// protocol::archive_version_max (which add an item version after a collection's count, and may
// end with white space). It is strict and bounded: every length and count is checked against
// what is left of the text before anything is allocated, so loading a text of N bytes never
// allocates much more than N bytes; anything malformed raises archive_error.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "dolm/base/records.h"

namespace dolm {

// A record text that cannot be loaded. The text names what was wrong, never the input itself.
class archive_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string save_record(const print_parms& record);
std::string save_record(const print_raw_parms& record);
std::string save_record(const bitmap_parms& record);

// Each replaces `record` only when the whole text loads; on archive_error it is unchanged.
void load_record(std::string_view text, print_parms& record);
void load_record(std::string_view text, print_raw_parms& record);
void load_record(std::string_view text, bitmap_parms& record);

}  // namespace dolm

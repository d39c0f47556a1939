// Reading one value from an INI file, by the rules of the Windows profile functions.
//
// Section and key names match without regard to ASCII case; blanks and TABs around names and
// values are dropped; a value enclosed in matching quotes (both " or both ') loses them; the
// first matching section and the first matching key in it win; lines starting with ";" are
// comments. A missing file, or anything that is not a regular file, reads as empty; only the
// first ZtIniMaxBytes bytes of a file are looked at, so a huge file costs bounded time and
// memory. A value is cut at its first NUL byte. Plain C++, no Qt, no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t ZtIniMaxBytes = 16u << 20;

// The value of key in section of the file at path, or def when there is none; cut to
// size - 1 bytes as a value read into a buffer of size bytes. REQUIRES: size >= 1.
std::string ZtReadProfileString(const std::string& path, std::string_view section,
                                std::string_view key, std::string_view def,
                                std::size_t size = 1024);

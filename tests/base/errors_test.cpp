/*
 * Checks the error types that carry a call name, a number and a message: how what() is built,
 * where message() gets its text, how an error prints, and what survives copying and catching by a
 * base. Expected system texts come mostly from strerrordesc_np, the C library's own table.
 */
#include "dolm/base/errors.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

namespace dolm {
namespace {

// The long name has 30 characters and keeps its first 24, A to X. A null name gets a general text,
// while an empty one is used as it stands.
TEST(WindowsError, WhatTextNamesTheCall) {
    struct row {
        const char* name;
        const char* what;
    };
    const row rows[] = {
        {"GetModuleFileName", "GetModuleFileName failed"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "ABCDEFGHIJKLMNOPQRSTUVWX failed"},  // cut at 24
        {nullptr, "Windows API failed"},
        {"", " failed"},
    };
    for (const row& r : rows) {
        EXPECT_STREQ(windows_error(r.name, 1).what(), r.what) << (r.name ? r.name : "(null)");
    }
}

TEST(WindowsError, MessageComesFromTheSystemOnce) {
    windows_error error("OpenPrinter", ENOENT);
    const char* first = error.message();
    EXPECT_STREQ(first, strerrordesc_np(ENOENT));
    EXPECT_EQ(error.message(), first);  // same stored text, not asked again
}

TEST(WindowsError, UnknownNumberGivesUnknownError) {
    EXPECT_STREQ(windows_error("x", 987654).message(), "unknown error");
    // The largest 32-bit number must also give the fallback text.
    EXPECT_STREQ(windows_error("x", 0xFFFFFFFFu).message(), "unknown error");
}

TEST(WindowsError, GivenMessageIsKept) {
    windows_error error("OpenPrinter", 1030, "The printer or class does not exist.");
    EXPECT_STREQ(error.message(), "The printer or class does not exist.");
}

TEST(WindowsError, StandardRendering) {
    std::ostringstream out;
    out << windows_error("OpenPrinter", 5);
    EXPECT_EQ(out.str(), std::string("OpenPrinter failed (5): ") + strerrordesc_np(5));
}

TEST(WindowsError, CopyKeepsEverythingAndIsCaughtAsItsBases) {
    try {
        // Thrown as the derived type and caught by reference to the base, so nothing is sliced
        // off.
        throw socket_error("connect", ECONNREFUSED);
    } catch (const system_error& e) {
        EXPECT_STREQ(e.what(), "connect failed");
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(ECONNREFUSED));
        EXPECT_STREQ(e.message(), "Connection refused");
    }
    windows_error original("A", 2);
    (void)original.message();
    // Copied after message() has run, so the copy is taken from an error whose text was already
    // looked up.
    windows_error copy = original;
    EXPECT_STREQ(copy.message(), original.message());
    EXPECT_STREQ(copy.what(), "A failed");
}

}  // namespace
}  // namespace dolm

/*
 * Checks the error objects for failed system and socket calls: what() names the call, message()
 * gives the system's text or one supplied by the caller, and operator<< joins call, number, text
 * and subject in one line. Expected system texts come from system_text(), which has one version
 * for Windows and one for other platforms, so the tests below the #ifdef are the same on both. The
 * tests also pin down what happens to overlong names, unknown numbers and copies.
 */
#include "dolm/platform/errors.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace dolm {
namespace {

TEST(WindowsError, WhatTextNamesTheCall) {
    struct row {
        const char* name;
        const char* what;
    };
    // A null name and an empty one differ: null gets a general wording, while "" is used as it
    // stands and leaves the leading space.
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

#ifdef _WIN32
// The system's message table words its texts its own way (Windows and Wine differ); what the
// program relies on is a one-line text for every known number.
std::string system_text(std::uint32_t code) {
    // Copied into a std::string because message() returns a pointer and the temporary error is
    // gone after this statement.
    const std::string text = windows_error("x", code).message();
    EXPECT_NE(text, "unknown error") << code;
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code;
    EXPECT_NE(text.back(), ' ') << code;
    return text;
}
constexpr std::uint32_t connection_refused = 10061;  // WSAECONNREFUSED
#else
std::string system_text(std::uint32_t code) {
    // strerrordesc_np returns null for a number it doesn't know, so pass known codes only.
    return strerrordesc_np(static_cast<int>(code));
}
constexpr std::uint32_t connection_refused = ECONNREFUSED;
#endif

TEST(WindowsError, MessageComesFromTheSystemOnce) {
    windows_error error("OpenPrinter", ENOENT);
    const char* first = error.message();
    EXPECT_EQ(first, system_text(ENOENT));
    // Two char pointers are compared here by address, not by content, which is what shows that the
    // text was stored.
    EXPECT_EQ(error.message(), first);  // same stored text, not asked again
}

TEST(WindowsError, SocketCodesHaveTheirText) {
    EXPECT_EQ(socket_error("connect", connection_refused).message(),
              system_text(connection_refused));
}

TEST(WindowsError, UnknownNumberGivesUnknownError) {
    EXPECT_STREQ(windows_error("x", 987654).message(), "unknown error");
    EXPECT_STREQ(windows_error("x", 0xFFFFFFFFu).message(), "unknown error");
}

TEST(WindowsError, GivenMessageIsKept) {
    windows_error error("OpenPrinter", 1030, "The printer or class does not exist.");
    EXPECT_STREQ(error.message(), "The printer or class does not exist.");
}

TEST(WindowsError, StandardRendering) {
    std::ostringstream out;
    out << windows_error("OpenPrinter", 5);
    EXPECT_EQ(out.str(), std::string("OpenPrinter failed (5): ") + system_text(5));
}

// The file or printer an error concerns ends its line; a name too long for the object keeps its
// end, where the file's own name is.
TEST(WindowsError, SubjectEndsTheRendering) {
    std::ostringstream out;
    out << windows_error("OpenPrinter", 1030, "The printer or class does not exist.").about("q");
    EXPECT_EQ(out.str(), "OpenPrinter failed (1030): The printer or class does not exist.: q");
    // 2011 characters in all, against a subject that must stay below 512 with its leading "..."
    // included.
    const std::string long_name = std::string(2000, 'd') + "/report.pdf";
    windows_error error("StartDoc", 2);
    error.about(long_name);
    const std::string subject = error.subject();
    EXPECT_LT(subject.size(), 512u);
    EXPECT_EQ(subject.rfind("...", 0), 0u);
    EXPECT_TRUE(subject.ends_with("dddd/report.pdf"));
}

TEST(WindowsError, CopyKeepsEverythingAndIsCaughtAsItsBases) {
    try {
        throw socket_error("connect", connection_refused);
    } catch (const system_error& e) {
        EXPECT_STREQ(e.what(), "connect failed");
        EXPECT_EQ(e.code(), connection_refused);
        EXPECT_EQ(e.message(), system_text(connection_refused));
    }
    windows_error original("A", 2);
    (void)original.message();
    // Copied after message() has run, so the copy is taken from an object that already holds its
    // text.
    windows_error copy = original;
    EXPECT_STREQ(copy.message(), original.message());
    EXPECT_STREQ(copy.what(), "A failed");
}

}  // namespace
}  // namespace dolm

// The program's own exception types and the one-line rendering of a system error.
//
// Every failure in dolm travels as an exception. A failed system call raises a windows_error
// (named so after the family of calls it reports; on Linux it carries errno, a CUPS status or
// another system code) that names the call; a failed socket call raises socket_error; a
// command-line syntax error raises args_error, which the entry point answers with the banner.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string_view>

namespace dolm {

// Abstract base of the errors the operating system reports.
class system_error : public virtual std::exception {
  public:
    // The system's error number.
    virtual std::uint32_t code() const noexcept = 0;
    // The system's description of that number; owned by the error object.
    virtual const char* message() const noexcept = 0;
    // The file or printer the failure concerns, as the user named it; empty when none.
    virtual const char* subject() const noexcept { return ""; }
};

// One failed system call. All texts live in fixed arrays inside the object: building, copying,
// throwing and reporting one allocates no heap memory.
class windows_error : public virtual system_error {
  public:
    // name: the failed call (cut to 24 characters), may be null; code: the error number read
    // right after the call. The message is looked up from the code on the first message() call.
    windows_error(const char* name, std::uint32_t code) noexcept;
    // As above, with the description already known (for example CUPS's own text for a CUPS
    // status, which no system table holds). An empty or null text falls back to the lookup.
    windows_error(const char* name, std::uint32_t code, const char* message) noexcept;

    std::uint32_t code() const noexcept override;
    // Looks the description up on the first call only; "unknown error" when there is none.
    // An error object is handled by one thread at a time.
    const char* message() const noexcept override;
    // The call's name followed by " failed", or "Windows API failed" without a name.
    const char* what() const noexcept override;
    const char* subject() const noexcept override;
    // Names the file or printer the failure concerns; a name longer than the object holds keeps
    // its end. Returns the object, so a throw can name it: throw windows_error(...).about(f).
    windows_error& about(std::string_view name) noexcept;

  private:
    std::uint32_t code_;
    char what_[32];
    mutable char message_[128];
    char subject_[512];
};

// One failed socket call: its code is the socket layer's errno (or resolver code).
class socket_error : public virtual windows_error {
  public:
    socket_error(const char* name, std::uint32_t code) noexcept : windows_error(name, code) {}
    socket_error(const char* name, std::uint32_t code, const char* message) noexcept
        : windows_error(name, code, message) {}
};

// A syntax error of the command line, or an unknown help topic. Carries no text of its own.
class args_error : public virtual std::exception {
  public:
    const char* what() const noexcept override { return "args_error"; }
};

// The standard rendering: what(), " (", code, "): ", message, then ": " and the subject when
// there is one. No line end is added.
std::ostream& operator<<(std::ostream& out, const system_error& error);

// Writes the error being handled as one line's text (a server's log line, the reason it gives a
// client): a system_error's standard rendering, another standard exception's message, or
// "unknown exception". REQUIRES: called inside a catch block.
void write_current_error(std::ostream& out);

}  // namespace dolm

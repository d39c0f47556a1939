/*
 * Builds the errors of failed system calls and renders them as text. The constructors store the
 * call's name and code; the description may wait until message() first needs it, and about() adds
 * the subject later. The stream operator joins these parts, and write_current_error falls back to
 * plainer text for other exceptions.
 */
#include "dolm/platform/errors.h"

#include <cstring>
#include <ostream>

#include "dolm/platform/error_text.h"

namespace dolm {

namespace {

// 24 characters plus " failed" and its zero (8 bytes) exactly fill the 32 bytes of what_.
constexpr std::size_t name_limit = 24;

// Cuts text that does not fit; size must be at least 1, or size - 1 wraps around.
void copy_text(char* target, std::size_t size, const char* text) noexcept {
    std::size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(target, text, n);
    target[n] = '\0';
}

}  // namespace

windows_error::windows_error(const char* name, std::uint32_t code) noexcept : code_(code) {
    message_[0] = '\0';
    subject_[0] = '\0';
    if (name == nullptr) {
        copy_text(what_, sizeof what_, "Windows API failed");
        return;
    }
    std::size_t n = strnlen(name, name_limit);
    std::memcpy(what_, name, n);
    std::memcpy(what_ + n, " failed", sizeof " failed");
}

windows_error::windows_error(const char* name, std::uint32_t code, const char* message) noexcept
    : windows_error(name, code) {
    if (message != nullptr) copy_text(message_, sizeof message_, message);
}

std::uint32_t windows_error::code() const noexcept {
    return code_;
}

const char* windows_error::message() const noexcept {
    // An empty first byte means not looked up yet; storing the fallback too spares later calls the
    // lookup.
    if (message_[0] == '\0' && !system_message_text(code_, message_, sizeof message_)) {
        copy_text(message_, sizeof message_, "unknown error");
    }
    return message_;
}

const char* windows_error::what() const noexcept {
    return what_;
}

const char* windows_error::subject() const noexcept {
    return subject_;
}

windows_error& windows_error::about(std::string_view name) noexcept {
    constexpr std::string_view cut = "...";
    std::size_t at = 0;
    // With 512 bytes, a 600-byte name loses its first 92: "..." plus the last 508 and the zero
    // fill the array.
    if (name.size() >= sizeof subject_) {
        // The end of a long path names the file; its start is the least telling part.
        name.remove_prefix(name.size() - (sizeof subject_ - 1 - cut.size()));
        std::memcpy(subject_, cut.data(), cut.size());
        at = cut.size();
    }
    std::memcpy(subject_ + at, name.data(), name.size());
    subject_[at + name.size()] = '\0';
    return *this;
}

std::ostream& operator<<(std::ostream& out, const system_error& error) {
    out << error.what() << " (" << error.code() << "): " << error.message();
    if (*error.subject() != '\0') out << ": " << error.subject();
    return out;
}

void write_current_error(std::ostream& out) {
    try {
        // Rethrows the exception being handled to match its type; system_error derives from
        // std::exception, so its handler must come first.
        throw;
    } catch (const system_error& error) {
        out << error;
    } catch (const std::exception& error) {
        out << error.what();
    } catch (...) {
        out << "unknown exception";
    }
}

}  // namespace dolm

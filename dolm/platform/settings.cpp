#include "dolm/platform/settings.h"

#include <cstdlib>

namespace dolm {

std::uint64_t setting_value(const setting& s) {
    const char* text = std::getenv(s.name);
    if (text == nullptr || *text == '\0') return s.fallback;
    std::uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return s.fallback;
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        value = value * 10 + digit;
        if (value > max_setting) value = max_setting;  // and stays there
    }
    if (value == 0) return s.fallback;
    return value < max_setting ? value : max_setting;
}

std::string setting_text(const text_setting& s) {
    const char* text = std::getenv(s.name);
    return text != nullptr && *text != '\0' ? text : s.fallback;
}

std::vector<std::string> setting_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text + ' ') {
        if (c == ' ' || c == ',' || c == '\t' || c == '\n') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

}  // namespace dolm

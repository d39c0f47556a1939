// ZtParms: an option text parsed into an ordered set of named options.
//
// Option texts reach the viewer from its command line, from a second start, from the open
// dialog, from the parameter lines a document source sends first on a connection, and from
// INI values named by "-tag". A text is a sequence of tokens separated by white space; a token
// in double quotes may hold white space. Tokens that start with "-" are option names, a token
// that follows a name and does not start with "-" is its value.
//
// Thread-safety: a set is used by one thread at a time. Plain C++, no Qt.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A malformed option text. Carries only its message, cut to 511 bytes.
class ZtParmsError : public std::exception {
  public:
    explicit ZtParmsError(std::string_view text) noexcept;
    const char* what() const noexcept override { return m_text; }

  private:
    char m_text[512];
};

// Where an option text comes from. Only the process's own command line may write a file:
// from anywhere else (a second start's hand-over, the open dialog, a document source) "-dump" is
// stored like any option but the listing is not written.
enum class ZtParmsOrigin { commandLine, outside };

// The decimal value of an option text as the viewer reads numbers: leading blanks, an optional
// sign, then digits up to the first other byte; a text that is not a number gives 0. Values
// beyond the 32-bit range saturate.
int ZtDecimal(std::string_view text) noexcept;

class ZtParms {
  public:
    struct Option {
        std::string name;
        std::optional<std::string> value;  // absent: the option was given without a value
    };

    // Without a section "-tag" expands nothing (connection documents).
    ZtParms();
    // section: the INI section "-tag" names are looked up in (the main window uses "RIDOVAZO");
    // iniPath: the INI file (ZtSettings::iniPath).
    explicit ZtParms(std::string section, std::string iniPath = {});
    // Same section, INI path, options and values in the same order; depth 0.
    ZtParms(const ZtParms& other);
    ZtParms& operator=(const ZtParms& other);
    ~ZtParms();

    // Adds the options of text to the set; "-tag NAME" is replaced by the options of the INI
    // value NAME of the set's section. At the end, if the set has "-dump" and origin is the
    // command line, the listing is written to the file "-dump" names ("ZtParms.debug" without a
    // value). The text ends at its first NUL byte. Throws ZtParmsError on a malformed text (the
    // set is then left as far as it got; callers discard it).
    void parse(std::string_view text, ZtParmsOrigin origin = ZtParmsOrigin::outside);

    // As parse, for a command line that is already a list: every argument is one token, taken as
    // it is (quotes and blanks in it are its own bytes), and the argument after "-f" is always
    // its value, even one that starts with "-", so a file name never becomes an option.
    void parseArguments(const std::vector<std::string>& arguments,
                        ZtParmsOrigin origin = ZtParmsOrigin::outside);

    // Replaces the value of name in place, or appends the option.
    void set(std::string_view name, std::optional<std::string> value);
    // True if the option is present, with or without a value.
    bool has(std::string_view name) const;
    // The option's value if present and given one; otherwise def.
    std::optional<std::string> value(std::string_view name,
                                     std::optional<std::string> def = std::nullopt) const;

    // Creates or replaces file with one line per option in list order: name=value, or
    // name=null for an option without a value. False when the file cannot be written; the
    // listing is a diagnostic aid, so parse ignores that.
    bool dump(const std::string& file) const;

    const std::optional<std::string>& section() const { return m_section; }
    const std::vector<Option>& options() const { return m_options; }

    // The INI file of this set.
    const std::string& iniPath() const { return m_iniPath; }
    void setIniPath(std::string path) { m_iniPath = std::move(path); }

  private:
    template <typename Tokens>
    void parseTokens(Tokens& tokens, ZtParmsOrigin origin);
    void expandTag(const std::string& name, ZtParmsOrigin origin);

    std::optional<std::string> m_section;
    int m_depth = 0;  // nesting of "-tag" expansion; at most 20
    std::vector<Option> m_options;
    std::unordered_map<std::string, std::size_t> m_index;  // name -> position in m_options
    std::string m_iniPath;
};

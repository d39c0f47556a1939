/*
 * Runs parse_command_line and its helpers over tables of argument lists and compares the outcome.
 * The parse helper turns a few words into an argv; accepted rows then check the command number and
 * the filled command_args, while refused rows expect args_error or the exact text of a
 * value_error. Later tests go a level down, to option_flag and split_fields, and then to the
 * option and command rows, whose bit masks have to keep certain rules. Each table row is parsed
 * into a fresh command_args, so rows do not depend on one another.
 */
#include "dolm/front/command_line.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/platform/errors.h"

namespace dolm {
namespace {

// Parses an argument list (without the program name).
int parse(std::initializer_list<const char*> words, command_args& args) {
    // The first string stands in for the program name, which parse_command_line skips.
    std::vector<std::string> storage{"dolm"};
    for (const char* w : words) storage.emplace_back(w);
    // Pointers are taken in a second loop, once storage has stopped growing: a reallocation would
    // move the strings and leave earlier pointers dangling.
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    // No count is passed, so this null is what marks the end of the arguments.
    argv.push_back(nullptr);
    // The strings die when this returns, yet the tests read args afterwards. Whatever command_args
    // keeps must therefore be its own copy, not a pointer into argv.
    return parse_command_line(argv.data(), args);
}

// One command line that must parse. The array behind words lives as long as the case table it is
// written in, so a case must not outlive that table. An empty check means that the command number
// alone is compared.
struct accepted_case {
    const char* why;
    std::initializer_list<const char*> words;
    int command;
    std::function<void(const command_args&)> check;
};

TEST(CommandLine, AcceptedCommandLines) {
    // Asked once here and captured by value in the cases that expect the default host, since the
    // name differs from machine to machine.
    const std::string host = local_host_name();
    const accepted_case cases[] = {
        {"no arguments print stdin with every default",
         {},
         cmd_print,
         [](const command_args& a) {
             EXPECT_EQ(a.target, "");
             EXPECT_EQ(a.input_file, "");
             EXPECT_EQ(a.copies, 1u);
             EXPECT_EQ(a.lines_per_page, 66u);
             EXPECT_EQ(a.layout, document_layout{});
             EXPECT_FALSE(a.remote);
         }},
        {"raw to the default printer",
         {"-raw", "-n", "2"},
         cmd_raw,
         [](const command_args& a) {
             // The printer after -raw is optional. The next word, -n, is a keyword and not a plain
             // argument, so it is left to be read as an option and the target stays empty.
             EXPECT_EQ(a.target, "");
             EXPECT_EQ(a.copies, 2u);
         }},
        {"raw to a named printer with CR LF",
         {"-raw", "P1", "-crlf"},
         cmd_raw,
         [](const command_args& a) {
             EXPECT_EQ(a.target, "P1");
             EXPECT_TRUE(a.crlf);
         }},
        {"xml to a file from a file, pages only at form feeds",
         {"-xml", "out.xml", "-f", "in.txt", "-len", "0"},
         cmd_xml,
         [](const command_args& a) {
             EXPECT_EQ(a.target, "out.xml");
             EXPECT_EQ(a.input_file, "in.txt");
             EXPECT_EQ(a.lines_per_page, 0u);
         }},
        {"two bitmaps, the second placed",
         {"-bg", "a.bmp", "-bg", "b.bmp", "10:20"},
         cmd_print,
         [](const command_args& a) {
             // ASSERT leaves the lambda at a wrong size, before the indexing below could run past
             // the end of the vector.
             ASSERT_EQ(a.layout.bitmaps.size(), 2u);
             EXPECT_EQ(a.layout.bitmaps[0], (bitmap_type{"a.bmp", 0, 0, 0, 0}));
             // 10:20 fills the first two numbers; the sizes that were not given stay 0.
             EXPECT_EQ(a.layout.bitmaps[1], (bitmap_type{"b.bmp", 10, 20, 0, 0}));
         }},
        {"-n after -bg is not a position",
         {"-bg", "a.bmp", "-n", "2"},
         cmd_print,
         [](const command_args& a) {
             ASSERT_EQ(a.layout.bitmaps.size(), 1u);
             // The word after a bitmap is optional in the same way as a printer after -raw: -n is
             // a keyword, so it starts a new option and the position stays 0, 0.
             EXPECT_EQ(a.layout.bitmaps[0], (bitmap_type{"a.bmp", 0, 0, 0, 0}));
             EXPECT_EQ(a.copies, 2u);
         }},
        {"bitmap with negative position and both sizes",
         {"-bg", "x.bmp", "-5:-7:100:200"},
         cmd_print,
         [](const command_args& a) {
             // This word also begins with a hyphen, but it matches no keyword, so it counts as a
             // plain argument and is split into four numbers.
             EXPECT_EQ(a.layout.bitmaps.at(0), (bitmap_type{"x.bmp", -5, -7, 100, 200}));
         }},
        {"-c with columns only",
         {"-c", "2"},
         cmd_print,
         [](const command_args& a) {
             EXPECT_EQ(a.layout.cols, 2u);
             // A piece that is not given keeps the value the layout started with, here one row and
             // the fill order lt.
             EXPECT_EQ(a.layout.rows, 1u);
             EXPECT_EQ(a.layout.fill, fill_lt);
         }},
        {"-c with rows only",
         {"-c", ":3"},
         cmd_print,
         [](const command_args& a) {
             // The colon comes first, so the columns piece is empty and keeps 1 while 3 lands in
             // the rows.
             EXPECT_EQ(a.layout.cols, 1u);
             EXPECT_EQ(a.layout.rows, 3u);
         }},
        {"-c fill br is 7",
         {"-c", "2:2:br"},
         cmd_print,
         [](const command_args& a) { EXPECT_EQ(a.layout.fill, fill_br); }},
        {"-c fill tr is 3",
         {"-c", "1:1:tr"},
         cmd_print,
         [](const command_args& a) { EXPECT_EQ(a.layout.fill, fill_tr); }},
        {"-m with an empty middle piece",
         {"-m", "100::200"},
         cmd_print,
         [](const command_args& a) {
             // The empty piece still holds its place: 100 goes to the first margin, the second
             // keeps 0 and 200 goes to the third.
             EXPECT_EQ(a.layout.margins, (margins_type{100, 0, 200, 0}));
         }},
        {"-m with a final colon",
         {"-m", "100:"},
         cmd_print,
         [](const command_args& a) {
             // A final colon is fine here because -m has four fields and only one is used up;
             // after the last field of an option it is an error, as with 80:66: for -fit.
             EXPECT_EQ(a.layout.margins, (margins_type{100, 0, 0, 0}));
         }},
        {"-cm keeps 360 for empty pieces",
         {"-cm", ":1:"},
         cmd_print,
         [](const command_args& a) {
             // Cell margins start at 360 twips, a quarter of an inch, and not at 0 like the page
             // margins. In :1: only the second piece has text, so only that one changes.
             EXPECT_EQ(a.layout.cell_margins, (margins_type{360, 1, 360, 360}));
         }},
        {"every graphic option together",
         {"-prn", "P2", "-h",     "srv:7000", "-f",      "in",   "-len", "60",
          "-n",   "3",  "-ls",    "-m",       "1:2:3:4", "-cw",  "120",  "-lh",
          "200",  "-c", "3:2:bl", "-cm",      "5:6:7:8", "-fit", "80:66"},
         cmd_print,
         [](const command_args& a) {
             EXPECT_EQ(a.target, "P2");
             // The endpoint srv:7000 is cut at its colon into host and port, and both are kept as
             // text.
             EXPECT_EQ(a.host, "srv");
             EXPECT_EQ(a.port, "7000");
             EXPECT_TRUE(a.remote);
             EXPECT_EQ(a.layout.orientation, orientation_landscape);
             EXPECT_EQ(a.layout.margins, (margins_type{1, 2, 3, 4}));
             EXPECT_EQ(a.layout.char_width, 120u);
             EXPECT_EQ(a.layout.line_height, 200u);
             EXPECT_EQ(a.layout.cols, 3u);
             EXPECT_EQ(a.layout.rows, 2u);
             EXPECT_EQ(a.layout.fill, fill_bl);
             EXPECT_EQ(a.layout.cell_margins, (margins_type{5, 6, 7, 8}));
             EXPECT_EQ(a.layout.fit_cols, 80u);
             EXPECT_EQ(a.layout.fit_rows, 66u);
         }},
        {"-pt is portrait",
         {"-pt"},
         cmd_print,
         [](const command_args& a) { EXPECT_EQ(a.layout.orientation, orientation_portrait); }},
        {"-h with a lone colon takes both defaults",
         {"-info", "-h", ":"},
         cmd_info,
         [host](const command_args& a) {
             // Both pieces of the lone colon are empty, so host and port keep their defaults. The
             // remote flag is still set, because it follows from -h being given and not from the
             // host it names.
             EXPECT_EQ(a.host, host);
             EXPECT_EQ(a.port, "60000");
             EXPECT_TRUE(a.remote);
         }},
        {"-h with a host only",
         {"-info", "-h", "srv"},
         cmd_info,
         [](const command_args& a) {
             EXPECT_EQ(a.host, "srv");
             EXPECT_EQ(a.port, "60000");
         }},
        {"-install alone defaults its endpoint",
         {"-install"},
         cmd_install,
         [host](const command_args& a) {
             EXPECT_EQ(a.host, host);
             EXPECT_EQ(a.port, "60000");
             // Same host and port as for a lone colon after -h, but a service command's endpoint
             // does not make the run remote.
             EXPECT_FALSE(a.remote);
         }},
        {"-install with an endpoint",
         {"-install", "srv:6000"},
         cmd_install,
         [](const command_args& a) {
             EXPECT_EQ(a.host, "srv");
             EXPECT_EQ(a.port, "6000");
         }},
        {"-remove", {"-remove"}, cmd_remove, nullptr},
        {"-install-startup",
         {"-install-startup", ":61000"},
         cmd_install_startup,
         [host](const command_args& a) {
             // The host piece before the colon is empty, so the local name stays and only the port
             // changes.
             EXPECT_EQ(a.host, host);
             EXPECT_EQ(a.port, "61000");
         }},
        {"-remove-startup", {"-remove-startup"}, cmd_remove_startup, nullptr},
        {"-start", {"-start"}, cmd_start, nullptr},
        {"-stop", {"-stop", "127.0.0.1:1"}, cmd_stop, nullptr},
        {"-service", {"-service", "h:p"}, cmd_service, nullptr},
        {"-console", {"-console"}, cmd_console, nullptr},
        {"-info alone", {"-info"}, cmd_info, nullptr},
        {"-help with a topic",
         {"-help", "prn"},
         cmd_help,
         [](const command_args& a) { EXPECT_EQ(a.help_topic, "prn"); }},
        {"a value may begin with a hyphen",
         {"-f", "-x"},
         cmd_print,
         [](const command_args& a) { EXPECT_EQ(a.input_file, "-x"); }},
        {"a number with trailing blanks is accepted",
         {"-n", "5 \t"},
         cmd_print,
         [](const command_args& a) { EXPECT_EQ(a.copies, 5u); }},
        {"options in any order",
         {"-f", "in", "-raw"},
         cmd_raw,
         [](const command_args& a) { EXPECT_EQ(a.input_file, "in"); }},
    };
    for (const accepted_case& c : cases) {
        // Puts the case's title on any failure below, including those raised inside its check,
        // which would otherwise show only a line in a lambda.
        SCOPED_TRACE(c.why);
        // A new object for each case: the defaults can be checked, and a value left by one case
        // cannot satisfy the next.
        command_args args;
        EXPECT_EQ(parse(c.words, args), c.command);
        // The test is needed because calling an empty std::function throws std::bad_function_call.
        if (c.check) c.check(args);
    }
}

struct refused_case {
    const char* why;
    std::initializer_list<const char*> words;
};

// Covers errors in the shape of a command line: a missing value, a keyword where a value belongs,
// a repeated option, an option its command does not take. For example -prn -n 2 fails because -n
// is a keyword and cannot name the printer, while -f -x is accepted above because -x is none.
// Repeating is not wrong for all options: -bg may come twice, -n may not.
TEST(CommandLine, SyntaxErrorsRaiseArgsError) {
    const refused_case cases[] = {
        {"-prn without its printer", {"-prn"}},
        {"-prn followed by a keyword", {"-prn", "-n", "2"}},
        {"xml never runs remotely", {"-xml", "-h", "srv"}},
        {"an option twice", {"-n", "2", "-n", "3"}},
        {"portrait and landscape together", {"-pt", "-ls"}},
        {"portrait twice", {"-pt", "-pt"}},
        {"-bg as the last argument", {"-bg"}},
        {"-c with a fourth piece", {"-c", "2:2:lt:5"}},
        {"-fit with a final colon leaves text for a third field", {"-fit", "80:66:"}},
        {"a service command with another option", {"-install", "-h", "srv"}},
        {"a service endpoint with a third piece", {"-install", "a:b:c"}},
        {"an unknown option", {"-x"}},
        {"a stray plain argument", {"foo"}},
        {"an empty argument", {""}},
        {"an empty argument after a valid option", {"-n", "2", ""}},
        {"-help without a topic", {"-help"}},
        {"-help with another option", {"-help", "prn", "-n", "2"}},
        {"-crlf alone", {"-crlf"}},
        {"-crlf with graphic options", {"-crlf", "-n", "2"}},
        {"-info with a graphic option", {"-info", "-n", "2"}},
        {"-raw with -len", {"-raw", "-len", "3"}},
        {"two commands", {"-info", "-raw"}},
        {"-console with a keyword after it", {"-console", "-info"}},
        {"a plain argument after an optional value", {"-raw", "P1", "P2"}},
        {"-h without a value", {"-info", "-h"}},
        {"-m without a value", {"-m"}},
    };
    for (const refused_case& c : cases) {
        command_args args;
        // Only the exception type is compared, so the wording of these errors may change freely. A
        // row that fails does not stop the ones after it.
        EXPECT_THROW(parse(c.words, args), args_error) << c.why;
    }
}

// Every number at the ends of its option's range is taken; a sign, blanks after it and leading
// zeros are taken as they always were.
TEST(CommandLine, NumbersAtTheEndsOfTheirRanges) {
    struct row {
        std::initializer_list<const char*> words;
        std::function<void(const command_args&)> check;
    };
    const row rows[] = {
        {{"-n", "1", "-len", "0", "-cw", "0", "-lh", "1"},
         [](const command_args& a) {
             // The lower ends differ: copies and line height start at 1, while page length and
             // character width may be 0.
             EXPECT_EQ(a.copies, 1u);
             EXPECT_EQ(a.lines_per_page, 0u);
             EXPECT_EQ(a.layout.char_width, 0u);
             EXPECT_EQ(a.layout.line_height, 1u);
         }},
        {{"-n", "999", "-len", "999", "-cw", "72000", "-lh", "72000"},
         [](const command_args& a) {
             EXPECT_EQ(a.copies, 999u);
             EXPECT_EQ(a.lines_per_page, 999u);
             // In twips, 1440 to the inch, 72000 is 50 inches.
             EXPECT_EQ(a.layout.char_width, 72000u);
             EXPECT_EQ(a.layout.line_height, 72000u);
         }},
        {{"-m", "72000:0:72000:0", "-cm", "0:72000:0:72000", "-c", "100:100:br", "-fit", "1000:0"},
         [](const command_args& a) {
             EXPECT_EQ(a.layout.margins, (margins_type{72000, 0, 72000, 0}));
             EXPECT_EQ(a.layout.cell_margins, (margins_type{0, 72000, 0, 72000}));
             EXPECT_EQ(a.layout.cols, 100u);
             EXPECT_EQ(a.layout.rows, 100u);
             EXPECT_EQ(a.layout.fit_cols, 1000u);
         }},
        {{"-bg", "a.bmp", "-72000:72000:72000:0", "-n", "+2 ", "-len", "0066"},
         [](const command_args& a) {
             // A minus sign is valid only for the position; the sizes after it start at 0.
             EXPECT_EQ(a.layout.bitmaps.at(0), (bitmap_type{"a.bmp", -72000, 72000, 72000, 0}));
             EXPECT_EQ(a.copies, 2u);
             // 0066 is read as decimal 66. Taken as octal, the way C reads a leading zero, it
             // would give 54.
             EXPECT_EQ(a.lines_per_page, 66u);
         }},
        {{"-fit", "auto"}, [](const command_args& a) { EXPECT_TRUE(a.fit_auto); }},
    };
    for (const row& r : rows) {
        command_args args;
        // ASSERT ends the test here, so a check never looks at the arguments of a line that chose
        // another command. Rows have no title; the first word names them, which requires that no
        // row is empty.
        ASSERT_EQ(parse(r.words, args), cmd_print) << *r.words.begin();
        r.check(args);
    }
}

// A value that is no number, or a number outside its option's range, or a word the option does
// not know, is refused with the option, the value as given and what the option takes.
TEST(CommandLine, ValuesOutsideTheirRangeAreRefusedWithTheOption) {
    struct row {
        std::initializer_list<const char*> words;
        const char* error;
    };
    // The large numbers guard against narrowing before the range check: 4294967297 is 2^32 + 1 and
    // would wrap to a valid 1 copy, and 4294967296 would wrap to a width of 0. A blank before a
    // number is refused although blanks after it are accepted. For values with several pieces the
    // message quotes the whole value, 1:x and not just x.
    const row rows[] = {
        {{"-n", "-1"}, "valore non valido per -n: -1 (un numero da 1 a 999)"},
        {{"-n", "0"}, "valore non valido per -n: 0 (un numero da 1 a 999)"},
        {{"-n", "1000"}, "valore non valido per -n: 1000 (un numero da 1 a 999)"},
        {{"-n", "x"}, "valore non valido per -n: x (un numero da 1 a 999)"},
        {{"-n", " 5"}, "valore non valido per -n:  5 (un numero da 1 a 999)"},
        {{"-n", "+"}, "valore non valido per -n: + (un numero da 1 a 999)"},
        {{"-raw", "-n", "4294967297"},
         "valore non valido per -n: 4294967297 (un numero da 1 a 999)"},
        {{"-len", "  "}, "valore non valido per -len:    (un numero da 0 a 999)"},
        {{"-len", "99999999999999999999999"},
         "valore non valido per -len: 99999999999999999999999 (un numero da 0 a 999)"},
        {{"-cw", "4294967296"}, "valore non valido per -cw: 4294967296 (un numero da 0 a 72000)"},
        {{"-lh", "0"}, "valore non valido per -lh: 0 (un numero da 1 a 72000)"},
        {{"-m", "1:x"}, "valore non valido per -m: 1:x (numeri da 0 a 72000)"},
        {{"-cm", "72001"}, "valore non valido per -cm: 72001 (numeri da 0 a 72000)"},
        {{"-c", "0:1"},
         "valore non valido per -c: 0:1 (colonne e righe da 1 a 100, ordine lt, tl, rt, tr, lb, "
         "bl, rb o br)"},
        {{"-c", "2:2:xy"},
         "valore non valido per -c: 2:2:xy (colonne e righe da 1 a 100, ordine lt, tl, rt, tr, "
         "lb, bl, rb o br)"},
        {{"-fit", "1001:66"},
         "valore non valido per -fit: 1001:66 (colonne e righe da 0 a 1000, o auto)"},
        {{"-fit", "Auto"},
         "valore non valido per -fit: Auto (colonne e righe da 0 a 1000, o auto)"},
        {{"-bg", "a.bmp", "1:2:3:z"},
         "valore non valido per -bg: 1:2:3:z (posizione da -72000 a 72000, dimensioni da 0 a "
         "72000)"},
        {{"-bg", "a.bmp", "3000000000"},
         "valore non valido per -bg: 3000000000 (posizione da -72000 a 72000, dimensioni da 0 a "
         "72000)"},
    };
    for (const row& r : rows) {
        command_args args;
        // A try block instead of EXPECT_THROW, because the message has to be compared too. An
        // exception that is not a value_error passes this handler, and gtest then fails the test
        // without reaching the later rows.
        try {
            parse(r.words, args);
            ADD_FAILURE() << r.error << ": accepted";
        } catch (const value_error& e) {
            EXPECT_STREQ(e.what(), r.error);
        }
    }
}

// option_flag maps a word to a bit mask: 0 for no text, bit 0 for text that is no keyword, and
// higher bits for the keywords.
TEST(CommandLine, OptionFlags) {
    EXPECT_EQ(option_flag(nullptr), 0u);
    EXPECT_EQ(option_flag(""), 0u);
    // Not being a keyword is what lets -5 pass as a value, such as the start of a bitmap position.
    EXPECT_EQ(option_flag("-5"), 1u);
    EXPECT_EQ(option_flag("-H"), 1u);  // case matters, no abbreviation
    EXPECT_EQ(option_flag("-he"), 1u);
    EXPECT_EQ(option_flag("-install"), 1u << 1);
    // -pt and -ls have bit 19 in common and one bit each of their own. The common bit shows that
    // they clash when given together; the other one tells them apart.
    EXPECT_EQ(option_flag("-pt"), (1u << 19) | (1u << 20));
    EXPECT_EQ(option_flag("-ls"), (1u << 19) | (1u << 21));
    EXPECT_EQ(option_flag("-bg"), 1u << 28);
}

// split_fields writes the pieces of a word over fields that already hold defaults, and the size of
// the vector is the largest number of pieces. The last argument says whether the word may be
// absent. The calls share one vector, so their order matters.
TEST(CommandLine, SplitFields) {
    std::vector<std::string> fields{"a", "b"};
    EXPECT_FALSE(split_fields("-n", fields, true));  // optional, not a plain argument
    EXPECT_FALSE(split_fields(nullptr, fields, true));
    EXPECT_EQ(fields, (std::vector<std::string>{"a", "b"}));
    // The same word that gave false when optional is an error when the value is required.
    EXPECT_THROW(split_fields("-n", fields, false), args_error);
    EXPECT_TRUE(split_fields("x", fields, false));
    EXPECT_EQ(fields, (std::vector<std::string>{"x", "b"}));
    EXPECT_TRUE(split_fields(":y", fields, false));
    // The x comes from the call before: the empty first piece left it alone and only the second
    // field was written.
    EXPECT_EQ(fields, (std::vector<std::string>{"x", "y"}));
    // The second field ends at the last colon, and there is no third field to take what follows
    // it.
    EXPECT_THROW(split_fields("1:2:", fields, false), args_error);
}

// The rows are read by loops that trust a few rules; a new row that breaks one would change
// which command a command line selects, or what the usage texts say.
TEST(CommandLine, RowsKeepTheRulesTheLoopsRelyOn) {
    // Gathers the command bits of all option rows, for the check on the command rows further down.
    std::uint32_t taken_by_any = 0;
    for (const option_row& option : option_rows()) {
        SCOPED_TRACE(option.keyword);
        EXPECT_EQ(option_flag(option.keyword), option.flag);  // keywords are unique
        // The plain argument bit must stay free, or an option could not be told from a value.
        EXPECT_EQ(option.flag & plain_argument, 0u);
        // With an empty mask no command would accept the option.
        EXPECT_NE(option.commands, 0u);
        taken_by_any |= option.commands;
        if (option.usage != nullptr) {  // "-n      : ..." lines up after its keyword
            // Position 0 means the text starts with the keyword, and the added blank keeps a
            // longer keyword from matching.
            EXPECT_EQ(std::string(option.usage).find(std::string(option.keyword) + " "), 0u);
            // For -n, two characters and six blanks fill positions 0 to 7, so the colon stands at
            // 8.
            EXPECT_EQ(std::string(option.usage).find(':'), 8u);
        }
    }
    // A command keyword is taken by its own command alone, so no two rows compete for a set of
    // options and the order of the command rows does not matter.
    for (const command_row& command : command_rows()) {
        SCOPED_TRACE(command.summary);
        // Compares addresses, so the lookup must return this very row. Two rows with the same
        // number would fail, since the lookup can give only one of them.
        EXPECT_EQ(&command_row_of(command.number), &command);
        // The shift binds tighter than &, so this picks the command's own bit: some option row has
        // to accept the command.
        EXPECT_NE(taken_by_any >> command.number & 1, 0u);
        if (command.keyword == nullptr) continue;
        for (const option_row& option : option_rows()) {
            if ((option.flag & option_flag(command.keyword)) != 0) {
                // Equality and not a bit test: the mask must hold this command's bit and no other.
                EXPECT_EQ(option.commands, std::uint32_t{1} << command.number) << option.keyword;
            }
        }
    }
}

TEST(CommandLine, UsageTopics) {
    for (const char* topic : {"service", "info", "raw", "xml", "prn"}) {
        const char* text = usage_text(topic);
        // Must stop here on null, since building a std::string from a null pointer is undefined.
        ASSERT_NE(text, nullptr) << topic;
        std::string s(text);
        EXPECT_EQ(s.substr(s.size() - 2), "\n\n") << topic;  // each text ends with an empty line
    }
    EXPECT_EQ(usage_text("foo"), nullptr);
    EXPECT_EQ(usage_text("PRN"), nullptr);
    // The same port that the parsing cases expect when an endpoint leaves it out.
    EXPECT_EQ(default_port(), "60000");
    EXPECT_FALSE(local_host_name().empty());
}

}  // namespace
}  // namespace dolm

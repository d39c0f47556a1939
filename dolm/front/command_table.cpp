/*
 * Turns the words of the command line into fields of command_args, and holds the constant rows
 * that drive parsing, command choice and help. The parse loop finds an option's row and calls its
 * read function with an option_values whose index is the loop's own counter, so taking a value
 * also moves the loop past it. A reader first fetches text, which option_values remembers as the
 * current value, and then converts it with number, whose refusal quotes that remembered value; the
 * fetch must therefore come first. Once the options are read, their bits select a command row, and
 * that row's run function passes the filled command_args on to the server, the service or the
 * output stream.
 */
#include "dolm/front/command_table.h"

#include <array>
#include <ostream>

#include "dolm/base/port_number.h"
#include "dolm/base/server.h"
#include "dolm/base/service.h"
#include "dolm/front/command_line.h"
#include "dolm/platform/errors.h"

namespace dolm {

namespace {

// Tests a fixed set of characters, so the result does not depend on the locale and a negative char
// is harmless.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// The slot after the keyword may be the null that ends argv; option_flag gives 0 for it and for an
// empty argument, so both are refused before the index moves. A keyword is refused too: in "-f -n"
// the "-n" is not taken as a file name. "-1" is no keyword, so it passes here and is left to
// number to judge.
const char* option_values::required() {
    const char* value = argv_[index_ + 1];
    if (option_flag(value) != plain_argument) throw args_error();
    ++index_;
    return value_ = value;
}

// An empty argument is not taken either. It stays in place for the parse loop, which finds no
// option row for it and raises args_error.
const char* option_values::optional() {
    const char* value = argv_[index_ + 1];
    if (option_flag(value) != plain_argument) return nullptr;
    ++index_;
    return value_ = value;
}

// split_fields looks at the next argument before the index moves, and raises args_error itself
// when that argument is missing, a keyword or has too many pieces. The number of defaults thus
// sets how many pieces are allowed. value_ keeps the whole argument, not one piece, for use in a
// refusal.
std::vector<std::string> option_values::fields(std::vector<std::string> defaults) {
    split_fields(argv_[index_ + 1], defaults, false);
    value_ = argv_[++index_];
    return defaults;
}

// When nothing is taken, value_ still points to the value before, if there was one. The defaults
// then go through number like typed text, so each must lie within its own range.
std::vector<std::string> option_values::optional_fields(std::vector<std::string> defaults) {
    if (split_fields(argv_[index_ + 1], defaults, true)) value_ = argv_[++index_];
    return defaults;
}

// Works on the text from both ends: it drops white space at the end, takes a permitted sign, then
// reads digits. With a range of 1 to 999, "+5 " gives 5, " 5" is refused at the space, and "-1" is
// refused at the hyphen because the sign is not taken.
std::int64_t option_values::number(const std::string& text, number_range range,
                                   const char* takes) const {
    std::size_t end = text.size();
    while (end > 0 && is_space(text[end - 1])) --end;
    std::size_t at = 0;
    bool negative = false;
    if (at < end && (text[at] == '+' || (text[at] == '-' && range.min < 0))) {
        negative = text[at] == '-';
        ++at;
    }
    // Catches text with no digits left, such as a lone "+" or only white space, which the loop
    // below would otherwise turn into 0.
    if (at == end) refuse(takes);
    std::int64_t value = 0;
    for (; at < end; ++at) {
        if (text[at] < '0' || text[at] > '9') refuse(takes);
        // Past the range already: no need to read on (and no overflow).
        if (value > range.max && value > -range.min) refuse(takes);
        // Before this step the value is at most the larger of range.max and -range.min. With a
        // limit of 72000 the result is at most 720009, far inside 64 bits, however many digits
        // follow. Leading zeros do no harm: "0005" is 5.
        value = value * 10 + (text[at] - '0');
    }
    if (negative) value = -value;
    // The test in the loop sees the value only before a digit is added, so the last digit is
    // judged here: for a limit of 999, "1000" passes the loop with 100 before its last digit and
    // is refused now. The lower bound is tested only here, as with "0" copies.
    if (value < range.min || value > range.max) refuse(takes);
    return value;
}

// Quotes the whole argument even if one field is wrong: "-m 10:x" reports "10:x". It does not
// return, which is why callers go on without an else.
void option_values::refuse(const char* takes) const {
    throw value_error(std::string("valore non valido per ") + keyword_ + ": " + value_ + " (" +
                      takes + ")");
}

namespace {

// n must stay below 32, the width of the flag word. Bit 0 is taken by plain_argument, so option
// rows start at bit 1.
constexpr std::uint32_t bit(int n) {
    return std::uint32_t{1} << n;
}

// Names for the repeatable column of the option rows, where a bare true or false would say little.
constexpr bool once = false;
constexpr bool repeatable = true;

constexpr std::uint32_t service_commands =
    commands_of(cmd_install, cmd_remove, cmd_install_startup, cmd_remove_startup, cmd_start,
                cmd_stop, cmd_service, cmd_console);
constexpr std::uint32_t graphic = commands_of(cmd_print);

// The ranges of the numbers, from what printers can do. Lengths are twips up to 72000 (50
// inches: wider than the sheets and rolls of the widest printers); a character may be 0 wide
// (the face's own width for its height), a line may not be 0 high. Copies from 1 to 999, as
// printer drivers count them; pages of up to 999 lines (0: a page ends only at a form feed);
// a sheet of up to 100 x 100 cells; a fit of up to 1000 characters or lines a cell (0: none).
constexpr std::int64_t longest = 72000;
// The takes_ texts below spell these bounds out by hand, so a changed bound needs its text changed
// as well.
constexpr number_range copy_count{1, 999};
constexpr number_range page_lines{0, 999};
constexpr number_range length{0, longest};
constexpr number_range step{1, longest};
constexpr number_range cell_count{1, 100};
constexpr number_range fit_count{0, 1000};
// The one range that goes below 0, and so the one for which number accepts a minus sign.
constexpr number_range position{-longest, longest};

// What each option takes, as its refusal says it.
constexpr const char* takes_copies = "un numero da 1 a 999";
constexpr const char* takes_page_lines = "un numero da 0 a 999";
constexpr const char* takes_width = "un numero da 0 a 72000";
constexpr const char* takes_height = "un numero da 1 a 72000";
constexpr const char* takes_margins = "numeri da 0 a 72000";
constexpr const char* takes_cells =
    "colonne e righe da 1 a 100, ordine lt, tl, rt, tr, lb, bl, rb o br";
constexpr const char* takes_fit = "colonne e righe da 0 a 1000, o auto";
constexpr const char* takes_box = "posizione da -72000 a 72000, dimensioni da 0 a 72000";

// The cast loses nothing as long as the range starts at 0 or above and ends within 32 bits. The
// position range would wrap here, so read_background calls number directly for left and top.
std::uint32_t unsigned_number(const option_values& values, const std::string& text,
                              number_range range, const char* takes) {
    return static_cast<std::uint32_t>(values.number(text, range, takes));
}

// host:port of the service commands (optional) and of -h (required). Both fields are always
// stored: a service command without a value gets this machine's name and the default port.
void read_endpoint(std::vector<std::string> fields, command_args& args) {
    // A port number out of range is refused here, before a client connects, a server listens
    // or a service is written under that endpoint's name.
    port_number(fields[1]);
    // Both callers pass two defaults, and split_fields replaces entries without adding or removing
    // any, so indexes 0 and 1 exist. The port is stored as text, in the form given.
    args.host = fields[0];
    args.port = fields[1];
}

// Either half may be left out: "alpha" keeps port 60000, ":7000" keeps the local name. The
// defaults are built before the argument is looked at, so the host name is queried even when a
// host is given, and a failure of that query ends parsing in either case.
void read_service_endpoint(option_values& values, command_args& args) {
    read_endpoint(values.optional_fields({local_host_name(), default_port()}), args);
}

void read_remote_endpoint(option_values& values, command_args& args) {
    read_endpoint(values.fields({local_host_name(), default_port()}), args);
    args.remote = true;
}

// The fields run clockwise from the top, and an empty or absent one gets the fallback; a single
// number does not apply to all four sides. With fallback "360", "10::30" gives top 10, right 360,
// bottom 30 and left 360.
void read_margins(option_values& values, const char* fallback, margins_type& margins) {
    const std::vector<std::string> fields = values.fields({fallback, fallback, fallback, fallback});
    margins.top = unsigned_number(values, fields[0], length, takes_margins);
    margins.right = unsigned_number(values, fields[1], length, takes_margins);
    margins.bottom = unsigned_number(values, fields[2], length, takes_margins);
    margins.left = unsigned_number(values, fields[3], length, takes_margins);
}

// The fill orders by name, in the order of their numbers (fill_type).
constexpr std::array<const char*, 8> fill_codes{"lt", "tl", "rt", "tr", "lb", "bl", "rb", "br"};

// "2:3:tl" gives 2 columns, 3 rows and fill number 1, while "2" alone means 2:1:lt.
void read_cells(option_values& values, command_args& args) {
    const std::vector<std::string> fields = values.fields({"1", "1", "lt"});
    args.layout.cols = unsigned_number(values, fields[0], cell_count, takes_cells);
    args.layout.rows = unsigned_number(values, fields[1], cell_count, takes_cells);
    // The place of the matching name becomes the enum value, so fill_codes must keep the order of
    // fill_type. The match is exact, case included.
    std::size_t code = 0;
    while (code < fill_codes.size() && fields[2] != fill_codes[code]) ++code;
    // Must come before the cast: an unknown name leaves code at 8, one past the last entry.
    if (code == fill_codes.size()) values.refuse(takes_cells);
    args.layout.fill = static_cast<fill_type>(code);
}

// Uses required and then split_fields, rather than fields, because the word "auto" has to be
// recognised before the text is read as numbers. Only the whole word counts: "auto:5" goes on to
// number and is refused.
void read_fit(option_values& values, command_args& args) {
    const char* text = values.required();
    if (std::string_view(text) == "auto") {
        args.fit_auto = true;
        return;
    }
    // 0 means no limit, so "80" fits 80 columns and leaves the lines free. The argument has
    // already been taken by required, so this split must not move the index again.
    std::vector<std::string> fields{"0", "0"};
    split_fields(text, fields, false);
    args.layout.fit_cols = unsigned_number(values, fields[0], fit_count, takes_fit);
    args.layout.fit_rows = unsigned_number(values, fields[1], fit_count, takes_fit);
}

// A bitmap file (required), then its box l:t:w:h (optional).
void read_background(option_values& values, command_args& args) {
    // Built apart and appended only once every field has been accepted, so a refused box adds no
    // background.
    bitmap_type bitmap;
    bitmap.file = values.required();
    // Whatever plain argument follows the file is taken as its box. In "-bg a.bmp b.bmp" the
    // second name is refused as a number; a second image needs its own "-bg".
    const std::vector<std::string> fields = values.optional_fields({"0", "0", "0", "0"});
    // A box may begin with a hyphen, since "-100:50" is no keyword: it gives left -100, top 50,
    // and width and height 0.
    bitmap.left = static_cast<std::int32_t>(values.number(fields[0], position, takes_box));
    bitmap.top = static_cast<std::int32_t>(values.number(fields[1], position, takes_box));
    bitmap.width = unsigned_number(values, fields[2], length, takes_box);
    bitmap.height = unsigned_number(values, fields[3], length, takes_box);
    // Backgrounds are kept in the order of their "-bg" options on the command line.
    args.layout.bitmaps.push_back(std::move(bitmap));
}

// The parse loop calls read for every option it meets without a null test, so an option with no
// value still needs a function.
void read_nothing(option_values&, command_args&) {}

// The size must equal the number of rows: too small does not compile, but too large leaves zeroed
// rows whose null keyword find_option would hand to strcmp. Keywords match whole, so "-c", "-cm"
// and "-crlf" do not clash in any order. A row's place sets its place in the usage texts, not its
// bit: "-len" with bit 18 stands before "-n" with bit 17.
constexpr std::array<option_row, 27> options{{
    // The command keywords. The service commands take their host:port and nothing else.
    {"-install", bit(1), commands_of(cmd_install), once, read_service_endpoint, nullptr},
    {"-remove", bit(2), commands_of(cmd_remove), once, read_service_endpoint, nullptr},
    {"-install-startup", bit(3), commands_of(cmd_install_startup), once, read_service_endpoint,
     nullptr},
    {"-remove-startup", bit(4), commands_of(cmd_remove_startup), once, read_service_endpoint,
     nullptr},
    {"-start", bit(5), commands_of(cmd_start), once, read_service_endpoint, nullptr},
    {"-stop", bit(6), commands_of(cmd_stop), once, read_service_endpoint, nullptr},
    {"-service", bit(7), commands_of(cmd_service), once, read_service_endpoint, nullptr},
    {"-console", bit(8), commands_of(cmd_console), once, read_service_endpoint, nullptr},
    {"-info", bit(9), commands_of(cmd_info), once, read_nothing, nullptr},
    {"-raw", bit(10), commands_of(cmd_raw), once,
     [](option_values& v, command_args& a) {
         // Without a value the target keeps the default it had in command_args.
         if (const char* printer = v.optional()) a.target = printer;
     },
     nullptr},
    {"-xml", bit(11), commands_of(cmd_xml), once,
     [](option_values& v, command_args& a) {
         // The target is an output file here but a printer for "-raw" and "-prn". The shared field
         // is not ambiguous, because no command takes two of these keywords and choose_command
         // refuses them together.
         if (const char* file = v.optional()) a.target = file;
     },
     nullptr},
    {"-prn", bit(12), graphic, once,
     [](option_values& v, command_args& a) { a.target = v.required(); }, nullptr},
    {"-help", bit(13), commands_of(cmd_help), once,
     [](option_values& v, command_args& a) { a.help_topic = v.required(); }, nullptr},
    // The options, in the order of the usage texts.
    {"-h", bit(14), commands_of(cmd_print, cmd_raw, cmd_info), once, read_remote_endpoint,
     "-h      : esegue il comando in remoto (default: esegue in locale)"},
    {"-f", bit(15), commands_of(cmd_print, cmd_raw, cmd_xml), once,
     [](option_values& v, command_args& a) { a.input_file = v.required(); },
     "-f      : stampa il file \"inputfile\" (default: standard input)"},
    {"-crlf", bit(16), commands_of(cmd_raw), once,
     [](option_values&, command_args& a) { a.crlf = true; },
     "-crlf   : termina le linee con CR+LF"},
    {"-len", bit(18), commands_of(cmd_print, cmd_xml), once,
     [](option_values& v, command_args& a) {
         a.lines_per_page = unsigned_number(v, v.required(), page_lines, takes_page_lines);
     },
     "-len    : linee per pagina; se 0 interrompe solo con form feed (default: 66)"},
    {"-n", bit(17), commands_of(cmd_print, cmd_raw), once,
     [](option_values& v, command_args& a) {
         a.copies = unsigned_number(v, v.required(), copy_count, takes_copies);
     },
     "-n      : numero di copie (default: 1)"},
    {"-ls", bit(19) | bit(21), graphic, once,
     [](option_values&, command_args& a) { a.layout.orientation = orientation_landscape; },
     "-ls     : orientamento landscape (default: usa impostazione stampante)"},
    {"-pt", bit(19) | bit(20), graphic, once,
     [](option_values&, command_args& a) { a.layout.orientation = orientation_portrait; },
     "-pt     : orientamento portrait (default: usa impostazione stampante)"},
    {"-m", bit(22), graphic, once,
     [](option_values& v, command_args& a) { read_margins(v, "0", a.layout.margins); },
     "-m      : margini della pagina in twips (default: 0:0:0:0)"},
    {"-cw", bit(23), graphic, once,
     [](option_values& v, command_args& a) {
         a.layout.char_width = unsigned_number(v, v.required(), length, takes_width);
     },
     "-cw     : larghezza carattere 10 CPI in twips (default: 144)"},
    {"-lh", bit(24), graphic, once,
     [](option_values& v, command_args& a) {
         a.layout.line_height = unsigned_number(v, v.required(), step, takes_height);
     },
     "-lh     : interlinea in twips (default: 240)"},
    {"-c", bit(25), graphic, once, read_cells,
     "-c      : divide la pagina in cols x rows celle (default: 1:1:lt)"},
    {"-cm", bit(26), graphic, once,
     [](option_values& v, command_args& a) { read_margins(v, "360", a.layout.cell_margins); },
     "-cm     : margini della cella in twips (default: 360:360:360:360)"},
    {"-fit", bit(27), graphic, once, read_fit,
     "-fit    : forza cols x rows caratteri in 10 CPI per cella (auto: misura il documento)"},
    {"-bg", bit(28), graphic, repeatable, read_background,
     "-bg     : stampa l'immagine bitmapfile sullo sfondo di ogni pagina"},
}};

// Rows are found by keyword or by number, not by index, so their order matters only for display.
// The first row has no keyword, so it passes the keyword test for any set and is held back only by
// options it does not take. For "-raw -n 2" it fails on the "-raw" bit and the raw row is chosen;
// an empty command line selects graphic printing.
constexpr std::array<command_row, 13> commands{{
    {cmd_print, nullptr, need_document | need_server | check_code_page,
     [](const command_parts& p, const command_args& a) {
         // The pointers in command_parts start null and are not tested here. A row that uses
         // the_server therefore needs need_server among its needs, and one that uses the_service
         // needs need_system_service or need_console_service.
         p.the_server->print(a.target, a.lines_per_page, a.copies, a.layout);
     },
     "dolm [-prn printer] [opzioni]       stampa un documento in modo grafico"},
    {cmd_raw, "-raw", need_document | need_binary_input | need_server,
     [](const command_parts& p, const command_args& a) {
         p.the_server->print_raw(a.target, a.crlf, a.copies);
     },
     "dolm -raw [printer] [opzioni]       invia un file direttamente alla stampante"},
    {cmd_xml, "-xml",
     need_document | need_output_file | need_server | check_code_page | check_output,
     [](const command_parts& p, const command_args& a) { p.the_server->xml(a.lines_per_page); },
     "dolm -xml [file] [opzioni]          genera la rappresentazione XML del documento"},
    {cmd_info, "-info", need_server | check_output,
     [](const command_parts& p, const command_args&) { p.the_server->info(); },
     "dolm -info [-h host:port]           informazioni su sistema e stampanti"},
    {cmd_install, "-install", need_system_service | check_code_page | need_settings_file,
     [](const command_parts& p, const command_args&) { p.the_service->install(); },
     "dolm -install [host:port]           installa il servizio dolm"},
    {cmd_remove, "-remove", need_system_service,
     [](const command_parts& p, const command_args&) { p.the_service->remove(); },
     "dolm -remove [host:port]            rimuove il servizio dolm"},
    {cmd_start, "-start", need_system_service | need_settings_file,
     [](const command_parts& p, const command_args&) { p.the_service->start(); },
     "dolm -start [host:port]             avvia il servizio dolm"},
    {cmd_stop, "-stop", need_system_service,
     [](const command_parts& p, const command_args&) { p.the_service->stop(); },
     "dolm -stop [host:port]              ferma il servizio dolm"},
    {cmd_install_startup, "-install-startup", need_console_service,
     [](const command_parts& p, const command_args&) { p.the_service->install(); },
     "dolm -install-startup [host:port]   aggiunge dolm in \"Esecuzione automatica\""},
    {cmd_remove_startup, "-remove-startup", need_console_service,
     [](const command_parts& p, const command_args&) { p.the_service->remove(); },
     "dolm -remove-startup [host:port]    rimuove dolm da \"Esecuzione automatica\""},
    {cmd_console, "-console", need_console_service | check_code_page | need_settings_file,
     [](const command_parts& p, const command_args&) { p.the_service->run(); },
     "dolm -console [host:port]           esegue il servizio nella console corrente"},
    {cmd_service, "-service", need_system_service | check_code_page | need_settings_file,
     [](const command_parts& p, const command_args&) { p.the_service->run(); },
     "dolm -service [host:port]           esegue il servizio sotto systemd"},
    {cmd_help, "-help", check_output,
     [](const command_parts& p, const command_args& a) {
         // Parsing accepts any plain word as a topic, so an unknown one is found only now. It is
         // turned into args_error before anything is written, like a syntax error.
         const char* text = usage_text(a.help_topic);
         if (text == nullptr) throw args_error();
         *p.output << text;
     },
     "dolm -help service|info|raw|xml|prn opzioni di un comando"},
}};

// The command in each row decides which option and term lines compose_usage adds. "service" stands
// for all the service commands through cmd_install: their option rows have no usage line, so only
// the host and port terms follow its synopsis. "raw" gets the lines of -h, -f, -crlf and -n, then
// printer, host and port.
constexpr std::array<help_topic_row, 5> help_topics{{
    {"service", cmd_install,
     "Installa/rimuove il servizio dolm:\n"
     "  dolm -install [host:port]\n"
     "  dolm -remove [host:port]\n"
     "\n"
     "Installa/rimuove dolm in \"Esecuzione automatica\":\n"
     "  dolm -install-startup [host:port]\n"
     "  dolm -remove-startup [host:port]\n"
     "\n"
     "Avvia/ferma il servizio dolm:\n"
     "  dolm -start [host:port]\n"
     "  dolm -stop [host:port]\n"
     "\n"
     "Esegue il servizio nella console corrente:\n"
     "  dolm -console [host:port]\n"},
    {"info", cmd_info,
     "Informazioni su sistema operativo e stampanti configurate:\n"
     "  dolm -info [-h host:port]\n"},
    {"raw", cmd_raw,
     "Invia un file direttamente alla stampante:\n"
     "  dolm -raw [printer] [-h host:port] [-f inputfile] [-crlf] [-n copies]\n"},
    {"xml", cmd_xml,
     "Genera la rappresentazione XML del documento:\n"
     "  dolm -xml [file] [-f inputfile] [-len pagelen]\n"},
    {"prn", cmd_print,
     "Stampa un documento in modo grafico:\n"
     "  dolm [-prn printer] [-h host:port] [-f inputfile] [-len pagelen] [-n copies]\n"
     "       [-ls|-pt] [-m t:r:b:l] [-cw charwidth] [-lh lineheight]\n"
     "       [-c cols:rows:fill] [-cm t:r:b:l] [-fit cols:rows|auto]\n"
     "       [-bg bitmapfile [l:t:w:h]] ...\n"},
}};

// compose_usage adds the final line feed, so a line here has none at its end; a term that spans
// two lines carries its own break and indent.
constexpr std::array<usage_term_row, 7> usage_terms{{
    {"file    = nome del file da generare (default: standard output)", commands_of(cmd_xml)},
    {"printer = nome della stampante (default: stampante di default)",
     commands_of(cmd_print, cmd_raw)},
    {"host    = nome host o indirizzo IP (default: nome del sistema locale)",
     service_commands | commands_of(cmd_print, cmd_raw, cmd_info)},
    {"port    = nome del servizio o numero di porta (default: 60000)",
     service_commands | commands_of(cmd_print, cmd_raw, cmd_info)},
    {"t:r:b:l = margine superiore/destro/inferiore/sinistro", graphic},
    {"fill    = ordine riempimento celle: lt/tl/lb/bl/rt/tr/rb/br", graphic},
    {"l:t:w:h = posizione (default: 0,0) e dimensioni (default: originali) della\n"
     "          bitmap di sfondo",
     graphic},
}};

}  // namespace

// The arrays have static storage, so the spans, and the row pointers and references taken from
// them, stay valid for the whole process.
std::span<const option_row> option_rows() {
    return options;
}

std::span<const command_row> command_rows() {
    return commands;
}

// usage_text composes its texts in this order once and later finds them by the same index, so the
// rows must not vary between calls.
std::span<const help_topic_row> help_topic_rows() {
    return help_topics;
}

std::span<const usage_term_row> usage_term_rows() {
    return usage_terms;
}

}  // namespace dolm

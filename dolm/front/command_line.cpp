#include "dolm/front/command_line.h"

#include <array>
#include <cstring>

#include <boost/lexical_cast.hpp>

#include "dolm/base/port_number.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/system_info.h"

namespace dolm {

namespace {

constexpr std::uint32_t bit(int n) {
    return std::uint32_t{1} << n;
}

constexpr std::uint32_t f_plain = bit(0);
constexpr std::uint32_t f_install = bit(1);
constexpr std::uint32_t f_remove = bit(2);
constexpr std::uint32_t f_install_startup = bit(3);
constexpr std::uint32_t f_remove_startup = bit(4);
constexpr std::uint32_t f_start = bit(5);
constexpr std::uint32_t f_stop = bit(6);
constexpr std::uint32_t f_service = bit(7);
constexpr std::uint32_t f_console = bit(8);
constexpr std::uint32_t f_info = bit(9);
constexpr std::uint32_t f_raw = bit(10);
constexpr std::uint32_t f_xml = bit(11);
constexpr std::uint32_t f_prn = bit(12);
constexpr std::uint32_t f_help = bit(13);
constexpr std::uint32_t f_h = bit(14);
constexpr std::uint32_t f_f = bit(15);
constexpr std::uint32_t f_crlf = bit(16);
constexpr std::uint32_t f_n = bit(17);
constexpr std::uint32_t f_len = bit(18);
constexpr std::uint32_t f_pt = bit(19) | bit(20);
constexpr std::uint32_t f_ls = bit(19) | bit(21);
constexpr std::uint32_t f_m = bit(22);
constexpr std::uint32_t f_cw = bit(23);
constexpr std::uint32_t f_lh = bit(24);
constexpr std::uint32_t f_c = bit(25);
constexpr std::uint32_t f_cm = bit(26);
constexpr std::uint32_t f_fit = bit(27);
constexpr std::uint32_t f_bg = bit(28);
constexpr std::uint32_t f_never = bit(29) | bit(30) | bit(31);

struct keyword {
    const char* text;
    std::uint32_t flag;
};

constexpr std::array<keyword, 27> keywords{{
    {"-install", f_install},
    {"-remove", f_remove},
    {"-install-startup", f_install_startup},
    {"-remove-startup", f_remove_startup},
    {"-start", f_start},
    {"-stop", f_stop},
    {"-service", f_service},
    {"-console", f_console},
    {"-info", f_info},
    {"-raw", f_raw},
    {"-xml", f_xml},
    {"-prn", f_prn},
    {"-help", f_help},
    {"-h", f_h},
    {"-f", f_f},
    {"-crlf", f_crlf},
    {"-n", f_n},
    {"-len", f_len},
    {"-pt", f_pt},
    {"-ls", f_ls},
    {"-m", f_m},
    {"-cw", f_cw},
    {"-lh", f_lh},
    {"-c", f_c},
    {"-cm", f_cm},
    {"-fit", f_fit},
    {"-bg", f_bg},
}};

constexpr std::array<const char*, 8> fill_codes{"lt", "tl", "rt", "tr", "lb", "bl", "rb", "br"};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// White space before a number fails the conversion, white space after it is accepted.
template <typename T>
T to_number(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && is_space(text[end - 1])) --end;
    return boost::lexical_cast<T>(text.substr(0, end));
}

// A required value: the next argument, which must be a plain argument.
const char* required_value(char** argv, int& i) {
    const char* value = argv[i + 1];
    if (option_flag(value) != f_plain) throw args_error();
    ++i;
    return value;
}

void parse_margins(const char* text, margins_type& margins, const char* fallback) {
    std::vector<std::string> fields(4, fallback);
    split_fields(text, fields, false);
    margins.top = to_number<std::uint32_t>(fields[0]);
    margins.right = to_number<std::uint32_t>(fields[1]);
    margins.bottom = to_number<std::uint32_t>(fields[2]);
    margins.left = to_number<std::uint32_t>(fields[3]);
}

// host:port for -h (required) and the service commands (optional). Both always get stored.
void parse_endpoint(char** argv, int& i, command_args& args, bool optional) {
    std::vector<std::string> fields{local_host_name(), default_port()};
    if (split_fields(argv[i + 1], fields, optional)) ++i;
    // A port number out of range is refused here, before a client connects, a server listens
    // or a service is written under that endpoint's name.
    port_number(fields[1]);
    args.host = fields[0];
    args.port = fields[1];
}

// An optional text value (-raw printer, -xml file): taken only if it is a plain argument.
void optional_text(char** argv, int& i, std::string& target) {
    if (option_flag(argv[i + 1]) == f_plain) target = argv[++i];
}

int choose_command(std::uint32_t set) {
    constexpr std::array<std::pair<std::uint32_t, int>, 8> services{{
        {f_install, cmd_install},
        {f_remove, cmd_remove},
        {f_install_startup, cmd_install_startup},
        {f_remove_startup, cmd_remove_startup},
        {f_start, cmd_start},
        {f_stop, cmd_stop},
        {f_service, cmd_service},
        {f_console, cmd_console},
    }};
    for (auto [flag, command] : services) {
        if (set == flag) return command;
    }
    auto only = [set](std::uint32_t required, std::uint32_t allowed) {
        return (set & required) != 0 && (set & ~allowed) == 0;
    };
    if (only(f_raw, f_raw | f_h | f_f | f_crlf | f_n)) return cmd_raw;
    if (only(f_xml, f_xml | f_f | f_len)) return cmd_xml;
    if (only(f_info, f_info | f_h)) return cmd_info;
    if (set == f_help) return cmd_help;
    constexpr std::uint32_t not_for_print =
        f_plain | f_install | f_remove | f_install_startup | f_remove_startup | f_start | f_stop |
        f_service | f_console | f_info | f_raw | f_xml | f_help | f_crlf | f_never;
    if ((set & not_for_print) == 0) return cmd_print;
    throw args_error();
}

}  // namespace

std::uint32_t option_flag(const char* arg) {
    if (arg == nullptr || *arg == '\0') return 0;
    for (const keyword& k : keywords) {
        if (std::strcmp(arg, k.text) == 0) return k.flag;
    }
    return f_plain;
}

bool split_fields(const char* text, std::vector<std::string>& fields, bool optional) {
    if (option_flag(text) != f_plain) {
        if (optional) return false;
        throw args_error();
    }
    std::string_view rest(text);
    for (std::string& field : fields) {
        std::size_t colon = rest.find(':');
        std::string_view piece = rest.substr(0, colon);
        if (!piece.empty()) field = std::string(piece);
        if (colon == std::string_view::npos) return true;
        rest.remove_prefix(colon + 1);
    }
    // The fields ran out while text remains, even an empty rest after a final colon.
    throw args_error();
}

int parse_command_line(char** argv, command_args& args) {
    std::uint32_t set = 0;
    for (int i = 1; argv[i] != nullptr; ++i) {
        std::uint32_t flag = option_flag(argv[i]);
        if (flag != f_bg && (flag & set) != 0) throw args_error();
        set |= flag;
        switch (flag) {
            case f_install:
            case f_remove:
            case f_install_startup:
            case f_remove_startup:
            case f_start:
            case f_stop:
            case f_service:
            case f_console:
                parse_endpoint(argv, i, args, true);
                break;
            case f_h:
                parse_endpoint(argv, i, args, false);
                args.remote = true;
                break;
            case f_info:
                break;
            case f_raw:
            case f_xml:
                optional_text(argv, i, args.target);
                break;
            case f_prn:
                args.target = required_value(argv, i);
                break;
            case f_help:
                args.help_topic = required_value(argv, i);
                break;
            case f_f:
                args.input_file = required_value(argv, i);
                break;
            case f_crlf:
                args.crlf = true;
                break;
            case f_n:
                args.copies = to_number<std::uint32_t>(required_value(argv, i));
                break;
            case f_len:
                args.lines_per_page = to_number<std::uint32_t>(required_value(argv, i));
                break;
            case f_pt:
                args.layout.orientation = orientation_portrait;
                break;
            case f_ls:
                args.layout.orientation = orientation_landscape;
                break;
            case f_m:
                parse_margins(required_value(argv, i), args.layout.margins, "0");
                break;
            case f_cw:
                args.layout.char_width = to_number<std::uint32_t>(required_value(argv, i));
                break;
            case f_lh:
                args.layout.line_height = to_number<std::uint32_t>(required_value(argv, i));
                break;
            case f_c: {
                std::vector<std::string> fields{"1", "1", "lt"};
                split_fields(argv[i + 1], fields, false);
                ++i;
                args.layout.cols = to_number<std::uint32_t>(fields[0]);
                args.layout.rows = to_number<std::uint32_t>(fields[1]);
                std::size_t code = 0;
                while (code < fill_codes.size() && fields[2] != fill_codes[code]) ++code;
                if (code == fill_codes.size()) throw args_error();
                args.layout.fill = static_cast<fill_type>(code);
                break;
            }
            case f_cm:
                parse_margins(required_value(argv, i), args.layout.cell_margins, "360");
                break;
            case f_fit: {
                std::vector<std::string> fields{"0", "0"};
                split_fields(argv[i + 1], fields, false);
                ++i;
                args.layout.fit_cols = to_number<std::uint32_t>(fields[0]);
                args.layout.fit_rows = to_number<std::uint32_t>(fields[1]);
                break;
            }
            case f_bg: {
                bitmap_type bitmap;
                bitmap.file = required_value(argv, i);
                std::vector<std::string> fields(4, "0");
                if (split_fields(argv[i + 1], fields, true)) ++i;
                bitmap.left = to_number<std::int32_t>(fields[0]);
                bitmap.top = to_number<std::int32_t>(fields[1]);
                bitmap.width = to_number<std::uint32_t>(fields[2]);
                bitmap.height = to_number<std::uint32_t>(fields[3]);
                args.layout.bitmaps.push_back(std::move(bitmap));
                break;
            }
            default:  // a plain argument no keyword consumed, or an empty argument
                throw args_error();
        }
    }
    return choose_command(set);
}

std::string default_port() {
    return "60000";
}

std::string local_host_name() {
    static std::array<char, 64> name{};
    if (name[0] == '\0') query_host_name(name.data(), name.size());
    return std::string(name.data(), strnlen(name.data(), name.size()));
}

const char* usage_text(const std::string& topic) {
    static constexpr const char* service_text =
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
        "  dolm -console [host:port]\n"
        "\n"
        "host    = nome host o indirizzo IP (default: nome del sistema locale)\n"
        "port    = nome del servizio o numero di porta (default: 60000)\n"
        "\n";
    static constexpr const char* info_text =
        "Informazioni su sistema operativo e stampanti configurate:\n"
        "  dolm -info [-h host:port]\n"
        "\n"
        "-h      : esegue il comando in remoto (default: esegue in locale)\n"
        "\n"
        "host    = nome host o indirizzo IP (default: nome del sistema locale)\n"
        "port    = nome del servizio o numero di porta (default: 60000)\n"
        "\n";
    static constexpr const char* raw_text =
        "Invia un file direttamente alla stampante:\n"
        "  dolm -raw [printer] [-h host:port] [-f inputfile] [-crlf] [-n copies]\n"
        "\n"
        "-h      : esegue il comando in remoto (default: esegue in locale)\n"
        "-f      : stampa il file \"inputfile\" (default: standard input)\n"
        "-crlf   : termina le linee con CR+LF\n"
        "-n      : numero di copie (default: 1)\n"
        "\n"
        "printer = nome della stampante (default: stampante di default)\n"
        "host    = nome host o indirizzo IP (default: nome del sistema locale)\n"
        "port    = nome del servizio o numero di porta (default: 60000)\n"
        "\n";
    static constexpr const char* xml_text =
        "Genera la rappresentazione XML del documento:\n"
        "  dolm -xml [file] [-f inputfile] [-len pagelen]\n"
        "\n"
        "-f      : stampa il file \"inputfile\" (default: standard input)\n"
        "-len    : linee per pagina; se 0 interrompe solo con form feed (default: 66)\n"
        "\n"
        "file    = nome del file da generare (default: standard output)\n"
        "\n";
    static constexpr const char* prn_text =
        "Stampa un documento in modo grafico:\n"
        "  dolm [-prn printer] [-h host:port] [-f inputfile] [-len pagelen] [-n copies]\n"
        "       [-ls|-pt] [-m t:r:b:l] [-cw charwidth] [-lh lineheight]\n"
        "       [-c cols:rows:fill] [-cm t:r:b:l] [-fit cols:rows]\n"
        "       [-bg bitmapfile [l:t:w:h]] ...\n"
        "\n"
        "-h      : esegue il comando in remoto (default: esegue in locale)\n"
        "-f      : stampa il file \"inputfile\" (default: standard input)\n"
        "-len    : linee per pagina; se 0 interrompe solo con form feed (default: 66)\n"
        "-n      : numero di copie (default: 1)\n"
        "-ls     : orientamento landscape (default: usa impostazione stampante)\n"
        "-pt     : orientamento portrait (default: usa impostazione stampante)\n"
        "-m      : margini della pagina in twips (default: 0:0:0:0)\n"
        "-cw     : larghezza carattere 10 CPI in twips (default: 144)\n"
        "-lh     : interlinea in twips (default: 240)\n"
        "-c      : divide la pagina in cols x rows celle (default: 1:1:lt)\n"
        "-cm     : margini della cella in twips (default: 360:360:360:360)\n"
        "-fit    : forza cols x rows caratteri in 10 CPI per cella\n"
        "-bg     : stampa l'immagine bitmapfile sullo sfondo di ogni pagina\n"
        "\n"
        "printer = nome della stampante (default: stampante di default)\n"
        "host    = nome host o indirizzo IP (default: nome del sistema locale)\n"
        "port    = nome del servizio o numero di porta (default: 60000)\n"
        "t:r:b:l = margine superiore/destro/inferiore/sinistro\n"
        "fill    = ordine riempimento celle: lt/tl/lb/bl/rt/tr/rb/br\n"
        "l:t:w:h = posizione (default: 0,0) e dimensioni (default: originali) della\n"
        "          bitmap di sfondo\n"
        "\n";
    if (topic == "service") return service_text;
    if (topic == "info") return info_text;
    if (topic == "raw") return raw_text;
    if (topic == "xml") return xml_text;
    if (topic == "prn") return prn_text;
    return nullptr;
}

}  // namespace dolm

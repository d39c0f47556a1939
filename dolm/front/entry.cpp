#include "dolm/front/entry.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "dolm/base/client.h"
#include "dolm/base/code_page.h"
#include "dolm/base/server.h"
#include "dolm/base/service.h"
#include "dolm/base/version.h"
#include "dolm/front/command_line.h"
#include "dolm/front/factory_linux.h"
#include "dolm/front/remote_path.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/system_info.h"

namespace dolm {

namespace {

// What "dolm --help" prints: every command in one line each, then the banner's hint.
constexpr const char* commands_text =
    "Uso:\n"
    "  dolm [-prn printer] [opzioni]       stampa un documento in modo grafico\n"
    "  dolm -raw [printer] [opzioni]       invia un file direttamente alla stampante\n"
    "  dolm -xml [file] [opzioni]          genera la rappresentazione XML del documento\n"
    "  dolm -info [-h host:port]           informazioni su sistema e stampanti\n"
    "  dolm -install [host:port]           installa il servizio dolm\n"
    "  dolm -remove [host:port]            rimuove il servizio dolm\n"
    "  dolm -start [host:port]             avvia il servizio dolm\n"
    "  dolm -stop [host:port]              ferma il servizio dolm\n"
    "  dolm -install-startup [host:port]   aggiunge dolm in \"Esecuzione automatica\"\n"
    "  dolm -remove-startup [host:port]    rimuove dolm da \"Esecuzione automatica\"\n"
    "  dolm -console [host:port]           esegue il servizio nella console corrente\n"
    "  dolm -service [host:port]           esegue il servizio sotto systemd\n"
    "  dolm -help service|info|raw|xml|prn opzioni di un comando\n"
    "  dolm --help                         questo elenco\n"
    "  dolm --version                      versione e data di compilazione\n"
    "\n"
    "Per le opzioni della linea di comando, digitare:\n"
    "  dolm -help service|info|raw|xml|prn\n"
    "\n"
    "Manuale: man dolm\n";

// "--help" or "--version" as the only argument, as command-line tools answer them: the text on
// standard output. Any other command line is not theirs (an empty text).
std::string long_option_text(char** argv) {
    if (argv[1] == nullptr || argv[2] != nullptr) return {};
    const std::string_view arg = argv[1];
    if (arg == "--help") return commands_text;
    if (arg == "--version") {
        return std::string("dolm ") + version_text + "\nBuilt " + build_stamp() + "\n";
    }
    return {};
}

// The commands that read a document or write a report: they run on a client and a server.
bool has_client(int command) {
    return command == cmd_print || command == cmd_xml || command == cmd_raw || command == cmd_info;
}

// The commands of the console server and of its autostart entry.
bool is_console_service(int command) {
    return command == cmd_install_startup || command == cmd_remove_startup ||
           command == cmd_console;
}

// The commands of the system service.
bool is_system_service(int command) {
    return command == cmd_install || command == cmd_remove || command == cmd_start ||
           command == cmd_stop || command == cmd_service;
}

void run_command(char** argv) {
    if (const std::string text = long_option_text(argv); !text.empty()) {
        std::cout << text;
        std::cout.flush();
        if (!std::cout) throw std::runtime_error("impossibile scrivere l'output");
        return;
    }
    command_args args;
    const int command = parse_command_line(argv, args);
    // The code page of the drawing is checked before any file is opened or any job starts; a
    // print server checks its own when it starts serving, and an installed one at -install.
    if (command == cmd_print || command == cmd_xml || command == cmd_console ||
        command == cmd_service || command == cmd_install)
        dolm_code_page();

    // The streams outlive every object that refers to them (declared first, destroyed last).
    std::ifstream input_file;
    std::ofstream output_file;
    std::istream* input = &std::cin;
    std::ostream* output = &std::cout;

    if ((command == cmd_print || command == cmd_xml || command == cmd_raw) &&
        !args.input_file.empty()) {
        // Text and binary mode read the same bytes here; the raw command asks for binary.
        input_file.open(args.input_file,
                        command == cmd_raw ? std::ios::in | std::ios::binary : std::ios::in);
        // A folder opens like a file here but cannot be read as one.
        std::error_code ignored;
        if (!input_file || std::filesystem::is_directory(args.input_file, ignored)) {
            throw std::runtime_error("impossibile aprire file di input");
        }
        input = &input_file;
    } else if (command == cmd_raw) {
        binary_standard_input();
    }
    if (command == cmd_xml && !args.target.empty()) {
        output_file.open(args.target, std::ios::out | std::ios::trunc);
        if (!output_file) throw std::runtime_error("impossibile creare file di output");
        output = &output_file;
    }

    factory& objects = system_factory();
    std::unique_ptr<client> the_client;
    std::unique_ptr<server> the_server;
    remote_connection connection;
    std::unique_ptr<service> the_service;

    if (has_client(command)) the_client = objects.create_local_client(*input, *output);
    if (command == cmd_print || command == cmd_raw || command == cmd_info) {
        the_server = args.remote ? connect_remote_server(objects, *the_client, args.host, args.port,
                                                         connection)
                                 : objects.create_local_server(*the_client);
    } else if (command == cmd_xml) {
        the_server = objects.create_local_server(*the_client);
    }
    if (is_console_service(command)) {
        the_service = objects.create_console_service(args.host, args.port);
    } else if (is_system_service(command)) {
        the_service = objects.create_system_service(args.host, args.port);
    }

    switch (command) {
        case cmd_print:
            the_server->print(args.target, args.lines_per_page, args.copies, args.layout);
            break;
        case cmd_xml:
            the_server->xml(args.lines_per_page);
            break;
        case cmd_raw:
            the_server->print_raw(args.target, args.crlf, args.copies);
            break;
        case cmd_info:
            the_server->info();
            break;
        case cmd_install:
        case cmd_install_startup:
            the_service->install();
            break;
        case cmd_remove:
        case cmd_remove_startup:
            the_service->remove();
            break;
        case cmd_start:
            the_service->start();
            break;
        case cmd_stop:
            the_service->stop();
            break;
        case cmd_service:
        case cmd_console:
            the_service->run();
            break;
        case cmd_help: {
            const char* text = usage_text(args.help_topic);
            if (text == nullptr) throw args_error();
            std::cout << text;
            break;
        }
    }

    // A report, document or usage text that could not be written completely is an error, not a
    // success. The usage text goes to standard output, which is then the output stream.
    if (command == cmd_xml || command == cmd_info || command == cmd_help) {
        output->flush();
        if (!*output) throw std::runtime_error("impossibile scrivere l'output");
    }

    // Tear down in order: service, socket stream, server, client; then the file streams.
    the_service.reset();
    connection.reset();
    the_server.reset();
    the_client.reset();
}

}  // namespace

const char* banner_text() {
    static const std::string banner =
        std::string("dolm ") + version_text + " (WIN32 client/server)\n" + "Built " +
        build_stamp() + "\n" +
        "Copyright (C) gli sviluppatori di dolm. Tutti i diritti riservati.\n"
        "\n"
        "Per le opzioni della linea di comando, digitare:\n"
        "  dolm -help service|info|raw|xml|prn\n"
        "\n";
    return banner.c_str();
}

int run_program(int argc, char** argv) {
    (void)argc;  // the argument vector ends at its null entry
    // The interpreter reads standard input through its buffer; unsynchronised streams buffer.
    std::ios::sync_with_stdio(false);
    int exit_code = 1;
    try {
        run_command(argv);
        exit_code = 0;
    } catch (const args_error&) {
        std::cerr << banner_text();
    } catch (const system_error& error) {
        std::cerr << error << '\n';
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
    }
    std::cout.flush();
    std::cerr.flush();
    return exit_code;
}

}  // namespace dolm

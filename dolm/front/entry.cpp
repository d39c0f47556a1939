#include "dolm/front/entry.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dolm/base/client.h"
#include "dolm/base/code_page.h"
#include "dolm/base/server.h"
#include "dolm/base/service.h"
#include "dolm/base/version.h"
#include "dolm/front/command_line.h"
#include "dolm/front/factory_linux.h"
#include "dolm/front/remote_path.h"
#include "dolm/local/copy_spool.h"
#include "dolm/platform/decode_budget.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/print_target.h"
#include "dolm/platform/replacing_file.h"
#include "dolm/platform/settings.h"
#include "dolm/platform/system_info.h"
#include "dolm/render/document_measure.h"
#include "dolm/render/interpreter.h"
#include "dolm/service/address_list.h"
#include "dolm/service/service_names.h"

namespace dolm {

namespace {

// The settings of this run: the environment's, under which those of the settings file when the
// command is one of the print server's that take it (`server_file`).
settings run_settings(bool server_file) {
    const std::vector<std::string> environment = process_environment();
    settings from_environment = read_settings(environment);
    if (!server_file) return from_environment;
    const std::optional<std::filesystem::path> file = server_settings_file(from_environment);
    if (!file) return from_environment;
    settings record = read_settings(environment, file, from_environment.is_set("DOLM_CONFIG"));
    // The address allow-list is read by the print server's own parser (dolm/service), above the
    // settings' floor: a list from the file that it refuses names its line as well.
    const setting_origin allow = record.origin("DOLM_ALLOW");
    if (allow.kind == setting_origin::kind_type::file) {
        try {
            address_list checked(record.allow);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(allow.path + ":" + std::to_string(allow.line) + ": " +
                                     error.what());
        }
    }
    return record;
}

// "--help", "--version" or "--settings" as the only argument, as command-line tools answer them:
// the text on standard output. Any other command line is not theirs (an empty text).
// "--settings" shows what a print server started now would take, its settings file included.
std::string long_option_text(char** argv) {
    if (argv[1] == nullptr || argv[2] != nullptr) return {};
    const std::string_view arg = argv[1];
    if (arg == "--help") return commands_text();
    if (arg == "--version") {
        return std::string("dolm ") + version_text + "\nBuilt " + build_stamp() + "\n";
    }
    if (arg == "--settings") return describe_settings(run_settings(true));
    return {};
}

// The streams and objects of one command. The members are destroyed in reverse order: service,
// socket stream, server, client, the factory, then the file streams, which outlive every object
// that refers to them.
struct command_objects {
    std::ifstream input_file;
    std::unique_ptr<copy_spool> fit_spool;  // a document measured for -fit auto, then printed
    std::unique_ptr<replacing_file> output_target;  // -xml FILE, until it is complete
    std::ofstream output_file;
    std::istream* input = &std::cin;
    std::ostream* output = &std::cout;
    std::unique_ptr<factory> objects;
    std::unique_ptr<client> the_client;
    std::unique_ptr<server> the_server;
    remote_connection connection;
    std::unique_ptr<service> the_service;
};

void open_streams(const command_row& command, const command_args& args, command_objects& run) {
    const bool binary = (command.needs & need_binary_input) != 0;
    if ((command.needs & need_document) != 0 && !args.input_file.empty()) {
        // Text and binary mode read the same bytes here; the raw command asks for binary.
        run.input_file.open(args.input_file,
                            binary ? std::ios::in | std::ios::binary : std::ios::in);
        // A folder opens like a file here but cannot be read as one.
        std::error_code ignored;
        if (!run.input_file || std::filesystem::is_directory(args.input_file, ignored)) {
            throw std::runtime_error("impossibile aprire file di input: " + args.input_file);
        }
        run.input = &run.input_file;
    } else if (binary) {
        binary_standard_input();
    }
    // "-" is standard output, as for "pdf:-"; "./-" is the file.
    if ((command.needs & need_output_file) != 0 && !args.target.empty() &&
        !is_standard_output_file(args.target)) {
        const std::string failed = "impossibile creare file di output: " + args.target;
        try {
            run.output_target = std::make_unique<replacing_file>(args.target, "CreateFile");
        } catch (const windows_error&) {
            throw std::runtime_error(failed);
        }
        run.output_file.open(run.output_target->path(), std::ios::out | std::ios::trunc);
        if (!run.output_file) throw std::runtime_error(failed);
        run.output = &run.output_file;
    }
}

// The text of an output that could not be written completely, naming the file when it is one.
std::string output_failure(const command_args& args, const command_objects& run) {
    std::string text = "impossibile scrivere l'output";
    if (run.output_target) text += ": " + args.target;
    return text;
}

// "-fit auto": the document is measured before it prints and its measure becomes the fit, so
// every page fits its cell (a print server gets plain numbers). A file is read twice; standard
// input, or a file that cannot be read again (a pipe), is spooled first.
void measure_fit(command_args& args, const settings& s, command_objects& run) {
    const bool rereadable =
        run.input == &run.input_file && std::filesystem::is_regular_file(args.input_file);
    std::istream* document = run.input;
    if (!rereadable) {
        run.fit_spool = std::make_unique<copy_spool>(*run.input, 2);
        document = run.fit_spool->next();
    }
    document_measure measure(drawing_code_page(s));
    interpret(measure, *document, args.lines_per_page);
    if (rereadable) {
        run.input_file.clear();
        run.input_file.seekg(0);
    } else {
        run.input = run.fit_spool->next();
    }
    args.layout.fit_cols = measure.widest_columns();
    args.layout.fit_rows = measure.longest_page();
}

// `s` must outlive `run`.
void make_objects(const command_row& command, const command_args& args, const settings& s,
                  command_objects& run) {
    run.objects = system_factory(s);
    factory& objects = *run.objects;
    if ((command.needs & need_server) != 0) {
        run.the_client = objects.create_local_client(*run.input, *run.output);
        run.the_server =
            args.remote
                ? connect_remote_server(objects, *run.the_client, args.host, args.port,
                                        run.connection, s.client_timeout,
                                        s.is_set("DOLM_CODEPAGE") ? drawing_code_page(s).number : 0)
                : objects.create_local_server(*run.the_client);
    }
    if ((command.needs & need_console_service) != 0) {
        run.the_service = objects.create_console_service(args.host, args.port);
    } else if ((command.needs & need_system_service) != 0) {
        run.the_service = objects.create_system_service(args.host, args.port);
    }
}

void run_command(char** argv) {
    if (const std::string text = long_option_text(argv); !text.empty()) {
        std::cout << text;
        std::cout.flush();
        if (!std::cout) throw std::runtime_error("impossibile scrivere l'output");
        return;
    }
    command_args args;
    const command_row& command = command_row_of(parse_command_line(argv, args));
    const settings record = run_settings((command.needs & need_settings_file) != 0);
    // The code page of the drawing is checked before any file is opened or any job starts; a
    // print server checks its own when it starts serving, and an installed one at -install.
    if ((command.needs & check_code_page) != 0) drawing_code_page(record);
    const decode_budget_scope budget(record.decode_budget_bytes);

    command_objects run;
    open_streams(command, args, run);
    if (args.fit_auto) measure_fit(args, record, run);
    make_objects(command, args, record, run);
    command.run(command_parts{run.the_server.get(), run.the_service.get(), run.output}, args);

    // A report, document or usage text that could not be written completely is an error, not a
    // success. The usage text goes to standard output, which is then the output stream.
    if ((command.needs & check_output) != 0) {
        run.output->flush();
        if (!*run.output) throw std::runtime_error(output_failure(args, run));
    }
    // The output file takes its name's place only now, complete.
    if (run.output_target) {
        run.output_file.close();
        if (!run.output_file) throw std::runtime_error(output_failure(args, run));
        run.output_target->commit();
    }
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

// Writes a synthetic line-printer report: pages of 66 lines of about 100 characters, with pitch
// changes and bold figures, ended by form feeds. Usage: gen_report MEGABYTES > file
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
    const long long limit = megabytes * 1024LL * 1024LL;
    long long written = 0;
    std::string line;
    for (long page = 1; written < limit; ++page) {
        for (int n = 1; n <= 66 && written < limit; ++n) {
            line.clear();
            if (n == 1) {
                line = "\033E  RIEPILOGO MOVIMENTI DI MAGAZZINO\033F   pagina " + std::to_string(page);
            } else if (n % 11 == 0) {
                line = "\x0f" "CODICE  DESCRIZIONE ARTICOLO                  QTA   PREZZO UNITARIO" "\x12";
            } else {
                char buffer[160];
                std::snprintf(buffer, sizeof buffer,
                              "%06ld  Articolo di prova numero %-6d\tmagazzino %02d  \033E%9ld,%02d\033F  "
                              "\033Mnote %c%c%c\033P",
                              page * 100 + n, n, n % 7, page * 37 + n, n % 100, 'a' + n % 26,
                              'b' + n % 25, 'c' + n % 24);
                line = buffer;
            }
            line += "\r\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            written += static_cast<long long>(line.size());
        }
        std::fputc('\f', stdout);
        ++written;
    }
    return 0;
}

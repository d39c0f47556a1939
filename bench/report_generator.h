// A synthetic line-printer report: pages of 66 lines of about 100 characters with pitch changes,
// bold figures and tabs, each page ended by a form feed.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

// Writes at least `bytes` bytes of report to `out`; returns the number of pages.
inline long write_report(std::FILE* out, long long bytes) {
    long long written = 0;
    long page = 0;
    std::string line;
    while (written < bytes) {
        ++page;
        for (int n = 1; n <= 66; ++n) {
            if (n == 1) {
                line =
                    "\033E  RIEPILOGO MOVIMENTI DI MAGAZZINO\033F   pagina " + std::to_string(page);
            } else if (n % 11 == 0) {
                line =
                    "\x0f"
                    "CODICE  DESCRIZIONE ARTICOLO                  QTA   PREZZO UNITARIO"
                    "\x12";
            } else {
                char buffer[160];
                std::snprintf(buffer, sizeof buffer,
                              "%06ld  Articolo di prova numero %-6d\tmagazzino %02d  \033E%9ld,%02d"
                              "\033F  \033Mnote %c%c%c\033P",
                              page * 100 + n, n, n % 7, page * 37 + n, n % 100, 'a' + n % 26,
                              'b' + n % 25, 'c' + n % 24);
                line = buffer;
            }
            line += "\r\n";
            std::fwrite(line.data(), 1, line.size(), out);
            written += static_cast<long long>(line.size());
        }
        std::fputc('\f', out);
        ++written;
    }
    return page;
}

}  // namespace bench

// Graphic printing into PDF with random documents and layouts: the page printer draws the
// document on the PDF device, and every PDF it writes must pass "qpdf --check" without a
// warning. The first 24 bytes choose the layout (grid, fill order, margins, pitch, fit,
// background images, orientation, page length); the rest is the document.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "dolm/base/client.h"
#include "dolm/platform/device.h"
#include "dolm/platform/print_target.h"
#include "dolm/platform/settings.h"
#include "dolm/render/gdi_printer.h"
#include "dolm/render/interpreter.h"

extern char** environ;

namespace {

class memory_sink : public dolm::byte_sink {
  public:
    void write(const unsigned char* data, std::size_t size) override {
        bytes.append(reinterpret_cast<const char*>(data), size);
    }
    std::string bytes;
};

void expect(bool ok) {
    if (!ok) __builtin_trap();
}

// A folder of this process for the background image and the PDF under check, in TMPDIR (or
// /tmp), removed at a normal exit. libFuzzer ends a timed run without one: scripts/fuzz.sh
// gives each run a TMPDIR of its own and removes it.
std::string folder_name;

void remove_work_folder() {
    std::remove((folder_name + "/check.pdf").c_str());
    std::remove((folder_name + "/background.bmp").c_str());
    rmdir(folder_name.c_str());
}

std::string work_folder() {
    static const bool made = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dolm-fuzz-pdf-XXXXXX";
        expect(mkdtemp(pattern.data()) != nullptr);
        folder_name = pattern;
        std::atexit(remove_work_folder);
        return true;
    }();
    expect(made);
    return folder_name;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    expect(f != nullptr);
    expect(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    expect(std::fclose(f) == 0);
}

// A 3 x 2 pixel, 24-bit BMP at 96 dpi.
const std::string& background() {
    static const std::string path = [] {
        std::string bmp(54, '\0');
        auto put32 = [&bmp](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
        };
        bmp[0] = 'B', bmp[1] = 'M';
        put32(2, 54 + 24), put32(10, 54), put32(14, 40), put32(18, 3), put32(22, 2);
        bmp[26] = 1, bmp[28] = 24;
        put32(34, 24), put32(38, 3780), put32(42, 3780);
        for (int row = 0; row < 2; ++row) {
            for (int col = 0; col < 3; ++col)
                bmp += std::string{char(40 * col), char(200), char(90 * row)};
            bmp += std::string(3, '\0');  // rows are padded to 4 bytes
        }
        const std::string file = work_folder() + "/background.bmp";
        write_file(file, bmp);
        return file;
    }();
    return path;
}

// qpdf's verdict on `pdf`: 0 clean, 3 warnings, 2 errors.
int qpdf_check(const std::string& pdf) {
    const std::string file = work_folder() + "/check.pdf";
    write_file(file, pdf);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("qpdf"), const_cast<char*>("--check"),
                    const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/usr/bin/qpdf", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    expect(spawned == 0);  // qpdf must be installed
    int status = 0;
    // libFuzzer's timeout alarm interrupts the wait now and then: wait again.
    pid_t waited = 0;
    do waited = waitpid(pid, &status, 0);
    while (waited == -1 && errno == EINTR);
    expect(waited == pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t h[24] = {};
    const std::size_t header = size < sizeof h ? size : sizeof h;
    for (std::size_t i = 0; i < header; ++i) h[i] = data[i];
    dolm::document_layout layout;
    layout.cols = 1 + h[0] % 4;
    layout.rows = 1 + h[1] % 4;
    layout.fill = static_cast<dolm::fill_type>(h[2] % 8);
    layout.margins = {h[3] * 40u, h[4] * 40u, h[5] * 40u, h[6] * 40u};
    layout.cell_margins = {h[7] * 20u, h[8] * 20u, h[9] * 20u, h[10] * 20u};
    layout.char_width = h[11] == 0 ? 144 : h[11] * 4u;
    layout.line_height = h[12] == 0 ? 240 : h[12] * 4u;
    layout.fit_cols = h[13] & 0x80 ? h[13] & 0x7F : 0;
    layout.fit_rows = h[14] & 0x80 ? h[14] & 0x7F : 0;
    for (int i = 0; i < (h[15] & 3) && i < 2; ++i)
        layout.bitmaps.push_back({background(), (h[16 + 4 * i] - 128) * 60,
                                  (h[17 + 4 * i] - 128) * 60, h[18 + 4 * i] * 60u,
                                  h[19 + 4 * i] * 60u});
    const auto orientation = h[15] & 4 ? dolm::orientation_landscape : dolm::orientation_portrait;
    const unsigned lines_per_page = (h[15] >> 3) * 3;  // 0: no page length

    const std::string document(reinterpret_cast<const char*>(data) + header, size - header);
    std::istringstream in(document);
    std::ostringstream out;
    dolm::local_client client(in, out);
    memory_sink sink;
    static const dolm::settings defaults;
    {
        std::unique_ptr<dolm::device> dc =
            dolm::create_pdf_device(sink, dolm::paper_size{}, orientation, defaults);
        std::unique_ptr<dolm::gdi_printer> printer;
        try {
            printer = std::make_unique<dolm::gdi_printer>(*dc, client, layout);
        } catch (const std::runtime_error&) {
            return 0;  // a layout without room to print is refused before any output
        }
        dolm::interpret(*printer, in, lines_per_page);
    }
    if (sink.bytes.empty()) return 0;  // an empty document starts no job
    expect(sink.bytes.starts_with("%PDF-1.4\n"));
    expect(sink.bytes.ends_with("%%EOF\n"));
    expect(qpdf_check(sink.bytes) == 0);
    return 0;
}

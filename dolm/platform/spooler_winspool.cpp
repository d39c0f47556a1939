// The Windows spooler: printers, the default printer, raw jobs.
#include <windows.h>
#include <winspool.h>

#include <optional>
#include <vector>

#include "dolm/platform/errors.h"
#include "dolm/platform/spooler_cups.h"
#include "dolm/platform/spooler_winspool.h"

namespace dolm {

namespace {

// Reads the thread's last error itself, so call it straight after the failed call: another API
// call in between could overwrite the code.
[[noreturn]] void fail(const char* call) {
    throw windows_error(call, GetLastError());
}

// An open printer with at most one raw job.
class winspool_printer final : public spooler_printer {
  public:
    explicit winspool_printer(const std::string& name) {
        // OpenPrinter wants a writable name.
        std::vector<char> text(name.begin(), name.end());
        text.push_back('\0');
        // A throw here leaves the object unconstructed, so the destructor does not run and no
        // handle is closed.
        if (!OpenPrinterA(text.data(), &handle_, nullptr))
            throw windows_error("OpenPrinter", GetLastError()).about(name);
    }

    ~winspool_printer() override {
        // A job that was started and not ended is withdrawn: half a document never prints.
        if (job_open_) AbortPrinter(handle_);
        ClosePrinter(handle_);
    }

    // The orientation and sheet are ignored, since raw bytes go to the printer as they are.
    void start_job(const std::string& title, job_format format, orientation_type,
                   const std::optional<paper_size>&) override {
        // Graphic printing goes through device contexts (open_gdi_target), never through here.
        if (format != job_format::raw) throw windows_error("StartDocPrinter", ERROR_NOT_SUPPORTED);
        std::vector<char> name(title.begin(), title.end());
        name.push_back('\0');
        char data_type[] = "RAW";
        DOC_INFO_1A info{name.data(), nullptr, data_type};
        if (StartDocPrinterA(handle_, 1, reinterpret_cast<BYTE*>(&info)) == 0) {
            fail("StartDocPrinter");
        }
        // Set before the page is started: if StartPagePrinter fails, the destructor still finds
        // the job open and aborts it.
        job_open_ = true;
        if (!StartPagePrinter(handle_)) fail("StartPagePrinter");
    }

    void write(const unsigned char* data, std::size_t size) override {
        while (size > 0) {
            // WritePrinter takes a 32-bit count while size may be 64-bit, so large data goes in
            // pieces: 0x18000000 bytes are sent as 0x10000000, then 0x8000000. A size of zero
            // sends nothing.
            const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
            DWORD written = 0;
            if (!WritePrinter(handle_, const_cast<unsigned char*>(data), chunk, &written)) {
                fail("WritePrinter");
            }
            data += chunk;
            size -= chunk;
        }
    }

    void end_job() override {
        EndPagePrinter(handle_);
        // Cleared before EndDocPrinter so that, after a failure, the abort below is not repeated
        // by the destructor.
        job_open_ = false;
        if (!EndDocPrinter(handle_)) {
            // Saved first, because AbortPrinter may replace the last error.
            const DWORD error = GetLastError();
            AbortPrinter(handle_);
            throw windows_error("EndDocPrinter", error);
        }
    }

  private:
    HANDLE handle_ = nullptr;
    bool job_open_ = false;
};

class winspool_spooler_impl final : public spooler {
  public:
    std::vector<std::string> printers() override {
        std::vector<std::string> names;
        const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
        DWORD needed = 0;
        DWORD count = 0;
        // With no buffer this call only reports in needed how many bytes the list takes.
        EnumPrintersA(flags, nullptr, 4, nullptr, 0, &needed, &count);
        if (needed == 0) return names;
        std::vector<BYTE> buffer(needed);
        if (!EnumPrintersA(flags, nullptr, 4, buffer.data(), needed, &needed, &count)) {
            return names;
        }
        // The entries point to strings inside buffer, so the names are copied out before it is
        // freed.
        const auto* entries = reinterpret_cast<const PRINTER_INFO_4A*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) names.emplace_back(entries[i].pPrinterName);
        return names;
    }

    std::string default_printer() override {
        DWORD size = 0;
        // Asks only for the length, which counts the terminating zero.
        GetDefaultPrinterA(nullptr, &size);
        if (size == 0) return {};
        std::vector<char> name(size);
        if (!GetDefaultPrinterA(name.data(), &size)) return {};
        return name.data();
    }

    std::unique_ptr<spooler_printer> open(const std::string& name) override {
        return std::make_unique<winspool_printer>(name);
    }
};

}  // namespace

spooler& winspool_spooler() {
    // The class has no fields, so all callers can share one instance.
    static winspool_spooler_impl instance;
    return instance;
}

std::unique_ptr<spooler> system_spooler(const settings&) {
    return std::make_unique<winspool_spooler_impl>();
}

std::string profile_default_printer() {
    char entry[250];
    const DWORD copied = GetProfileStringA("windows", "device", ",,,", entry, sizeof entry);
    if (copied == 0) return {};
    std::string text(entry, copied);
    // "Laser,driver,port" gives "Laser". The default ",,," has its first comma at 0 and gives an
    // empty name; without a comma the whole text is kept.
    return text.substr(0, text.find(','));
}

}  // namespace dolm

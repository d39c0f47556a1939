// Graphic printing on a Windows printer: one printer device context per copy, drawn through GDI.
#include <windows.h>
#include <winspool.h>

#include <vector>

#include "dolm/platform/device.h"
#include "dolm/platform/device_gdi.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/spooler_cups.h"
#include "dolm/platform/spooler_winspool.h"

namespace dolm {

namespace {

std::vector<char> writable(const std::string& text) {
    std::vector<char> result(text.begin(), text.end());
    result.push_back('\0');
    return result;
}

// An open printer, closed on every path.
class printer_handle {
  public:
    explicit printer_handle(std::vector<char>& name) {
        if (!OpenPrinterA(name.data(), &handle_, nullptr)) {
            throw windows_error("OpenPrinter", GetLastError()).about(name.data());
        }
    }
    ~printer_handle() { ClosePrinter(handle_); }
    printer_handle(const printer_handle&) = delete;
    printer_handle& operator=(const printer_handle&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_ = nullptr;
};

class gdi_target final : public print_target {
  public:
    gdi_target(const std::string& printer, orientation_type orientation)
        : name_(writable(printer)) {
        // A process that meets a printer list changed since the system last looked can fail
        // CreateDC (Wine answers error 126): listing the printers first brings it up to date.
        (void)winspool_spooler().printers();
        // Opened now, so a wrong name fails before any input is read.
        printer_handle handle(name_);
        if (orientation != orientation_printer) prepare_mode(handle, orientation);
    }

    std::unique_ptr<device> create_dc() override {
        const auto* mode =
            mode_.empty() ? nullptr : reinterpret_cast<const DEVMODEA*>(mode_.data());
        HDC dc = CreateDCA("WINSPOOL", name_.data(), nullptr, mode);
        if (dc == nullptr) throw windows_error("CreateDC", GetLastError());
        return adopt_printer_dc(dc);
    }

  private:
    // The printer's current settings with the orientation changed, merged and validated by the
    // driver.
    void prepare_mode(printer_handle& handle, orientation_type orientation) {
        const LONG size =
            DocumentPropertiesA(nullptr, handle.get(), name_.data(), nullptr, nullptr, 0);
        if (size < 1) throw windows_error("DocumentProperties", GetLastError());
        mode_.assign(static_cast<std::size_t>(size), 0);
        auto* mode = reinterpret_cast<DEVMODEA*>(mode_.data());
        if (DocumentPropertiesA(nullptr, handle.get(), name_.data(), mode, nullptr,
                                DM_OUT_BUFFER) != IDOK) {
            throw windows_error("DocumentProperties", GetLastError());
        }
        mode->dmOrientation = static_cast<short>(
            orientation == orientation_landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT);
        mode->dmFields |= DM_ORIENTATION;
        if (DocumentPropertiesA(nullptr, handle.get(), name_.data(), mode, mode,
                                DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK) {
            throw windows_error("DocumentProperties", GetLastError());
        }
    }

    std::vector<char> name_;
    std::vector<unsigned char> mode_;
};

}  // namespace

std::unique_ptr<print_target> open_gdi_target(const std::string& printer,
                                              orientation_type orientation) {
    return std::make_unique<gdi_target>(printer, orientation);
}

// On Windows a graphic job on a spooler queue is drawn through the printer's device context;
// the spooler makes the job from it.
std::unique_ptr<print_target> open_spooler_target(spooler&, const std::string& printer,
                                                  orientation_type orientation, const settings&) {
    return open_gdi_target(printer, orientation);
}

bool paper_name_known(std::string_view) {
    return true;
}

// PDF files are written by the PDF device, which the Windows build does not have: a printer
// name "pdf:FILE" is refused there as a device context that cannot be made.
std::unique_ptr<print_target> open_pdf_file_target(const std::string&, orientation_type,
                                                   const settings&) {
    throw windows_error("CreateDC", ERROR_NOT_SUPPORTED);
}

}  // namespace dolm

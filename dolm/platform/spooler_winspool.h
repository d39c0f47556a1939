// The Windows spooler and its printer device contexts, beside the portable spooler interface
// (spooler_cups.h): what the Windows family's local back end needs beyond it.
#pragma once

#include <memory>
#include <string>

#include "dolm/base/records.h"
#include "dolm/platform/print_target.h"

namespace dolm {

class spooler;

// The Windows spooler (winspool). printers() lists local printers and connections; the default
// printer is the spooler's default-printer query (GetDefaultPrinter); raw jobs go through
// OpenPrinter, StartDocPrinter (data type "RAW"), WritePrinter and EndDocPrinter.
spooler& winspool_spooler();

// The default printer as the NT 4 profile holds it: the "device" entry of the "windows" section
// (printer, driver, port) cut at its first comma; empty when there is none.
std::string profile_default_printer();

// Graphic printing on a Windows printer: each device context is a printer DC made by CreateDC
// (with the orientation set through DocumentProperties when it is not the printer's own), drawn
// through GDI, one job per device. Failures raise windows_error ("OpenPrinter",
// "DocumentProperties", "CreateDC").
std::unique_ptr<print_target> open_gdi_target(const std::string& printer,
                                              orientation_type orientation);

}  // namespace dolm

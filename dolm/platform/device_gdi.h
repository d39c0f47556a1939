// The drawing device on a GDI device context (Windows).
#pragma once

#include <memory>

namespace dolm {

class device;

// A device drawing on printer device context `dc` (an HDC from CreateDC). The device owns the
// context: it deletes it when destroyed (and aborts a job it started and did not end).
std::unique_ptr<device> adopt_printer_dc(void* dc);

}  // namespace dolm

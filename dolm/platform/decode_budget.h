// The size of the process's budget of decoded image pixels, which every decode of every thread
// shares (decode_image in bmp_pixbuf.h).
#pragma once

#include <cstdint>

namespace dolm {

// Gives the budget `total` bytes while the object lives (the entry point keeps one for the run,
// from the DOLM_DECODE_BUDGET_BYTES setting; a test keeps one for its case); the built-in
// default holds while none does. The Windows build decodes through the system's loader and has
// no budget: there the scope does nothing. REQUIRES: no decode runs when one is made or
// destroyed.
class decode_budget_scope {
  public:
    explicit decode_budget_scope(std::uint64_t total);
    ~decode_budget_scope();
    decode_budget_scope(const decode_budget_scope&) = delete;
    decode_budget_scope& operator=(const decode_budget_scope&) = delete;

  private:
    std::uint64_t previous_;
};

}  // namespace dolm

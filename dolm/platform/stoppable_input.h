// Standard input read as a stream that also ends when a stop event is set: a CUPS filter stops
// reading when the scheduler stops its job, even while the previous filter still writes.
#pragma once

#include <streambuf>
#include <vector>

namespace dolm {

class stop_event;

// Reads standard input until its end or until `stop` is set, whichever comes first. A read
// error raises std::runtime_error "impossibile leggere il documento".
// REQUIRES: `stop` outlives the buffer; no other thread waits on `stop` meanwhile.
class stoppable_input : public std::streambuf {
  public:
    explicit stoppable_input(stop_event& stop);

  protected:
    int_type underflow() override;

  private:
    stop_event& stop_;
    std::vector<char> buffer_;
};

}  // namespace dolm

#include "dolm/base/client.h"

namespace dolm {

std::string local_client::resolve_bitmap(const std::string& file) {
    return file;
}

}  // namespace dolm

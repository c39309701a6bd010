#include "common/state.hpp"

namespace orb {

RunOptions options;
RunState state;
EntryRecord current_entry;

}  // namespace orb

#include "common/state.hpp"

namespace orb {

RunOptions options;
RunState state;

void reset_run_records()
{
    options = RunOptions{};
    state = RunState{};
}

}  // namespace orb

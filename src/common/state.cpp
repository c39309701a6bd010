#include "common/state.hpp"

namespace orb {

RunOptions options;
OptionScan option_scan;
RunState state;
MemberCrcProgress member_crc_progress;

void reset_run_records()
{
    options = RunOptions{};
    option_scan = OptionScan{};
    state = RunState{};
    member_crc_progress = MemberCrcProgress{};
}

}  // namespace orb

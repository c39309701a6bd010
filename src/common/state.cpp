#include "common/state.hpp"

#include "decode/arc_output.hpp"
#include "decode/handover.hpp"
#include "term/collector.hpp"
#include "term/console_scan.hpp"
#include "term/output_file.hpp"
#include "term/terminal_modes.hpp"

namespace orb {

RunOptions options;
OptionScan option_scan;
RunState state;
MemberCrcProgress member_crc_progress;

void reset_run_records()
{
    reset_output_files();  // first: it closes what the run records still name
    options = RunOptions{};
    option_scan = OptionScan{};
    state = RunState{};
    member_crc_progress = MemberCrcProgress{};
    output_collector = OutputCollector{};
    console_gather = ConsoleGather{};
    terminal_wait = TerminalWait{};
    arc_output = ArcOutput{};
    handover = Handover{};
}

}  // namespace orb

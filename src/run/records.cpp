/*
 * Puts the run-wide records back to their initial values, so that a further run_program in the
 * same process inherits no settings or entry data.
 */
#include "run/records.hpp"

#include <cstdio>

#include "common/state.hpp"
#include "decode/arc_output.hpp"
#include "decode/handover.hpp"
#include "library/member_crc.hpp"
#include "run/options.hpp"
#include "term/collector.hpp"
#include "term/console_scan.hpp"
#include "term/keys.hpp"
#include "term/output_file.hpp"
#include "term/sink.hpp"
#include "term/terminal_modes.hpp"

namespace orb {

void reset_run_records()
{
    reset_output_files();  // first: it closes what the run records still name
    // Must come before terminal is overwritten below, which would lose the pointer and leave the
    // stream open.
    if (terminal.prompts) std::fclose(terminal.prompts);
    options = RunOptions{};
    // Back to word 1; otherwise next_option would go on from where the last command line's scan
    // stopped.
    option_scan = OptionScan{};
    state = RunRecord{};
    current_entry = EntryRecord{};
    terminal = TerminalRecord{};
    console_page = ConsolePage{};
    console_gather = ConsoleGather{};
    output_collector = OutputCollector{};
    terminal_wait = TerminalWait{};
    member_crc_progress = MemberCrcProgress{};
    arc_output = ArcOutput{};
    handover = Handover{};
}

}  // namespace orb

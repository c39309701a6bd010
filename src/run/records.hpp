// The one reset of every record that outlives an entry (tests and fuzz
// targets run many programs in one process). Each room owns its records:
// common the options, the run and the entry; term the terminal, the page,
// the console's gathering, the output collector and the output files;
// library the member CRC in progress; decode an archive member's output
// and what a decoder hands the next entry. The reset lives here, above
// them all, since only the run may see every room.
#pragma once

namespace orb {

// Puts every record back to its value at program start; an output file
// left open is closed and a replacement left unplaced removed first.
void reset_run_records();

}  // namespace orb

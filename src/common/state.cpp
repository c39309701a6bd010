/*
 * Defines the program's single copy of each shared record, initialised to its defaults.
 */
#include "common/state.hpp"

namespace orb {

RunOptions options;
RunRecord state;
EntryRecord current_entry;

}  // namespace orb

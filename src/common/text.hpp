// Small rules on names as CP/M holds them.
#pragma once

namespace orb {

// Letters a to z become A to Z, then every top bit is cleared.
void to_upper_7bit(char* chars);

}  // namespace orb

#include "decode/handover.hpp"

namespace orb {

Handover handover;

}  // namespace orb

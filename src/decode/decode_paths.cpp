#include "decode/decode_paths.hpp"

namespace orb {

DecodePaths decode_paths;

}  // namespace orb

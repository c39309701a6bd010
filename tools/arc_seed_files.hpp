// Seeds of the archive members' decoder targets (fuzz/fuzz_unarc_*): each
// a member's data after the byte that chooses its method and length (see
// fuzz/arc_member.hpp), made with the archive encoders.
#pragma once

#include <string>
#include <vector>

#include "seed_files.hpp"

namespace orbtools {

struct ArcSeedFiles {
    std::string target;           // the fuzz target's name after fuzz_
    std::vector<SeedFile> files;  // its seeds
};

std::vector<ArcSeedFiles> arc_member_seeds();

}  // namespace orbtools

// What a decoder hands the next entry: the only part of any decoder's
// state that outlives the entry it decodes. Every other record of a
// decoder is set up afresh at the start of each entry. The tests and the
// fuzz targets set this record before a decoder runs and compare it after.
#pragma once

#include <array>
#include <cstdint>

namespace orb {

// The LZH window's positions carried over: 1988 to 2047 of its 2048,
// which the first copies of the next entry may read.
inline constexpr int lzh_carried_window_size = 60;

struct Handover {
    // The 0x90 code's remembered byte in the libraries' form (squeezed
    // and crunched entries; an archive member starts from 0 and leaves
    // this as it was).
    std::uint8_t repeat_byte = 0;
    // The crunched decoder's first byte of the string emitted last: the
    // suffix of the code that the next entry's first string enters.
    std::uint8_t crunched_first_byte = 0;
    // The top of the LZH window.
    std::array<std::uint8_t, lzh_carried_window_size> lzh_window_top{};
    friend bool operator==(const Handover&, const Handover&) = default;
};

extern Handover handover;

}  // namespace orb

// The 0x90 run-length code under the squeezed and crunched encodings.
//
// Coded bytes: b (not 0x90) is itself and becomes the remembered byte;
// 0x90 0x00 is one data byte 0x90; 0x90 n (1 to 255) is n - 1 further
// copies of the remembered byte. Every byte value is accepted, so there is
// nothing to reject; the expansion only keeps output_sum growing with the
// data bytes it emits.
#include "decode/repeat.hpp"

#include <cstdint>

#include "common/state.hpp"
#include "term/output.hpp"

namespace orb {

namespace {

constexpr int repeat_marker = 0x90;

struct RepeatState {
    bool repeat_pending = false;  // a 0x90 came, its count byte has not
    std::uint8_t repeat_byte = 0; // last byte emitted as itself; kept across entries
};

RepeatState repeat;

}  // namespace

void reset_repeat()
{
    repeat.repeat_pending = false;
}

void expand_repeat(int octet)
{
    int b = octet & 0xFF;
    if (repeat.repeat_pending) {
        repeat.repeat_pending = false;
        if (b == 0) {
            put_output_byte(repeat_marker, state.output_stream);
            state.output_sum += repeat_marker;
            return;
        }
        int copies = b - 1;
        state.output_sum += static_cast<std::uint32_t>(copies) * repeat.repeat_byte;
        for (int i = 0; i < copies; ++i) put_output_byte(repeat.repeat_byte, state.output_stream);
        return;
    }
    if (b == repeat_marker) {
        repeat.repeat_pending = true;
        return;
    }
    repeat.repeat_byte = static_cast<std::uint8_t>(b);
    put_output_byte(b, state.output_stream);
    state.output_sum += static_cast<std::uint32_t>(b);
}

}  // namespace orb

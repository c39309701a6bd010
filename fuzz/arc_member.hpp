// What the archive members' decoder targets share: one member's data
// decoded by unarc_member, in memory, and the guarantees checked after
// each run. The first input byte chooses the method among the target's
// (bit 0) and the member's length (bits 1-2: four times the data, the
// second input byte, 4 GiB - 1, half the data); the rest are the data.
// Each is decoded with the member's whole size as its budget and with a
// budget that ends three quarters in, extracting (into memory) and on the
// console, and with `paths` by the reference decoders too: every
// run must write exactly the bytes that arc_output counts and whose CRC
// it holds, never read past its budget, and give the same bytes, CRC,
// result and exit status on every path and to either sink.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode/arc_crc.hpp"
#include "decode/arc_output.hpp"
#include "decode/unarc.hpp"
#include "harness.hpp"
#include "reference/unarc.hpp"
#include "term/input.hpp"

namespace orbfuzz {

struct ArcMemberOutcome {
    std::string bytes;  // what was written (extracting only)
    std::uint16_t crc = 0;
    std::uint32_t remaining = 0;
    orb::ArcDecoding end = orb::ArcDecoding::decoded;
    int exit_status = 0;

    bool same_decoding(const ArcMemberOutcome& other) const
    {
        return crc == other.crc && remaining == other.remaining && end == other.end &&
               exit_status == other.exit_status;
    }
};

inline ArcMemberOutcome decode_arc_member(const std::string& data, std::int64_t budget, int method,
                                          std::uint32_t length, bool disk, bool plain)
{
    begin_run(disk);
    orb::state.inside_library = true;
    orb::current_entry.member_remaining = budget;
    char* written = nullptr;
    std::size_t written_size = 0;
    orb::current_entry.output_stream = disk ? open_memstream(&written, &written_size) : stdout;
    std::FILE* input = data.empty() ? std::fopen("/dev/null", "rb")
                                    : fmemopen(const_cast<char*>(data.data()), data.size(), "rb");
    if (!input || !orb::current_entry.output_stream) fail("cannot open the member's streams");
    ArcMemberOutcome outcome;
    outcome.end = (plain ? orbref::unarc_member : orb::unarc_member)(input, method, length);
    if (std::ftell(input) > budget) fail("the decoder read past the member's budget");
    std::fclose(input);
    outcome.crc = orb::arc_output.crc;
    outcome.remaining = orb::arc_output.remaining;
    outcome.exit_status = orb::state.exit_status;
    if (disk) {
        std::fclose(orb::current_entry.output_stream);
        outcome.bytes.assign(written, written_size);
        std::free(written);
        if (outcome.bytes.size() != length - outcome.remaining)
            fail("the bytes written are not those the member's output counts");
        auto bytes = reinterpret_cast<const unsigned char*>(outcome.bytes.data());
        if (orb::update_arc_crc(0, bytes, outcome.bytes.size()) != outcome.crc)
            fail("the CRC is not that of the bytes written");
    }
    orb::current_entry.output_stream = nullptr;
    end_run();
    return outcome;
}

inline std::uint32_t chosen_length(unsigned choice, const std::uint8_t* data, std::size_t size)
{
    switch (choice & 3) {
    case 0:
        return static_cast<std::uint32_t>(size * 4);
    case 1:
        return size > 1 ? data[1] : 0;
    case 2:
        return 0xFFFFFFFFu;
    default:
        return static_cast<std::uint32_t>(size / 2);
    }
}

inline void run_arc_member(const std::uint8_t* data, std::size_t size, int first_method, int second_method,
                           bool paths)
{
    if (size == 0) return;
    int method = (data[0] & 1) ? second_method : first_method;
    std::uint32_t length = chosen_length(data[0] >> 1, data, size);
    std::string stored(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto whole = static_cast<std::int64_t>(stored.size());
    for (std::int64_t budget : {whole, whole - whole / 4}) {
        ArcMemberOutcome reference = decode_arc_member(stored, budget, method, length, true, false);
        for (bool plain : {false, true}) {
            if (plain && !paths) continue;
            for (bool disk : {true, false}) {
                if (disk && !plain) continue;  // the reference itself
                ArcMemberOutcome other = decode_arc_member(stored, budget, method, length, disk, plain);
                if (!other.same_decoding(reference) || (disk && other.bytes != reference.bytes))
                    fail(std::string("the member decodes differently ") + (plain ? "by the reference" : "") +
                         (disk ? " when extracting" : " on the console"));
            }
        }
    }
}

}  // namespace orbfuzz

#include "arc_encoders.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "squeezer.hpp"

namespace orbtools {

namespace {

constexpr unsigned char repeat_marker = 0x90;
constexpr std::size_t max_run = 255;
constexpr int clear_code = 256;
constexpr int first_width = 9;
constexpr std::size_t ratio_gap = 10000;  // bytes between two looks at the ratio

std::size_t run_at(std::string_view data, std::size_t at)
{
    std::size_t end = at + 1;
    while (end < data.size() && end - at < max_run && data[end] == data[at]) ++end;
    return end - at;
}

}  // namespace

std::string arc_repeat_code(std::string_view data, bool marker_runs)
{
    std::string out;
    out.reserve(data.size() + data.size() / 8 + 16);
    for (std::size_t i = 0; i < data.size();) {
        auto b = static_cast<unsigned char>(data[i]);
        std::size_t run = run_at(data, i);
        if (b == repeat_marker) {
            out += '\x90';
            out += '\0';
            if (marker_runs && run >= 3) {
                out += '\x90';
                out += static_cast<char>(run);
                i += run;
            } else {
                ++i;
            }
            continue;
        }
        out += static_cast<char>(b);
        if (run >= 3) {
            out += '\x90';
            out += static_cast<char>(run);
            i += run;
        } else {
            ++i;
        }
    }
    return out;
}

std::string arc_squeezed_data(std::string_view data)
{
    // A squeezed file without a stored name, less its header: 0x76 0xFF,
    // the checksum and the name's 0.
    return squeeze_coded(arc_repeat_code(data), 0, "").substr(5);
}

ArcLzwOptions archiver_lzw_options()
{
    ArcLzwOptions options;
    options.clear_on_ratio = true;
    return options;
}

// Each string code is the longest string in the table from where the
// last one ended; writing it defines that string and the next byte as the
// next code, which the decoder defines when it reads the code after it.
// A clear code goes between two string codes, and then that definition is
// not made: the decoder, reading the first code after a clear, defines
// only the code 256 that is never read.
std::vector<int> arc_lzw_codes(std::string_view bytes, int max_width, const ArcLzwOptions& options)
{
    const int limit = 1 << max_width;  // codes below it
    // child[prefix * 256 + byte]: the code of that string, 0 for none.
    std::vector<std::uint16_t> child(static_cast<std::size_t>(limit) * 256, 0);
    std::vector<std::size_t> clears = options.clears;
    std::sort(clears.begin(), clears.end());
    std::size_t next_clear = 0;
    std::vector<int> codes;
    std::size_t strings = 0;  // string codes written
    int next = clear_code + 1;
    std::uint64_t bits_written = 0;
    std::size_t next_look = ratio_gap;
    double best_ratio = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        int current = static_cast<unsigned char>(bytes[i++]);
        while (i < bytes.size()) {
            std::uint16_t longer =
                child[static_cast<std::size_t>(current) * 256 + static_cast<unsigned char>(bytes[i])];
            if (longer == 0) break;
            current = longer;
            ++i;
        }
        codes.push_back(current);
        ++strings;
        bits_written += static_cast<unsigned>(std::min(
            max_width, std::max(first_width, static_cast<int>(std::bit_width(static_cast<unsigned>(next))))));
        if (i == bytes.size()) break;
        bool clear = options.clear_when_full && next == limit;
        if (options.clear_on_ratio && next == limit && i >= next_look) {
            next_look = i + ratio_gap;
            double ratio = static_cast<double>(i) / static_cast<double>(bits_written);
            if (ratio > best_ratio) {
                best_ratio = ratio;
            } else {
                best_ratio = 0;
                clear = true;
            }
        }
        for (; next_clear < clears.size() && clears[next_clear] <= strings; ++next_clear) clear = true;
        if (clear) {
            codes.push_back(clear_code);
            std::fill(child.begin(), child.end(), std::uint16_t{0});
            next = clear_code + 1;
        } else if (next < limit) {
            child[static_cast<std::size_t>(current) * 256 + static_cast<unsigned char>(bytes[i])] =
                static_cast<std::uint16_t>(next++);
        }
    }
    return codes;
}

std::string arc_pack_codes(const std::vector<int>& codes, int max_width, unsigned char padding)
{
    std::string out;
    std::uint32_t bits = 0;  // bits not yet in `out`, the next lowest
    int bit_count = 0;
    std::size_t group_start = 0;  // where the current group starts in `out`
    int codes_in_group = 0;
    int width = first_width;
    int next = clear_code + 1;  // the code the decoder defines next
    bool first = true;          // the next code is the first of the member or after a clear
    auto close_group = [&](bool fill) {
        if (bit_count > 0) out += static_cast<char>(bits & 0xFF);
        bits = 0;
        bit_count = 0;
        if (fill && out.size() > group_start)
            out.resize(group_start + static_cast<std::size_t>(width), static_cast<char>(padding));
        group_start = out.size();
        codes_in_group = 0;
    };
    for (int code : codes) {
        bits |= static_cast<std::uint32_t>(code & ((1 << width) - 1)) << bit_count;
        for (bit_count += width; bit_count >= 8; bit_count -= 8) {
            out += static_cast<char>(bits & 0xFF);
            bits >>= 8;
        }
        if (++codes_in_group == 8) close_group(false);
        if (code == clear_code && next > clear_code) {
            close_group(true);
            width = first_width;
            next = clear_code;
            first = true;
            continue;
        }
        if (first)
            next = clear_code + 1;
        else if (next < (1 << max_width))
            ++next;
        first = false;
        if (next > (1 << width) - 1 && width < max_width) {
            close_group(true);
            ++width;
        }
    }
    close_group(false);
    return out;
}

std::string arc_crunched_data(std::string_view data, const ArcLzwOptions& options)
{
    return "\x0C" + arc_pack_codes(arc_lzw_codes(arc_repeat_code(data), 12, options), 12, options.padding);
}

std::string arc_squashed_data(std::string_view data, const ArcLzwOptions& options)
{
    return arc_pack_codes(arc_lzw_codes(data, 13, options), 13, options.padding);
}

}  // namespace orbtools

// Data for the tests, the benchmark inputs and the fuzz seeds, all from
// one seeded generator: the same bytes for a seed on every machine (the
// standard library's distributions and engines' uses are not fixed), so a
// failure can be replayed and two runs of a benchmark measure the same input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace orbtools {

// splitmix64: a small generator whose output is fixed by its seed. It is a
// uniform random bit generator too (32 bits a draw), so std::shuffle and
// `random() % n` take it.
struct TestRandom {
    using result_type = std::uint32_t;
    std::uint64_t state;  // advanced by a fixed odd constant per draw

    explicit TestRandom(std::uint64_t seed) : state(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 to bound - 1.
    unsigned below(unsigned bound) { return static_cast<unsigned>(next() % bound); }

    result_type operator()() { return static_cast<result_type>(next() >> 32); }
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
};

// CP/M text of exactly `size` bytes from `seed`: words and CR LF lines,
// runs of one byte (so the 0x90 run-length code has work) and the byte
// 0x90 itself now and then; the last byte is 0x1A.
std::string text_bytes(std::size_t size, std::uint64_t seed);

// Bytes of every value, `size` of them, from `seed`: data no encoder can
// shrink much.
std::string noise_bytes(std::size_t size, std::uint64_t seed);

// Runs of 4 to 403 bytes of one value, the values those of real files
// (0x00, 0xFF, 0xE5, 0x90, blanks, 0x1A), `size` bytes in all; or
// `count` bytes of them added to `out` from a generator of the caller's.
std::string run_bytes(std::size_t size, std::uint64_t seed);
void append_runs(TestRandom& random, std::string& out, std::size_t count);

// Short runs of 0x90 and of a few other bytes in random order, so that a
// 0x90 often stands between runs of one byte ("x 90 x x"); starts with
// "x 90 x x" itself, at least `size` bytes.
std::string marker_rich_bytes(std::size_t size, std::uint64_t seed);

// CP/M-style text with CR LF line ends, `size` bytes from `seed`: words of
// a seeded vocabulary of 3000, common ones far more often, and numbers now
// and then (enough strings to fill a crunch table many times over).
std::string prose_bytes(std::size_t size, std::uint64_t seed);

// Binary data of many kinds, `size` bytes from `seed`: noise, records with
// counters, runs (of 0x90 too, and longer than one count can hold) and
// copies of earlier blocks with a few bytes changed.
std::string binary_bytes(std::size_t size, std::uint64_t seed);

// Stretches of prose and of binary data by turns, `size` bytes.
std::string mixed_bytes(std::size_t size, std::uint64_t seed);

}  // namespace orbtools

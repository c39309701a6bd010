// arcbench FILE [REPS]: times the archive members' LZW decoders against
// the Crunched files' decoder on the same data, in this process: FILE is
// encoded as a Crunched file, as a crunched (method 8) and as a squashed
// (method 9) member; each is decoded REPS times (default 5) into a file in
// a fresh temporary directory, the decoders taking turns; the median time
// of each and its ratio to the Crunched decoder's are printed. Run from a
// Release build (bench/run makes one).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arc_encoders.hpp"
#include "common/state.hpp"
#include "cruncher.hpp"
#include "decode/unarc.hpp"
#include "decode/uncrunch.hpp"
#include "run/records.hpp"

namespace {

std::string read_whole(const char* path)
{
    std::string bytes;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return bytes;
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, got);
    std::fclose(file);
    return bytes;
}

struct Contender {
    const char* name;
    std::string stored;
    int method;  // 0: a Crunched file
    std::vector<double> seconds;
};

// One decoding, in disk mode, its output into the file OUT in the current
// directory; the seconds it took.
double decode_once(const Contender& c, std::uint32_t length)
{
    orb::reset_run_records();
    orb::options.disk_output = true;
    std::FILE* in = fmemopen(const_cast<char*>(c.stored.data()), c.stored.size(), "rb");
    std::FILE* out = c.method == 0 ? nullptr : std::fopen("OUT", "wb");
    orb::current_entry.output_stream = out;
    auto start = std::chrono::steady_clock::now();
    if (c.method == 0) {
        orb::uncrunch_entry(in, "OUT.TZT", length);
        out = orb::current_entry.output_stream;
    } else {
        orb::state.inside_library = true;
        orb::current_entry.member_remaining = static_cast<std::int64_t>(c.stored.size());
        orb::unarc_member(in, c.method, length);
    }
    if (out) std::fclose(out);
    auto end = std::chrono::steady_clock::now();
    std::fclose(in);
    std::remove("OUT");
    orb::reset_run_records();
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: arcbench FILE [REPS]\n");
        return 2;
    }
    std::string data = read_whole(argv[1]);
    int reps = argc == 3 ? std::atoi(argv[2]) : 5;
    if (data.empty() || reps < 1) {
        std::fprintf(stderr, "arcbench: nothing to decode in %s\n", argv[1]);
        return 2;
    }
    // The members' table cleared as the original archiver cleared it.
    orbtools::ArcLzwOptions as_written;
    as_written.clear_on_ratio = true;
    std::vector<Contender> contenders = {
        {"Crunched file", orbtools::crunch_file(data, "OUT"), 0, {}},
        {"crunched member (8)", orbtools::arc_crunched_data(data, as_written), orb::arc_crunched, {}},
        {"squashed member (9)", orbtools::arc_squashed_data(data, as_written), orb::arc_squashed, {}},
    };
    char directory[] = "/tmp/arcbench-XXXXXX";
    if (!mkdtemp(directory) || chdir(directory) != 0) return 1;
    auto length = static_cast<std::uint32_t>(data.size());
    for (int rep = 0; rep <= reps; ++rep) {
        for (Contender& c : contenders) {
            double s = decode_once(c, length);
            if (rep > 0) c.seconds.push_back(s);  // the first round warms up
        }
    }
    if (chdir("/") != 0 || rmdir(directory) != 0) return 1;
    double base = median(contenders[0].seconds);
    std::printf("%-22s %10s %10s %8s %7s\n", "decoder", "stored", "MB/s", "ms", "ratio");
    for (const Contender& c : contenders) {
        double s = median(c.seconds);
        std::printf("%-22s %10zu %10.1f %8.2f %7.2f\n", c.name, c.stored.size(),
                    static_cast<double>(data.size()) / s / 1e6, s * 1e3, s / base);
    }
    return 0;
}

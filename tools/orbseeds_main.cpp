// orbseeds DIR: writes the encoder-made seed files of the fuzz targets
// into the directory DIR (fuzz/make_seeds sorts them by target), those of
// the archive members' decoder targets into a directory each there.
// orbseeds --big KIND MIB FILE: writes FILE, a file of about MIB MiB made
// of fixed-seed noise as KIND (squeeze, crunch or lzh), for the memory
// benchmark.
// orbseeds --formats: the rows of the program's table of formats that
// have a fuzz target, one a line: the target, "container" or "encoding",
// and the first bytes that mark the format in hex (fuzz/make_seeds files
// each seed by them).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arc_seed_files.hpp"
#include "arc_writer.hpp"
#include "cruncher.hpp"
#include "lzh_cruncher.hpp"
#include "run/formats.hpp"
#include "seed_files.hpp"
#include "squeezer.hpp"

namespace {

using orbtools::SeedFile;

bool write_whole(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file && std::fclose(file) != 0) written = false;
    if (!written) std::fprintf(stderr, "orbseeds: can't write %s\n", path.c_str());
    return written;
}

// An archive with a member of each method 1 to 9.
std::string methods_archive()
{
    std::string text = "A member of an archive, coded by its method: aaaaaaaaaaaa bbbb\r\n";
    std::string archive;
    for (int method = 1; method <= 9; ++method)
        archive += orbtools::arc_coded_record(method, "M" + std::to_string(method) + ".TXT", text);
    return archive + orbtools::arc_end_marker;
}

int write_seeds(const std::string& directory)
{
    std::vector<SeedFile> files = orbtools::compressed_seeds();
    for (SeedFile& file : orbtools::edge_seeds()) files.push_back(file);
    for (SeedFile& file : orbtools::hashed_lzw_seeds()) files.push_back(file);
    files.push_back({"NESTED.LBR", orbtools::nested_seed_library()});
    files.push_back({"METHODS.ARC", methods_archive()});
    bool ok = true;
    for (const SeedFile& file : files) ok = write_whole(directory + "/" + file.name, file.bytes) && ok;
    // The archive members' decoder targets: a directory each.
    for (const orbtools::ArcSeedFiles& target : orbtools::arc_member_seeds()) {
        std::string folder = directory + "/" + target.target;
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "orbseeds: can't make %s\n", folder.c_str());
            ok = false;
            continue;
        }
        for (const SeedFile& file : target.files)
            ok = write_whole(folder + "/" + file.name, file.bytes) && ok;
    }
    return ok ? 0 : 1;
}

std::string encode(const std::string& kind, const std::string& data)
{
    if (kind == "squeeze") return orbtools::squeeze_file(data, "BIG.DAT");
    if (kind == "crunch") return orbtools::crunch_file(data, "BIG.DAT");
    if (kind == "lzh") return orbtools::lzh_crunch_file(data, "BIG.DAT");
    return {};
}

// Noise grows or shrinks a little under each encoder: a trial MiB gives
// the factor, so the file comes out close to the size asked for.
int write_big(const std::string& kind, long mebibytes, const std::string& path)
{
    std::size_t trial_size = std::size_t{1} << 20;
    std::string trial = encode(kind, orbtools::noise_bytes(trial_size, 64));
    if (trial.empty() || mebibytes <= 0) {
        std::fprintf(stderr, "orbseeds: can't make %ld MiB as %s\n", mebibytes, kind.c_str());
        return 2;
    }
    double data_per_file_byte = static_cast<double>(trial_size) / static_cast<double>(trial.size());
    auto data_size = static_cast<std::size_t>(static_cast<double>(mebibytes << 20) * data_per_file_byte);
    return write_whole(path, encode(kind, orbtools::noise_bytes(data_size, 64))) ? 0 : 1;
}

int print_formats()
{
    for (const orb::FormatRow& row : orb::formats) {
        if (!row.fuzz_target) continue;
        std::printf("%s %s ", row.fuzz_target, row.container ? "container" : "encoding");
        for (int i = 0; i < row.mark_length; ++i) std::printf("%02x", row.mark[static_cast<std::size_t>(i)]);
        std::printf("\n");
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0][0] != '-') return write_seeds(args[0]);
    if (args.size() == 1 && args[0] == "--formats") return print_formats();
    if (args.size() == 4 && args[0] == "--big")
        return write_big(args[1], std::atol(args[2].c_str()), args[3]);
    std::fprintf(stderr,
                 "usage: orbseeds DIR\n       orbseeds --big squeeze|crunch|lzh MIB FILE\n"
                 "       orbseeds --formats\n");
    return 2;
}

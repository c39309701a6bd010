// Tests and fuzz targets run many programs in one process: a run that ends
// in the middle of its work leaves nothing behind that the one reset does
// not clear, so the next run behaves as in a fresh process.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "cruncher.hpp"
#include "decode/arc_output.hpp"
#include "decode/handover.hpp"
#include "hashed_cruncher.hpp"
#include "lbr_writer.hpp"
#include "library/member_crc.hpp"
#include "lzh_cruncher.hpp"
#include "run/options.hpp"
#include "run/records.hpp"
#include "squeezer.hpp"
#include "support/in_process.hpp"
#include "support/run_orb.hpp"
#include "term/collector.hpp"
#include "term/console_scan.hpp"
#include "term/diagnostics.hpp"
#include "term/keys.hpp"
#include "term/output_file.hpp"
#include "term/run_end.hpp"
#include "term/sink.hpp"
#include "term/terminal_modes.hpp"

namespace {

using orb::options;
using orb::state;
using orb::current_entry;
using orbtest::Captured;

// A write to a full device fails, in every run, and each run reports it.
TEST(RunRecords, EachRunReportsItsOwnWriteFailure)
{
    static std::vector<unsigned char> block(1 << 20, 'x');
    for (int run = 0; run < 2; ++run) {
        orb::reset_run_records();
        options.disk_output = true;
        std::FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        Captured captured = orbtest::capture_console("", [&] {
            current_entry.output_stream = full;
            orb::put_output_block(block.data(), block.size(), full);
        });
        std::fclose(full);
        EXPECT_TRUE(captured.ended) << "run " << run;
        EXPECT_NE(captured.err.find("  ORB: error writing to file."), std::string::npos) << "run " << run;
        EXPECT_EQ(state.exit_status, 1) << "run " << run;
    }
}

// A run that ends with entry data still collected: the next run's own
// output carries none of it.
TEST(RunRecords, CollectedBytesOfAnEndedRunStayInIt)
{
    orb::reset_run_records();
    options.disk_output = true;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Captured first = orbtest::capture_console("", [&] {
        current_entry.output_stream = file;
        orb::begin_collected_output();
        orb::emit_output_bytes(reinterpret_cast<const unsigned char*>("LEFT"), 4);
        ASSERT_EQ(orb::output_collector.count, 4u);
        orb::abort_run();
    });
    std::fclose(file);
    ASSERT_TRUE(first.ended);

    orb::reset_run_records();
    Captured second = orbtest::capture_console("", [&] {
        current_entry.output_stream = stdout;
        orb::print_diagnostic("fresh.");
    });
    EXPECT_FALSE(second.ended);
    EXPECT_EQ(second.out, "\r\n");
    EXPECT_EQ(second.err, "  ORB: fresh.");
}

// A run of the whole program in this process, ended as a run ends.
Captured run_in_process(std::vector<std::string> words, const std::string& keys)
{
    words.insert(words.begin(), "orb");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return orbtest::capture_console(
        keys, [&] { orb::run_program(static_cast<int>(words.size()), argv.data()); }, true);
}

// Whole runs leave something in every record: a library of each encoding
// viewed page by page, then extracted into a directory of its own. After
// the one reset each record is as the program starts it.
TEST(RunRecords, OneResetPutsEveryRecordBackAsTheProgramStartsIt)
{
    namespace fs = std::filesystem;
    orbtest::TempDir dir;
    fs::path previous = fs::current_path();
    fs::current_path(dir.path);
    std::string text;
    for (int line = 0; line < 60; ++line)
        text += "Line " + std::to_string(line) + " of the text, aaaaaaaa.\r\n";
    std::string library = orbtools::build_library({
        {.name = "STORED", .extension = "TXT", .data = text, .creation_date = 3000},
        {.name = "SQUEEZED", .extension = "TQT", .data = orbtools::squeeze_file(text, "SQUEEZED.TXT")},
        {.name = "CRUNCHED", .extension = "TZT", .data = orbtools::crunch_file(text, "CRUNCHED.TXT")},
        {.name = "LZH", .extension = "TYT", .data = orbtools::lzh_crunch_file(text, "LZH.TXT")},
    });
    orbtest::write_file(dir.path / "LIB.LBR", library);
    fs::create_directory(dir.path / "out");

    orb::reset_run_records();
    Captured viewed = run_in_process({"-t", "5", "LIB.LBR"}, std::string(40, ' '));
    ASSERT_TRUE(viewed.ended);
    ASSERT_NE(viewed.out.find("Line 59 of the text"), std::string::npos);
    // A second command line in the same run of the records, read from its
    // start; everything else goes on from what the first left.
    orb::option_scan = orb::OptionScan{};
    Captured extracted = run_in_process({"-d", "-o", "out", "LIB.LBR"}, "");
    ASSERT_TRUE(extracted.ended);
    ASSERT_EQ(orbtest::list_files(dir.path / "out").size(), 4u) << extracted.out << extracted.err;
    EXPECT_FALSE(orb::output_files.written.empty());
    // What the runs left, so that the comparisons below can fail.
    EXPECT_NE(orb::options, orb::RunOptions{});
    EXPECT_NE(orb::option_scan, orb::OptionScan{});
    EXPECT_NE(state, orb::RunRecord{});
    EXPECT_NE(current_entry, orb::EntryRecord{});
    EXPECT_NE(orb::terminal, orb::TerminalRecord{});
    EXPECT_NE(orb::handover, orb::Handover{});

    orb::reset_run_records();
    fs::current_path(previous);
    EXPECT_EQ(orb::options, orb::RunOptions{});
    EXPECT_EQ(orb::option_scan, orb::OptionScan{});
    EXPECT_EQ(state, orb::RunRecord{});
    EXPECT_EQ(current_entry, orb::EntryRecord{});
    EXPECT_EQ(orb::terminal, orb::TerminalRecord{});
    EXPECT_EQ(orb::console_page, orb::ConsolePage{});
    EXPECT_EQ(orb::output_collector, orb::OutputCollector{});
    EXPECT_EQ(orb::member_crc_progress, orb::MemberCrcProgress{});
    EXPECT_EQ(orb::arc_output, orb::ArcOutput{});
    EXPECT_EQ(orb::handover, orb::Handover{});
    // Those that hold system types, by what the program reads of them.
    EXPECT_FALSE(orb::console_gather.active);
    EXPECT_EQ(orb::console_gather.count, 0);
    EXPECT_EQ(orb::console_gather.held_used, 0u);
    EXPECT_EQ(orb::terminal_wait.descriptor, -1);
    EXPECT_EQ(orb::terminal_wait.on, 0);
    EXPECT_TRUE(orb::output_files.written.empty());
    EXPECT_EQ(orb::output_files.directory, AT_FDCWD);
    EXPECT_EQ(orb::output_files.temporary_serial, 0u);
    EXPECT_TRUE(orb::output_files.pending.kind == orb::OutputKind::none);
}

// A decoder's own tables are set up afresh by each entry: a run cut off in
// the middle of one encoded file (a quit key at its first page prompt), then
// the one reset, and the next run extracts another file of the same
// encoding exactly as a fresh process does.
TEST(RunRecords, ADecoderCutOffInTheMiddleLeavesNothingForTheNextRun)
{
    namespace fs = std::filesystem;
    auto text = [](const std::string& word, int lines) {
        std::string t;
        for (int line = 0; line < lines; ++line)
            t += word + " " + std::to_string(line * 7919 % 1000) + " " + word + word + ".\r\n";
        return t;
    };
    std::string cut = text("Interrupted", 400);
    std::string whole = text("Whole", 300) + std::string(500, 'x') + "\r\n";
    struct Encoding {
        const char* extension;
        std::string (*encode)(const std::string& data, const std::string& name);
    };
    const Encoding encodings[] = {
        {"TQT", [](const std::string& d, const std::string& n) { return orbtools::squeeze_file(d, n); }},
        {"TZT", [](const std::string& d, const std::string& n) { return orbtools::crunch_file(d, n); }},
        {"TYT", [](const std::string& d, const std::string& n) { return orbtools::lzh_crunch_file(d, n); }},
        {"OZT", [](const std::string& d, const std::string& n) { return orbtools::old_crunch_file(d, n); }},
    };
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.extension);
        orbtest::TempDir dir;
        fs::path previous = fs::current_path();
        fs::current_path(dir.path);
        std::string cut_name = std::string("CUT.") + e.extension;
        std::string whole_name = std::string("WHOLE.") + e.extension;
        orbtest::write_file(dir.path / cut_name, e.encode(cut, "CUT.TXT"));
        orbtest::write_file(dir.path / whole_name, e.encode(whole, "WHOLE.TXT"));
        fs::create_directory(dir.path / "in");
        fs::create_directory(dir.path / "fresh");

        orb::reset_run_records();
        Captured interrupted = run_in_process({cut_name}, "\x03");
        ASSERT_TRUE(interrupted.ended);
        ASSERT_NE(interrupted.out.find("[abort]"), std::string::npos);
        orb::reset_run_records();
        Captured extracted = run_in_process({"-d", "-o", "in", whole_name}, "");
        fs::current_path(previous);
        orbtest::OrbRun fresh = orbtest::run_orb({"-d", "-o", "fresh", whole_name}, {.cwd = dir.path});

        EXPECT_EQ(extracted.out, fresh.out);
        EXPECT_EQ(extracted.err, fresh.err);
        ASSERT_EQ(orbtest::list_files(dir.path / "in"), orbtest::list_files(dir.path / "fresh"));
        ASSERT_EQ(orbtest::list_files(dir.path / "in"), std::vector<std::string>{"WHOLE.TXT"});
        EXPECT_TRUE(orbtest::read_file(dir.path / "in" / "WHOLE.TXT") ==
                    orbtest::read_file(dir.path / "fresh" / "WHOLE.TXT"));
    }
}

}  // namespace

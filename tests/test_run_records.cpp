// Tests and fuzz targets run many programs in one process: a run that ends
// in the middle of its work leaves nothing behind that the one reset does
// not clear, so the next run behaves as in a fresh process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "run/records.hpp"
#include "support/in_process.hpp"
#include "term/collector.hpp"
#include "term/diagnostics.hpp"
#include "term/run_end.hpp"
#include "term/sink.hpp"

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

}  // namespace

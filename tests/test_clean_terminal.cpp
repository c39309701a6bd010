// Bytes meant for the terminal rather than the reader: names with control
// bytes in them are shown with "?" wherever they are printed, and viewed
// text loses the escape sequences that make a terminal answer on its input
// or carry a string to it, while the old terminals' cursor moves and
// colours go through.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "cruncher.hpp"
#include "lbr_writer.hpp"
#include "squeezer.hpp"
#include "support/console_markings.hpp"
#include "support/in_process.hpp"
#include "support/run_orb.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace {

using orb::state;
using orbtest::Captured;
using orbtest::run_orb;
using orbtest::RunSetup;
using orbtest::TempDir;

// ---------------------------------------------------------------------
// Viewed text, in process: each way the sink is fed must show the same

// How the bytes reach the sink.
enum class Feed {
    byte_by_byte,  // put_output_byte for each
    one_block,     // put_output_block, all at once
    split,         // put_output_block in two blocks, cut at `cut`
    gathered,      // one block to a console with a descriptor, paging off: gathered and written at once
};

struct Viewed {
    std::string out;
    std::int32_t line_count = 0;
};

// The text of an entry, its end, and then the text "[1m" of the next one.
Viewed view(const std::string& text, Feed feed, std::size_t cut = 0)
{
    orb::reset_run_records();
    state.paging_enabled = feed != Feed::gathered;
    static std::vector<unsigned char> bytes;
    bytes.assign(text.begin(), text.end());
    Captured captured = orbtest::capture_console(
        "",
        [&] {
            state.output_stream = stdout;
            switch (feed) {
            case Feed::byte_by_byte:
                for (unsigned char b : bytes) orb::put_output_byte(b, stdout);
                break;
            case Feed::one_block:
            case Feed::gathered:
                orb::put_output_block(bytes.data(), bytes.size(), stdout);
                break;
            case Feed::split:
                orb::put_output_block(bytes.data(), cut, stdout);
                orb::put_output_block(bytes.data() + cut, bytes.size() - cut, stdout);
                break;
            }
            orb::end_console_sequence();
            for (unsigned char b : {'[', '1', 'm'}) orb::put_output_byte(b, stdout);
        },
        feed == Feed::gathered);
    EXPECT_FALSE(captured.ended);
    EXPECT_EQ(captured.err, "");
    return {captured.out, state.line_count};
}

std::string printable(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

struct FilterCase {
    const char* why;
    std::string text;   // the entry's bytes
    std::string shown;  // what the console gets of them
};

// Long enough that no hold keeps it: ESC [ and 64 parameter bytes.
const std::string overlong_parameters = [] {
    std::string p;
    for (int i = 0; i < 32; ++i) p += "1;";
    return p;
}();

const std::vector<FilterCase> filter_cases = {
    // Kept: what old terminals were driven by.
    {"clear screen", "a\x1b[2Jb", "a\x1b[2Jb"},
    {"colours", "\x1b[1;31mred\x1b[0m.", "\x1b[1;31mred\x1b[0m."},
    {"cursor position", "\x1b[10;20Hx", "\x1b[10;20Hx"},
    {"save and restore the cursor",
     "\x1b"
     "7x\x1b"
     "8",
     "\x1b"
     "7x\x1b"
     "8"},
    {"character set", "\x1b(B\x1b)0", "\x1b(B\x1b)0"},
    {"top bits masked first", "\x9b\xdb\xb1\xedred\xc1", "\x1b[1mredA"},
    // Dropped: strings, answers, ENQ.
    {"OSC ended by BEL",
     "a\x1b]0;title\x07"
     "b",
     "ab"},
    {"OSC ended by ESC \\", "a\x1b]2;title\x1b\\b", "ab"},
    {"DCS", "a\x1bP$q m\x1b\\b", "ab"},
    {"SOS", "a\x1bXstring\x1b\\b", "ab"},
    {"PM", "a\x1b^private\x1b\\b", "ab"},
    {"APC",
     "a\x1b_command\x07"
     "b",
     "ab"},
    {"device attributes", "a\x1b[cb\x1b[>0cc", "abc"},
    {"status reports", "a\x1b[6nb\x1b[5nc\x1b[?6n", "abc"},
    {"window report", "a\x1b[18tb\x1b[14;2t", "ab"},
    {"terminal parameters", "a\x1b[xb\x1b[1x", "ab"},
    {"ESC Z", "a\x1bZb", "ab"},
    {"ENQ",
     "a\x05"
     "b\x85"
     "c",
     "abc"},
    {"0x9B as CSI",
     "a\x9b\xdb\xb6\xee"
     "b\x9b[c",
     "ab"},
    {"bells, as ever",
     "a\x07"
     "b\x87",
     "ab"},
    // As a terminal parses them.
    {"a line end inside ESC [ 6 n", "a\x1b[6\nn b\r\n", "a\n b\r\n"},
    {"a line end inside a kept sequence", "\x1b[1\r\nmx", "\r\n\x1b[1mx"},
    {"a line end after ESC", "a\x1b\nZb", "a\nb"},
    {"a string without terminator ends at the line feed", "a\x1b]0;no end\r\nnext\n", "a\nnext\n"},
    {"ESC inside a string begins anew",
     "\x1b]0;t\x1b[6n shown \x1b]0;t\x1b"
     "7x",
     " shown \x1b"
     "7x"},
    {"ESC ESC Z", "a\x1b\x1bZb", "ab"},
    {"CAN ends a sequence unfinished", "\x1b[6\x18n", "\x18n"},
    {"a bell and DEL inside a sequence", "\x1b[1\x07\x7fm", "\x1b[1m"},
    {"ENQ inside a sequence",
     "\x1b[\x05"
     "6n\x1b[3\x05m",
     "\x1b[3m"},
    {"overlong, dropped whole", "a\x1b[" + overlong_parameters + "mb\x1b[" + overlong_parameters + "6nc",
     "abc"},
    {"a string over many chunks of bytes",
     "a\x1b]0;" + std::string(300, 's') +
         "\x07"
         "b",
     "ab"},
    {"a string over clean text ends at its line feed",
     "\x1bP" + std::string(300, 's') + "\n" + std::string(300, 't'), "\n" + std::string(300, 't')},
    {"longest held", "\x1b[" + std::string(62, '0') + "m", "\x1b[" + std::string(62, '0') + "m"},
    // Short sequences with control bytes inside, here and where 64-byte
    // chunks meet.
    {"control bytes inside ESC m",
     "a\x1b\x01\x0e"
     "mb",
     "a\x01\x0e\x1b"
     "mb"},
    {"bell and DEL inside ESC m",
     "a\x1b\x07\x7f\x02"
     "7b",
     "a\x02\x1b"
     "7b"},
    {"ESC then ESC, CAN or SUB",
     "a\x1b\x1b"
     "7b\x1b\x18"
     "c\x1b\x01\x1a"
     "d",
     "a\x1b"
     "7b\x18"
     "c\x01\x1a"
     "d"},
    {"control bytes, then a control sequence", "a\x1b\x01[6nb\x1b\x02[1mc",
     "a\x01"
     "b\x02\x1b[1mc"},
    {"sixteen control bytes inside ESC m", "\x1b" + std::string(16, '\x01') + "m",
     std::string(16, '\x01') + "\x1bm"},
    {"ESC m at a chunk's end", std::string(62, 'a') + "\x1b\x01m.", std::string(62, 'a') + "\x01\x1bm."},
    {"ESC moved across a chunk's end", std::string(63, 'a') + "\x1b\x0e\x0fm.",
     std::string(63, 'a') + "\x0e\x0f\x1bm."},
    {"ESC with a bell inside ending a chunk",
     std::string(60, 'a') + "\x1b\x07\x01\x7f"
                            "m.",
     std::string(60, 'a') + "\x01\x1bm."},
    {"a bell before ESC, a chunk's end inside", "\x07" + std::string(61, 'a') + "\x1b\x01\x02\x03m\x05.",
     std::string(61, 'a') + "\x01\x02\x03\x1bm."},
    {"ESC dropped by a CAN after the chunk's end", std::string(62, 'a') + "\x1b\x01\x18.",
     std::string(62, 'a') + "\x01\x18."},
    {"a line end inside, at a chunk's end", std::string(62, 'a') + "\x1b\n\x01m.",
     std::string(62, 'a') + "\n\x01\x1bm."},
    // The entry's end: nothing open joins the next entry's "[1m".
    {"ESC open at the end", "tail\x1b", "tail"},
    {"control sequence open at the end", "tail\x1b[1;3", "tail"},
    {"string open at the end", "tail\x1b]0;title", "tail"},
};

TEST(ConsoleFilter, ShowsWhatATerminalMayBeGiven)
{
    orbtest::for_each_marking([&] {
        for (const FilterCase& c : filter_cases) {
            std::string expected = c.shown + "[1m";
            auto line_ends = static_cast<std::int32_t>(std::count(c.text.begin(), c.text.end(), '\n'));
            ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), line_ends) << c.why;
            std::vector<std::pair<std::string, Viewed>> seen = {
                {"byte by byte", view(c.text, Feed::byte_by_byte)},
                {"one block", view(c.text, Feed::one_block)},
                {"gathered", view(c.text, Feed::gathered)},
            };
            for (std::size_t cut = 1; cut < c.text.size(); ++cut)
                seen.push_back({"cut at " + std::to_string(cut), view(c.text, Feed::split, cut)});
            for (const auto& [how, v] : seen) {
                EXPECT_EQ(printable(v.out), printable(expected)) << c.why << ", " << how;
                EXPECT_EQ(v.line_count, 1 + line_ends) << c.why << ", " << how;
            }
        }
    });
}

// Dropped bytes are not lines: a text full of dropped sequences pages
// exactly as the same text without them, prompts and keys alike.
TEST(ConsoleFilter, DroppedBytesDoNotMovePagePrompts)
{
    orbtest::for_each_marking([&] {
        std::string noisy;
        std::string clean;
        for (int i = 1; i <= 60; ++i) {
            std::string n = std::to_string(i);
            noisy += "line \x1b[6n" + n + "\x1b]0;title\x07\x05\x1b[2\r\nn\x1bZ\x1b[1mend\x1b]0;open\n";
            clean += "line " + n + "\r\n\x1b[1mend\n";
        }
        for (bool blocks : {false, true}) {
            auto run = [&](const std::string& text) {
                orb::reset_run_records();
                static std::vector<unsigned char> bytes;
                bytes.assign(text.begin(), text.end());
                return orbtest::capture_console("  z", [&] {
                    state.output_stream = stdout;
                    if (blocks)
                        orb::put_output_block(bytes.data(), bytes.size(), stdout);
                    else
                        for (unsigned char b : bytes) orb::put_output_byte(b, stdout);
                });
            };
            Captured from_noisy = run(noisy);
            Captured from_clean = run(clean);
            EXPECT_EQ(printable(from_noisy.out), printable(from_clean.out)) << (blocks ? "blocks" : "bytes");
            EXPECT_NE(from_clean.out.find(" [more] "), std::string::npos);
        }
    });
}

// The program's own line ends (before a diagnostic, say) are no part of
// the text: they are written whole, and the string open in the text goes on
// after them.
TEST(ConsoleFilter, TheProgramsOwnLineEndsPassUntouched)
{
    orb::reset_run_records();
    Captured captured = orbtest::capture_console("", [] {
        state.output_stream = stdout;
        for (unsigned char b : std::string("a\x1b]0;t")) orb::put_output_byte(b, stdout);
        orb::put_newlines(1);
        for (unsigned char b : std::string("itle\x07"
                                           "b"))
            orb::put_output_byte(b, stdout);
    });
    EXPECT_EQ(printable(captured.out), printable("a\r\nb"));
    EXPECT_EQ(state.line_count, 2);
}

TEST(ConsoleFilter, NamesShowControlBytesAsQuestionMarks)
{
    EXPECT_EQ(orb::shown_name("A\x1b[2J\x07.T\x7fT"), "A?[2J?.T?T");
    EXPECT_EQ(orb::shown_name("\x01\x1f \x80\x9b\x9f\xa0\xff~"), "?? ???\xa0\xff~");
    EXPECT_EQ(orb::shown_name("PLAIN.TXT"), "PLAIN.TXT");
}

// ---------------------------------------------------------------------
// The program end to end

bool has_control_bytes(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\r' && b != '\n') || (b >= 0x7F && b <= 0x9F);
    });
}

// The line of `out` that holds `text`.
std::string line_with(const std::string& out, const std::string& text)
{
    std::size_t at = out.find(text);
    if (at == std::string::npos) return "";
    std::size_t start = out.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    std::size_t end = out.find('\r', at);
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(CleanTerminal, ListingLinesAndStoredNamesShowControlBytesAsQuestionMarks)
{
    TempDir dir;
    // The stored names carry ESC, BEL and a CSI byte 0x9B; a crunched
    // stored name is read by its low seven bits, so 0x9B comes as ESC.
    orbtest::write_file(dir / "EVIL.LBR",
                        orbtools::build_library(
                            {
                                {.name = "A\x1b[2J", .extension = "T\x07T", .data = "plain text\r\n"},
                                {.name = "SQ",
                                 .extension = "TQT",
                                 .data = orbtools::squeeze_file("squeezed\r\n",
                                                                "S\x1b]0;X\x07\x9b"
                                                                "6n.TXT")},
                                {.name = "CR",
                                 .extension = "TZT",
                                 .data = orbtools::crunch_file("crunched\r\n",
                                                               "C\x9b"
                                                               "6n.TXT")},
                            },
                            {.pad_byte = ' '}));
    orbtest::OrbRun run = run_orb({"EVIL.LBR"}, RunSetup{.cwd = dir.path});
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(has_control_bytes(run.out)) << printable(run.out);
    EXPECT_NE(run.out.find("  --> S?]0;X??6n.TXT"), std::string::npos) << printable(run.out);
    EXPECT_NE(run.out.find("  --> C?6n.TXT"), std::string::npos) << printable(run.out);
    // One "?" for one byte: the columns stand where a plain name's do.
    std::string bad = line_with(run.out, "A?[2J.T?T");
    std::string good = line_with(run.out, "SQ.TQT");
    ASSERT_FALSE(bad.empty()) << printable(run.out);
    EXPECT_EQ(bad.substr(0, 14), "A?[2J.T?T     ");
    EXPECT_EQ(bad.size(), good.size());
    EXPECT_EQ(bad.substr(12), "     128  Stored    00-00-00");
}

TEST(CleanTerminal, DiagnosticsShowControlBytesAsQuestionMarks)
{
    TempDir dir;
    // Directories stand where the files would be created, so creation fails.
    std::string member_name = std::string("\x01") + "BAD.TXT";
    std::string stored_name = "S\x1b[6n.TXT";
    ASSERT_EQ(mkdir((dir / member_name).c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / stored_name).c_str(), 0755), 0);
    orbtest::write_file(
        dir / "IN.LBR",
        orbtools::build_library({
            {.name = "\x01"
                     "BAD",
             .extension = "TXT",
             .data = "x\r\n"},
            {.name = "SQ", .extension = "TQT", .data = orbtools::squeeze_file("y\r\n", stored_name)},
            {.name = "\x02TWICE", .extension = "TXT", .data = "1\r\n"},
            {.name = "\x02twice", .extension = "txt", .data = "2\r\n"},
        }));
    orbtest::OrbRun run = run_orb({"-d", "IN.LBR", "NO\x1b[6nFILE"}, RunSetup{.cwd = dir.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(has_control_bytes(run.out)) << printable(run.out);
    EXPECT_FALSE(has_control_bytes(run.err)) << printable(run.err);
    EXPECT_NE(run.err.find("  ORB: can't create ?BAD.TXT"), std::string::npos) << printable(run.err);
    EXPECT_NE(run.err.find("  ORB: can't create S?[6n.TXT"), std::string::npos) << printable(run.err);
    EXPECT_NE(run.err.find("  ORB: ?TWICE.TXT replaces a file written earlier in this run."),
              std::string::npos)
        << printable(run.err);
    EXPECT_NE(run.out.find("  ORB: can't open file \"NO?[6nFILE\": No such file or directory."), std::string::npos)
        << printable(run.out);
    // The names on disk are the names as they were given.
    EXPECT_TRUE(std::filesystem::is_directory(dir / member_name));
}

// A sequence left open at the end of one entry does not reach into the
// next: each entry's text is filtered from a clean start.
TEST(CleanTerminal, NothingOpenAtAnEntrysEndJoinsTheNext)
{
    TempDir dir;
    orbtest::write_file(dir / "A.TXT", "one\x1b");
    orbtest::write_file(dir / "B.TXT", "[1mtwo\x1b]0;never ended");
    orbtest::write_file(dir / "C.TXT", "three\r\n");
    orbtest::write_file(
        dir / "D.LBR",
        orbtools::build_library({{.name = "M1", .extension = "TXT", .data = std::string(125, 'm') + "\x1b[6"},
                                 {.name = "M2", .extension = "TXT", .data = "n-m2\r\n"}}));
    orbtest::OrbRun run = run_orb({"A.TXT", "B.TXT", "C.TXT", "D.LBR"}, RunSetup{.cwd = dir.path});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << printable(run.out);
    EXPECT_NE(run.out.find("\r\n\r\none\r\n"), std::string::npos) << printable(run.out);
    EXPECT_NE(run.out.find("\r\n\r\n[1mtwo\r\n"), std::string::npos) << printable(run.out);
    EXPECT_NE(run.out.find("\r\n\r\nthree\r\n"), std::string::npos) << printable(run.out);
    // The first member's open CSI is dropped at its end; the second
    // member's text starts clean.
    EXPECT_NE(run.out.find("\r\n\r\n" + std::string(125, 'm') + "\r\n"), std::string::npos)
        << printable(run.out);
    EXPECT_NE(run.out.find("\r\n\r\nn-m2\r\n"), std::string::npos) << printable(run.out);
}

}  // namespace

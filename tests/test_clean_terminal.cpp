// Bytes meant for the terminal rather than the reader: names with control
// bytes in them are shown with "?" wherever they are printed, and viewed
// text keeps only what old text drew with (cursor moves, erasing, colours,
// the line-drawing set), each entry's changes to the text state put back at
// its end; every other control byte and sequence is dropped whole.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "cruncher.hpp"
#include "lbr_writer.hpp"
#include "run/records.hpp"
#include "squeezer.hpp"
#include "support/console_markings.hpp"
#include "support/in_process.hpp"
#include "support/run_orb.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace {

using orb::state;
using orb::terminal;
using orb::current_entry;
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
    terminal.paging_enabled = feed != Feed::gathered;
    static std::vector<unsigned char> bytes;
    bytes.assign(text.begin(), text.end());
    Captured captured = orbtest::capture_console(
        "",
        [&] {
            current_entry.output_stream = stdout;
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
    return {captured.out, terminal.line_count};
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

// What puts back each part of the text state at the entry's end.
const std::string put_back_shift = "\x0f";
const std::string put_back_g0 = "\x1b(B";
const std::string put_back_g1 = "\x1b)B";
const std::string put_back_attributes = "\x1b[m";
const std::string put_back_all = put_back_shift + put_back_g0 + put_back_g1 + put_back_attributes;

// Text around one sequence: shown as "a" and "b" with it, or without it.
FilterCase kept(const char* why, const std::string& sequence, const std::string& put_back = "")
{
    return {why, "a" + sequence + "b", "a" + sequence + "b" + put_back};
}
FilterCase dropped(const char* why, const std::string& sequence)
{
    return {why, "a" + sequence + "b", "ab"};
}

const std::vector<FilterCase> filter_cases = {
    // Kept: what old text drew with.
    kept("cursor up", "\x1b[A"),
    kept("cursor down", "\x1b[2B"),
    kept("cursor forward", "\x1b[10C"),
    kept("cursor back", "\x1b[D"),
    kept("next line", "\x1b[3E"),
    kept("previous line", "\x1b[F"),
    kept("column", "\x1b[40G"),
    kept("cursor position", "\x1b[10;20H"),
    kept("cursor position, f", "\x1b[;f"),
    kept("line", "\x1b[5d"),
    kept("erase in display", "\x1b[2J"),
    kept("erase in line", "\x1b[K"),
    kept("erase characters", "\x1b[4X"),
    kept("insert lines", "\x1b[2L"),
    kept("delete lines", "\x1b[M"),
    kept("insert characters", "\x1b[3@"),
    kept("delete characters", "\x1b[P"),
    kept("save and restore the cursor, ANSI.SYS", "\x1b[sx\x1b[u"),
    kept("save and restore the cursor",
         "\x1b"
         "7x\x1b"
         "8"),
    kept("index, next line, reverse index",
         "\x1b"
         "D\x1b"
         "E\x1bM"),
    kept("backspace, tab, vertical tab, form feed, carriage return", "\b\t\v\f\r"),
    kept("colours, put back", "\x1b[1;31mred\x1b[0m."),
    kept("attributes", "\x1b[1;4;7m", put_back_attributes),
    kept("colours with parts", "\x1b[38:5:1m", put_back_attributes),
    kept("normal after bold", "\x1b[1;m"),
    kept("bold after normal", "\x1b[0;1m", put_back_attributes),
    kept("a colour's part that is 0 is no normal", "\x1b[38;5;0m", put_back_attributes),
    kept("normal", "\x1b[m"),
    kept("line drawing in G0", "\x1b(0", put_back_g0),
    kept("line drawing in G1", "\x1b)0", put_back_g1),
    kept("the sets back to ASCII", "\x1b(0\x1b)0q\x1b(B\x1b)B"),
    kept("shift out", "\x0e", put_back_shift),
    kept("shift out and in", "\x0eq\x0f"),
    kept("all at once", "\x1b(0\x1b)0\x0e\x1b[7m", put_back_all),
    kept("a restore brings back what was saved",
         "\x0e\x1b"
         "7\x0f\x1b"
         "8",
         put_back_shift),
    kept("the ANSI.SYS restore too", "\x1b[1m\x1b[s\x1b[m\x1b[u", put_back_attributes),
    kept("a restore with nothing saved",
         "\x1b"
         "8"),
    {"top bits masked first", "\x9b\xdb\xb1\xedred\xc1", "\x1b[1mredA" + put_back_attributes},
    // Dropped: every query and report.
    dropped("device attributes", "\x1b[c"),
    dropped("secondary device attributes", "\x1b[>0c"),
    dropped("tertiary device attributes", "\x1b[=c"),
    dropped("status report", "\x1b[5n"),
    dropped("cursor report", "\x1b[6n"),
    dropped("private status report", "\x1b[?6n"),
    dropped("DECRQM", "\x1b[?25$p"),
    dropped("ANSI DECRQM", "\x1b[4$p"),
    dropped("XTVERSION", "\x1b[>0q"),
    dropped("DECRQCRA", "\x1b[1;1;1;1;1;1*y"),
    dropped("DECRQPSR", "\x1b[1$w"),
    dropped("XTQMODKEYS", "\x1b[?4m"),
    dropped("XTSMGRAPHICS", "\x1b[?1;1S"),
    dropped("XTREPORTSGR", "\x1b[1;1;1;1#|"),
    dropped("DECRQTSR", "\x1b[1$u"),
    dropped("DECRQDE", "\x1b[\"v"),
    dropped("kitty's keyboard query", "\x1b[?u"),
    dropped("window report", "\x1b[18t"),
    dropped("terminal parameters", "\x1b[x"),
    dropped("ESC Z", "\x1bZ"),
    dropped("DECRQSS", "\x1bP$q m\x1b\\"),
    dropped("ENQ", "\x05"),
    // Dropped: every mode, keyboard and mouse protocol, and the rest.
    dropped("XTMODKEYS is no SGR", "\x1b[>4;2m"),
    dropped("any private mark before m", "\x1b[=1m\x1b[<1m"),
    dropped("kitty's keyboard flags", "\x1b[>1u\x1b[=1;1u\x1b[<u"),
    dropped("restore with parameters", "\x1b[1u"),
    dropped("margins", "\x1b[1;80s"),
    dropped("keyboard action mode", "\x1b[2h"),
    dropped("insert mode", "\x1b[4h"),
    dropped("line feed mode", "\x1b[20h"),
    dropped("a mode reset", "\x1b[4l"),
    dropped("alternate screen", "\x1b[?1049h"),
    dropped("mouse tracking", "\x1b[?1000h\x1b[?1006h"),
    dropped("cursor keys", "\x1b[?1l"),
    dropped("media copy", "\x1b[i"),
    dropped("media copy, printer", "\x1b[5i\x1b[?5i"),
    dropped("reset",
            "\x1b"
            "c"),
    dropped("soft reset", "\x1b[!p"),
    dropped("cursor style", "\x1b[2 q"),
    dropped("selective erase", "\x1b[?2J"),
    dropped("scrolling region", "\x1b[1;10r"),
    dropped("application keypad", "\x1b="),
    dropped("numeric keypad", "\x1b>"),
    dropped("a foreign set", "\x1b(>"),
    dropped("the UK set", "\x1b(A"),
    dropped("G2", "\x1b*0"),
    dropped("a multi-byte set", "\x1b$B"),
    dropped("UTF-8", "\x1b%G"),
    dropped("screen alignment", "\x1b#8"),
    dropped("tab set", "\x1bH"),
    dropped("single shift", "\x1bN"),
    dropped("locking shift", "\x1bn"),
    dropped("OSC ended by BEL", "\x1b]0;title\x07"),
    dropped("OSC ended by ESC \\", "\x1b]2;title\x1b\\"),
    dropped("OSC 52, the clipboard", "\x1b]52;c;aGk=\x07"),
    dropped("DCS", "\x1bP+q544e\x1b\\"),
    dropped("SOS", "\x1bXstring\x1b\\"),
    dropped("PM", "\x1b^private\x1b\\"),
    dropped("APC", "\x1b_command\x07"),
    dropped(
        "control bytes text does not draw with",
        std::string(
            "\x00\x01\x02\x03\x04\x06\x07\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1c\x1d\x1e\x1f\x7f",
            23)),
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
    {"a line end inside a kept sequence", "\x1b[1\r\nmx", "\r\n\x1b[1mx" + put_back_attributes},
    {"a line end after ESC", "a\x1b\nZb", "a\nb"},
    {"a string without terminator ends at the line feed", "a\x1b]0;no end\r\nnext\n", "a\nnext\n"},
    {"ESC inside a string begins anew",
     "\x1b]0;t\x1b[6n shown \x1b]0;t\x1b"
     "7x",
     " shown \x1b"
     "7x"},
    {"ESC ESC Z", "a\x1b\x1bZb", "ab"},
    {"CAN ends a sequence unfinished", "\x1b[6\x18n", "n"},
    {"SUB the same", "\x1b[1\x1am", "m"},
    {"a bell and DEL inside a sequence", "\x1b[1\x07\x7fm", "\x1b[1m" + put_back_attributes},
    {"ENQ inside a sequence",
     "\x1b[\x05"
     "6n\x1b[3\x05m",
     "\x1b[3m" + put_back_attributes},
    {"a shift inside a sequence",
     "\x1b(\x0e"
     "0",
     "\x0e\x1b(0" + put_back_shift + put_back_g0},
    {"a carriage return inside ESC 7", "a\x1b\r7b",
     "a\r\x1b"
     "7b"},
    {"a dropped byte inside ESC Z", "a\x1b\x01Zb", "ab"},
    {"overlong, dropped whole", "a\x1b[" + overlong_parameters + "mb\x1b[" + overlong_parameters + "6nc",
     "abc"},
    {"overlong designation", "a\x1b" + std::string(70, '(') + "0b", "ab"},
    {"a string over many chunks of bytes",
     "a\x1b]0;" + std::string(300, 's') +
         "\x07"
         "b",
     "ab"},
    {"a string over clean text ends at its line feed",
     "\x1bP" + std::string(300, 's') + "\n" + std::string(300, 't'), "\n" + std::string(300, 't')},
    {"longest held", "\x1b[" + std::string(62, '0') + "m", "\x1b[" + std::string(62, '0') + "m"},
    // Where 64-byte chunks meet.
    {"ESC D at a chunk's end",
     std::string(63, 'a') + "\x1b"
                            "D.",
     std::string(63, 'a') + "\x1b"
                            "D."},
    {"ESC Z across a chunk's end", std::string(63, 'a') + "\x1bZ.", std::string(63, 'a') + "."},
    {"ESC Z ending a chunk", std::string(62, 'a') + "\x1bZ.", std::string(62, 'a') + "."},
    {"ESC, CR and 7 across a chunk's end", std::string(62, 'a') + "\x1b\r7.",
     std::string(62, 'a') + "\r\x1b"
                            "7."},
    {"dropped bytes and a dropped pair in one chunk", "\x01" + std::string(61, 'a') + "\x1bZ\x02.",
     std::string(61, 'a') + "."},
    {"a line end inside, at a chunk's end", std::string(62, 'a') + "\x1b\n\x01m.",
     std::string(62, 'a') + "\n."},
    {"shifts across a chunk's end", std::string(63, 'a') + "\x0eq\x0f.", std::string(63, 'a') + "\x0eq\x0f."},
    {"a shift at a chunk's end left in force", std::string(63, 'a') + "\x0e",
     std::string(63, 'a') + "\x0e\x0f"},
    // The entry's end: nothing open joins the next entry's "[1m".
    {"ESC open at the end", "tail\x1b", "tail"},
    {"control sequence open at the end", "tail\x1b[1;3", "tail"},
    {"string open at the end", "tail\x1b]0;title", "tail"},
    {"designation open at the end", "tail\x1b(", "tail"},
};

// Each case as it stands (a block shorter than a chunk is marked byte by
// byte), and after plain text that puts it at the end of a whole 64-byte
// chunk (marked with the vectors) and across the end of one.
TEST(ConsoleFilter, ShowsWhatATerminalMayBeGiven)
{
    orbtest::for_each_marking([&] {
        for (const FilterCase& c : filter_cases) {
            std::vector<std::size_t> before = {0};
            if (c.text.size() < 64) before.push_back(64 - c.text.size());
            if (c.text.size() > 1 && c.text.size() < 128) before.push_back(64 - c.text.size() / 2 + 64);
            for (std::size_t plain : before) {
                SCOPED_TRACE(std::to_string(plain) + " plain bytes before");
                std::string text = std::string(plain, 'p') + c.text;
                std::string expected = std::string(plain, 'p') + c.shown + "[1m";
                auto line_ends = static_cast<std::int32_t>(std::count(text.begin(), text.end(), '\n'));
                ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), line_ends) << c.why;
                std::vector<std::pair<std::string, Viewed>> seen = {
                    {"byte by byte", view(text, Feed::byte_by_byte)},
                    {"one block", view(text, Feed::one_block)},
                    {"gathered", view(text, Feed::gathered)},
                };
                for (std::size_t cut = 1; cut < text.size(); ++cut)
                    seen.push_back({"cut at " + std::to_string(cut), view(text, Feed::split, cut)});
                for (const auto& [how, v] : seen) {
                    EXPECT_EQ(printable(v.out), printable(expected)) << c.why << ", " << how;
                    EXPECT_EQ(v.line_count, 1 + line_ends) << c.why << ", " << how;
                }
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
                    current_entry.output_stream = stdout;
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

// The page prompt is shown in the terminal's normal state: what the text
// changed is put back before it, and the shift and sets it had in force are
// set again after it; text that changed nothing gets nothing.
TEST(ConsoleFilter, EachPagePromptIsShownInTheNormalState)
{
    orbtest::for_each_marking([&] {
        for (bool blocks : {false, true}) {
            auto run = [&](const std::string& text) {
                orb::reset_run_records();
                static std::vector<unsigned char> bytes;
                bytes.assign(text.begin(), text.end());
                return orbtest::capture_console("  ", [&] {
                    current_entry.output_stream = stdout;
                    if (blocks)
                        orb::put_output_block(bytes.data(), bytes.size(), stdout);
                    else
                        for (unsigned char b : bytes) orb::put_output_byte(b, stdout);
                    orb::end_console_sequence();
                });
            };
            std::string lines;
            for (int i = 0; i < 30; ++i) lines += "qqq\r\n";
            SCOPED_TRACE(blocks ? "blocks" : "bytes");
            Captured drawing = run("\x1b)0\x0e\x1b[1m" + lines);
            EXPECT_NE(drawing.out.find("\r\n\x0f\x1b)B\x1b[m [more] \r       \r\x1b)0\x0eqqq"),
                      std::string::npos)
                << printable(drawing.out);
            // The attributes stay normal after the prompt: only the shift
            // and the set are left to put back at the end.
            EXPECT_EQ(printable(drawing.out.substr(drawing.out.size() - 6)), printable("\r\n\x0f\x1b)B"));
            // Shifts on the lines, out on every other: before each prompt
            // SI comes exactly when the text's last shift was SO.
            std::string shifting;
            for (int i = 0; i < 90; ++i)
                shifting += (i % 2 == 0 ? "\x0eq" : "\x0fq") + std::string(i % 7, 'q') + "\r\n";
            Captured shifted = run(shifting);
            const std::string prompt = " [more] \r       \r";
            int prompts = 0;
            for (std::size_t at = shifted.out.find(prompt); at != std::string::npos;
                 at = shifted.out.find(prompt, at + 1), ++prompts) {
                bool put_back = shifted.out[at - 1] == '\x0f';
                std::size_t last = shifted.out.find_last_of("\x0e\x0f", at - (put_back ? 2 : 1));
                ASSERT_NE(last, std::string::npos);
                EXPECT_EQ(put_back, shifted.out[last] == '\x0e')
                    << "prompt at " << at << ": " << printable(shifted.out);
            }
            EXPECT_GE(prompts, 3);
            Captured plain = run(lines);
            EXPECT_NE(plain.out.find("\r\n [more] \r       \rqqq"), std::string::npos)
                << printable(plain.out);
            EXPECT_EQ(plain.out.substr(plain.out.size() - 5), "qqq\r\n");
        }
    });
}

// A skip or a quit at the page prompt ends the text there: the prompt was
// shown in the normal state, and nothing is set again or put back after it.
TEST(ConsoleFilter, NothingFollowsASkipOrAQuitAtThePagePrompt)
{
    std::string text = "\x1b)0\x0e\x1b[1m";
    for (int i = 0; i < 30; ++i) text += "qqq\r\n";
    for (const std::string key : {"x", "q"}) {
        SCOPED_TRACE(key);
        orb::reset_run_records();
        static std::vector<unsigned char> bytes;
        bytes.assign(text.begin(), text.end());
        Captured captured = orbtest::capture_console(key, [&] {
            current_entry.output_stream = stdout;
            for (unsigned char b : bytes) orb::put_output_byte(b, stdout);
            orb::end_console_sequence();
        });
        std::string prompt = "\r\n\x0f\x1b)B\x1b[m [more] \r       \r";
        std::string end = key == "q" ? "\n [abort]\n" : "";
        ASSERT_GE(captured.out.size(), prompt.size() + end.size());
        EXPECT_EQ(printable(captured.out.substr(captured.out.size() - prompt.size() - end.size())),
                  printable(prompt + end));
        EXPECT_EQ(captured.ended, key == "q");
    }
    orb::reset_run_records();
}

// The program's own line ends (before a diagnostic, say) are no part of
// the text: they are written whole, and the string open in the text goes on
// after them.
TEST(ConsoleFilter, TheProgramsOwnLineEndsPassUntouched)
{
    orb::reset_run_records();
    Captured captured = orbtest::capture_console("", [] {
        current_entry.output_stream = stdout;
        for (unsigned char b : std::string("a\x1b]0;t")) orb::put_output_byte(b, stdout);
        orb::put_newlines(1);
        for (unsigned char b : std::string("itle\x07"
                                           "b"))
            orb::put_output_byte(b, stdout);
    });
    EXPECT_EQ(printable(captured.out), printable("a\r\nb"));
    EXPECT_EQ(terminal.line_count, 2);
}

// A report or the time-limit notice that comes while the text has the
// line-drawing set and reverse video in force is shown in the normal
// state: what the text changed is put back before it, and only once.
TEST(ConsoleFilter, ReportsAndNoticesAreShownInTheNormalState)
{
    const std::string text = "ab\x0e\x1b(0\x1b[7mcd\r\n";
    const std::string put_back = put_back_shift + put_back_g0 + put_back_attributes;
    struct Case {
        const char* why;
        bool time_limit;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"a report after the text", false, text + "\r\n" + put_back + "ORB: checksum error\n"},
        {"the time limit at a line end", true, text + put_back + "\n  ORB: 1-minute time limit exceeded.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        orb::reset_run_records();
        if (c.time_limit) {
            orb::options.time_limit = 60;
            state.start_time = static_cast<std::int64_t>(std::time(nullptr)) - 120;
        }
        static std::vector<unsigned char> bytes;
        bytes.assign(text.begin(), text.end());
        Captured captured = orbtest::capture_console("", [&] {
            // Standard error into the same stream, as on a terminal (the
            // capture puts both back).
            stderr = stdout;
            current_entry.output_stream = stdout;
            for (unsigned char b : bytes) orb::put_output_byte(b, stdout);
            orb::print_diagnostic("checksum error");
            orb::end_console_sequence();
        });
        EXPECT_EQ(printable(captured.out), printable(c.out));
        EXPECT_EQ(captured.ended, c.time_limit);
    }
    orb::reset_run_records();
}

// A signal that ends the run while text is shown, between waits (Ctrl-C
// as the text scrolls by), finds what the text changed put back first, and
// the run still ends by it; a signal the user has ignored changes nothing.
TEST(ConsoleFilter, ASignalBetweenWaitsPutsTheTextStateBack)
{
    const std::string text = "\x1b)0\x0e\x1b[7mabc";
    struct Case {
        const char* why;
        int signal;
        bool ignored;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"SIGINT", SIGINT, false, text + put_back_shift + put_back_g1 + put_back_attributes},
        {"SIGTERM", SIGTERM, false, text + put_back_shift + put_back_g1 + put_back_attributes},
        {"a real-time signal", SIGRTMIN + 1, false, text + put_back_shift + put_back_g1 + put_back_attributes},
        {"SIGHUP ignored", SIGHUP, true, text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
            close(ends[1]);
            orb::reset_run_records();
            if (c.ignored) signal(c.signal, SIG_IGN);
            orb::catch_ending_signals_while_viewing();
            current_entry.output_stream = stdout;
            for (unsigned char b : text) orb::put_output_byte(b, stdout);
            std::fflush(stdout);
            raise(c.signal);
            _exit(0);
        }
        close(ends[1]);
        std::string out;
        char block[256];
        for (ssize_t got; (got = read(ends[0], block, sizeof block)) > 0;) out.append(block, static_cast<std::size_t>(got));
        close(ends[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(printable(out), printable(c.out));
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        }
    }
}

// A stop between waits (Ctrl-Z as the text scrolls by) hands the shell a
// terminal in its normal state; once continued, the shift and sets are set
// again and the text goes on, its writes unharmed.
TEST(ConsoleFilter, AStopBetweenWaitsPutsTheTextStateBackAndSetsItAgain)
{
    const std::string text = "\x1b)0\x0e\x1b[7mabc";
    const std::string put_back = put_back_shift + put_back_g1 + put_back_attributes;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);  // a group of its own, so that the stop is not discarded
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        orb::reset_run_records();
        orb::catch_ending_signals_while_viewing();
        current_entry.output_stream = stdout;
        for (unsigned char b : text) orb::put_output_byte(b, stdout);
        std::fflush(stdout);
        raise(SIGTSTP);
        for (unsigned char b : std::string("de")) orb::put_output_byte(b, stdout);
        orb::end_console_sequence();
        std::fflush(stdout);
        _exit(std::ferror(stdout) ? 1 : 0);
    }
    close(ends[1]);
    auto read_some = [&](int milliseconds) {
        std::string got;
        pollfd ready{ends[0], POLLIN, 0};
        char block[256];
        while (poll(&ready, 1, milliseconds) > 0) {
            ssize_t n = read(ends[0], block, sizeof block);
            if (n <= 0) break;
            got.append(block, static_cast<std::size_t>(n));
        }
        return got;
    };
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(printable(read_some(100)), printable(text + put_back));
    kill(child, SIGCONT);
    std::string rest = read_some(5000);
    close(ends[0]);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(printable(rest), printable("\x1b)0\x0e"
                                         "de" +
                                         put_back));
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
    EXPECT_NE(run.out.find("  ORB: can't open file \"NO?[6nFILE\": No such file or directory."),
              std::string::npos)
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

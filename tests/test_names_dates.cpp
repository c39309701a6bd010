// Names as they become files (top bits cleared, leading dots dropped, the
// same for every encoding and for library members), listing dates always
// in two-digit years, and "Writing " only for what is not the named file's
// own line, however the file was named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cruncher.hpp"
#include "lbr_writer.hpp"
#include "lzh_cruncher.hpp"
#include "squeezer.hpp"
#include "support/checks.hpp"
#include "support/run_orb.hpp"

namespace {

namespace fs = std::filesystem;
using orbtest::Bytes;
using orbtest::TempDir;

using Encoder = Bytes (*)(const Bytes& data, const Bytes& stored_name);

// These three wrappers give the encoders one signature, so a plain function pointer in the table
// can hold any of them; the crunchers' third argument is left at its empty value.
Bytes squeezed(const Bytes& data, const Bytes& name)
{
    return orbtools::squeeze_file(data, name);
}
Bytes crunched(const Bytes& data, const Bytes& name)
{
    return orbtools::crunch_file(data, name, {});
}
Bytes lzh_crunched(const Bytes& data, const Bytes& name)
{
    return orbtools::lzh_crunch_file(data, name, {});
}

struct EncodingCase {
    const char* what;
    Encoder encode;
    const char* input;  // the file word
};

const EncodingCase encodings[] = {
    {"squeezed", squeezed, "IN.TQT"},
    {"crunched", crunched, "IN.TZT"},
    {"LZH-crunched", lzh_crunched, "IN.TYT"},
};

// The listing and the file name are checked apart: clearing top bits affects both, while dropping
// leading dots and cutting the extension affect only the file created.
struct StoredNameCase {
    const char* what;
    Bytes stored;
    Bytes shown;    // after "  --> "
    Bytes created;  // the one file written
};

// Clearing bit 7 turns 0xD0 into 0x50, 'P', and 0xAE into 0x2E, a dot, which then counts as a
// leading one. In the last row the dots go first, so the dot before BACKUP is the one that starts
// the extension: BACKUP is cut to BAC, while the nine letters of GITIGNORE stay.
const StoredNameCase stored_names[] = {
    {"attribute bits on the extension", "ARRAY0.HL\xD0", "ARRAY0.HLP", "ARRAY0.HLP"},
    {"a top bit on every byte", "\xC4\xD0\xC9\xCE\xD3\xD4.\xCD\xC1\xC3", "DPINST.MAC", "DPINST.MAC"},
    {"a hidden name", ".env", ".env", "env"},
    {"a hidden name from top bits", "\xAEGIT", ".GIT", "GIT"},
    {"several leading dots and a blank", ". ..PROFILE", ". ..PROFILE", "PROFILE"},
    {"a leading dot after a drive", "B:.RC", "B:.RC", "RC"},
    {"the extension cut after the leading dots", "..GITIGNORE.BACKUP", "..GITIGNORE.BACKUP", "GITIGNORE.BAC"},
};

TEST(StoredNames, TopBitsClearedAndLeadingDotsDroppedInEveryEncoding)
{
    const Bytes text = "some text\r\n\x1A";
    for (const EncodingCase& encoding : encodings) {
        for (const StoredNameCase& c : stored_names) {
            SCOPED_TRACE(std::string(encoding.what) + ": " + c.what);
            orbtest::Extraction x = orbtest::extract({{encoding.input, encoding.encode(text, c.stored)}});
            EXPECT_EQ(x.run.status, 0) << x.run.err;
            // The line end right after the name makes the match exact: an uncleared or extra
            // trailing character would fail it.
            EXPECT_NE(x.run.out.find("  --> " + c.shown + "\r\n"), Bytes::npos) << x.run.out;
            // Must stop the test on failure, since contents[0] is read next.
            ASSERT_EQ(x.files, std::vector<std::string>{c.created});
            // Only the leading bytes are compared, so anything following the text in the output is
            // accepted.
            EXPECT_EQ(x.contents[0].substr(0, text.size()), text);
        }
    }
}

TEST(StoredNames, OnlyDotsLeftIsNotCreated)
{
    for (const EncodingCase& encoding : encodings) {
        SCOPED_TRACE(encoding.what);
        // 0xAE clears to a dot, so the stored name becomes ".." and nothing is left to name a
        // file.
        orbtest::Extraction x = orbtest::extract({{encoding.input, encoding.encode("x\r\n", "\xAE.")}});
        EXPECT_EQ(x.run.status, 1);
        EXPECT_TRUE(x.files.empty());
        EXPECT_NE(x.run.err.find("can't create .."), Bytes::npos) << x.run.err;
    }
}

// An attribute bit on a binary extension still makes the entry binary:
// it is not shown on the console.
TEST(StoredNames, TopBitsClearedBeforeTheBinaryTest)
{
    for (const EncodingCase& encoding : encodings) {
        SCOPED_TRACE(encoding.what);
        TempDir dir;
        // 0xCD clears to 0x4D, 'M', making the extension COM.
        orbtest::write_file(dir / encoding.input, encoding.encode("MZ binary\r\n", "TOOL.CO\xCD"));
        orbtest::OrbRun run = orbtest::run_orb({encoding.input}, {.cwd = dir.path});
        EXPECT_NE(run.out.find("Can't display binary file."), Bytes::npos) << run.out;
        EXPECT_EQ(run.out.find("MZ binary"), Bytes::npos) << run.out;
    }
}

TEST(StoredNames, LibraryMembersLoseLeadingDotsToo)
{
    orbtools::LbrMember hidden{.name = ".ENV", .extension = "", .data = "A=1\r\n"};
    // Name and extension join as "...RC", so three dots are dropped, the separator among them.
    orbtools::LbrMember dotted{.name = "..", .extension = "RC", .data = "set\r\n"};
    orbtest::Extraction x = orbtest::extract({{"DOTS.LBR", orbtools::build_library({hidden, dotted})}});
    EXPECT_EQ(x.run.status, 0) << x.run.err;
    EXPECT_EQ(x.files, (std::vector<std::string>{"ENV", "RC"}));
}

// Listing dates: month, day and the year in two digits, whatever the year.
TEST(ListingDates, YearsAlwaysInTwoDigits)
{
    struct DateCase {
        std::uint16_t day;
        const char* shown;
    };
    // Day 1 is 1 January 1978. The 22 years to the end of 1999 hold 22 * 365 + 5 = 8035 days, so
    // day 8036 is 1 January 2000. The largest 16-bit day falls in 2157, shown as 57.
    const DateCase cases[] = {
        {1, "01-01-78"},
        {8036, "01-01-00"},
        {65535, "06-05-57"},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.shown);
        orbtools::LbrMember member{.name = "A", .extension = "TXT", .data = "a\r\n", .change_date = c.day};
        TempDir dir;
        orbtest::write_file(dir / "D.LBR", orbtools::build_library({member}));
        // The zone is fixed because listed dates follow it: a zone behind UTC would show the day
        // before.
        orbtest::OrbRun run = orbtest::run_orb({"-i", "D.LBR"}, {.cwd = dir.path, .environment = {"TZ=UTC"}});
        EXPECT_NE(run.out.find("A.TXT            128  Stored    " + std::string(c.shown)), Bytes::npos)
            << run.out;
    }
}

// "Writing " marks every line but the named file's own, which is listed
// without its directories and compared so.
TEST(WritingMark, ComparesTheListedNameNotThePath)
{
    TempDir dir;
    fs::create_directories(dir / "sub" / "deeper");
    orbtools::LbrMember member{.name = "M", .extension = "TXT", .data = "m\r\n"};
    Bytes image = orbtools::build_library({member});
    orbtest::write_file(dir / "sub" / "deeper" / "r.lbr", image);
    // The last word has no extension and must still find r.lbr.
    for (const char* word : {"sub/deeper/r.lbr", "./sub/deeper/r.lbr", "sub/deeper/r"}) {
        SCOPED_TRACE(word);
        // A separate working directory, so that the final file list holds only what was extracted.
        TempDir out;
        orbtest::OrbRun run =
            orbtest::run_orb({"-d", (fs::absolute(dir.path) / word).string()}, {.cwd = out.path});
        EXPECT_EQ(run.status, 0) << run.err;
        // The leading line break ties the name to the start of its line. The 256 bytes are one
        // 128-byte directory sector and one sector for the member.
        EXPECT_NE(run.out.find("\r\nR.LBR            256  Library "), Bytes::npos) << run.out;
        EXPECT_EQ(run.out.find("Writing R.LBR"), Bytes::npos) << run.out;
        EXPECT_NE(run.out.find("\r\nWriting M.TXT            128  Stored  "), Bytes::npos) << run.out;
        EXPECT_EQ(orbtest::list_files(out.path), std::vector<std::string>{"M.TXT"});
    }
}

}  // namespace

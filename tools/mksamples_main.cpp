// mksamples DIR: writes the sample files into DIR (samples/ in the
// source tree), the same bytes on every run: DEMO.LBR, a library with
// stored, squeezed, crunched and LZH-crunched text members, a binary
// member and a library inside it, and ABOUT.DQC, ABOUT.DZC and ABOUT.DYC,
// one text as a single file of each compressed kind. Each sample is made by
// one function below; a new sample is a new function and one line in main.
#include <cstdio>
#include <string>
#include <vector>

#include "cruncher.hpp"
#include "lbr_writer.hpp"
#include "lzh_cruncher.hpp"
#include "squeezer.hpp"

namespace {

using orbtools::cpm_day_from_date;
using orbtools::LbrMember;

// A CP/M text file: lines ended by CR LF, the text ended by a 0x1A.
std::string cpm_text(const std::vector<std::string>& lines)
{
    // The 0x1A follows the last CR LF directly, with no fill to a whole record; for a text stored
    // in a library, build_library pads the last sector.
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    text += '\x1A';
    return text;
}

// The list is fixed text, not built from the members, so a member added, renamed or recoded in
// demo_lbr or tools_lbr needs a change here too.
std::string readme_doc()
{
    return cpm_text({
        "DEMO.LBR - a small library to try ORB on",
        "",
        "  README.DOC   this text (stored as it is)",
        "  HELLO.AQM    HELLO.ASM, an 8080 program, squeezed",
        "  HELLO.COM    the same program, assembled (binary)",
        "  FORMATS.DZC  FORMATS.DOC, crunched",
        "  TOOLS.LBR    a library inside this library, with",
        "               WC.BYS, an LZH-crunched BASIC program",
        "",
        "List it with ORB -I DEMO, view its text members with",
        "ORB DEMO, or write every member to disk with ORB -D DEMO.",
    });
}

std::string formats_doc()
{
    return cpm_text({
        "FORMATS.DOC - how the members of DEMO.LBR are kept",
        "",
        "A library holds a directory of 32-byte entries in its",
        "first 128-byte sectors; each member follows in whole",
        "sectors of its own. A member may be a library again.",
        "",
        "A squeezed file (Q in the middle of its extension) codes",
        "its bytes with a Huffman tree kept in its header.",
        "A crunched file (Z) codes strings with a growing table.",
        "An LZH-crunched file (Y) copies strings from the last",
        "2048 bytes and codes them with an adaptive Huffman code.",
        "",
        "Each compressed file keeps its own name and a checksum;",
        "ORB -D writes it back under that name.",
    });
}

// main encodes this text three times with ABOUT.DOC as the stored name; the text states that name,
// so the two must agree.
std::string about_doc()
{
    return cpm_text({
        "ABOUT.DOC - one text in three encodings",
        "",
        "ABOUT.DQC holds this text squeezed, ABOUT.DZC crunched",
        "and ABOUT.DYC LZH-crunched. Each keeps the name ABOUT.DOC,",
        "so ORB -D on any of them writes ABOUT.DOC, filled with",
        "^Z bytes to a whole 128-byte record as CP/M keeps files.",
    });
}

// The source of the bytes in hello_com. Nothing here assembles it, so a change to either must be
// carried over to the other by hand.
std::string hello_asm()
{
    return cpm_text({
        "; HELLO.ASM - print a greeting through the BDOS",
        ";",
        "BDOS\tEQU\t0005H\t\t; BDOS entry point",
        "PRINT\tEQU\t9\t\t; print string up to a '$'",
        ";",
        "\tORG\t0100H",
        "\tMVI\tC,PRINT",
        "\tLXI\tD,MSG",
        "\tCALL\tBDOS",
        "\tRET\t\t\t; back to the CCP",
        ";",
        "MSG:\tDB\t'Hello, world!',0DH,0AH,'$'",
        "\tEND",
    });
}

// HELLO.ASM assembled at 0100H: the message follows the 9 code bytes.
std::string hello_com()
{
    // A list of chars, since a string made from a plain literal would end at the 0 byte of CALL
    // 0005H. Addresses are low byte first: the code is 2 + 3 + 3 + 1 = 9 bytes, so the message
    // lies at 0100H + 9 = 0109H, stored as 09, 01.
    std::string code = {'\x0E', '\x09',          // MVI C,9
                        '\x11', '\x09', '\x01',  // LXI D,0109H
                        '\xCD', '\x05', '\x00',  // CALL 0005H
                        '\xC9'};                 // RET
    // The '$' ends the string for the BDOS and isn't printed. With the 16 bytes added here the
    // program is 25 bytes long, so its one sector gets 103 bytes of padding.
    return code + "Hello, world!\r\n$";
}

// The two dates match the change and creation dates that tools_lbr gives this member.
std::string changes_txt()
{
    return cpm_text({
        "CHANGES",
        "",
        "01/15/86  HELLO prints a line end after the greeting.",
        "11/02/84  First version.",
    });
}

std::string wc_bas()
{
    return cpm_text({
        "10 REM WC.BAS - count the lines of a text file",
        "20 INPUT \"FILE\";F$",
        "30 OPEN \"I\",#1,F$",
        "40 N=0",
        "50 IF EOF(1) THEN 80",
        "60 LINE INPUT #1,L$:N=N+1",
        "70 GOTO 50",
        "80 CLOSE #1:PRINT N;\"LINES\"",
        "90 END",
    });
}

// Two members and the directory's own entry take 3 of the 4 slots in one sector. demo_lbr stores
// the returned bytes like any other member data.
std::string tools_lbr()
{
    // The named fields must come in the order LbrMember declares them. Those left out keep their
    // defaults, so both members are active and WC has no change date.
    return orbtools::build_library(
        {
            LbrMember{.name = "CHANGES",
                      .extension = "TXT",
                      .data = changes_txt(),
                      .creation_date = cpm_day_from_date(1984, 11, 2),
                      .change_date = cpm_day_from_date(1986, 1, 15)},
            LbrMember{.name = "WC",
                      .extension = "BYS",
                      .data = orbtools::lzh_crunch_file(wc_bas(), "WC.BAS"),
                      .creation_date = cpm_day_from_date(1983, 9, 30)},
        },
        {.creation_date = cpm_day_from_date(1983, 9, 30), .change_date = cpm_day_from_date(1986, 1, 15)});
}

std::string demo_lbr()
{
    // Five members and the directory's own entry take 6 of the 8 slots in 2 sectors, so two are
    // written as free. Two more members fit; for an eighth, directory_sectors must grow, or
    // build_library returns an empty string.
    return orbtools::build_library(
        {
            LbrMember{.name = "README",
                      .extension = "DOC",
                      .data = readme_doc(),
                      .creation_date = cpm_day_from_date(1986, 2, 3)},
            LbrMember{.name = "HELLO",
                      .extension = "AQM",
                      .data = orbtools::squeeze_file(hello_asm(), "HELLO.ASM"),
                      .creation_date = cpm_day_from_date(1984, 3, 12),
                      .change_date = cpm_day_from_date(1985, 6, 21)},
            LbrMember{.name = "HELLO",
                      .extension = "COM",
                      .data = hello_com(),
                      .creation_date = cpm_day_from_date(1985, 6, 21)},
            LbrMember{.name = "FORMATS",
                      .extension = "DZC",
                      .data = orbtools::crunch_file(formats_doc(), "FORMATS.DOC"),
                      .creation_date = cpm_day_from_date(1985, 10, 7)},
            LbrMember{.name = "TOOLS",
                      .extension = "LBR",
                      .data = tools_lbr(),
                      .creation_date = cpm_day_from_date(1986, 1, 15)},
        },
        {.directory_sectors = 2,
         .creation_date = cpm_day_from_date(1984, 3, 12),
         .change_date = cpm_day_from_date(1986, 2, 3)});
}

bool write_sample(const std::string& directory, const char* name, const std::string& image)
{
    std::string path = directory + "/" + name;
    // Binary mode keeps the CR LF pairs and 0x1A bytes as they are; text mode changes line ends on
    // some systems. The directory must exist already, as fopen doesn't create it.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "mksamples: can't create %s\n", path.c_str());
        return false;
    }
    bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    // Bytes may sit in the buffer until the file is closed, so a full disk can show up only here.
    // The file is closed after a short write too.
    if (std::fclose(file) != 0) written = false;
    if (!written) std::fprintf(stderr, "mksamples: error writing %s\n", path.c_str());
    return written;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mksamples DIR\n");
        return 2;
    }
    std::string directory = argv[1];
    bool ok = write_sample(directory, "DEMO.LBR", demo_lbr());
    // The call stands before && ok, so this sample is still attempted when an earlier one failed,
    // and one failure is enough to make the exit status 1.
    ok = write_sample(directory, "ABOUT.DQC", orbtools::squeeze_file(about_doc(), "ABOUT.DOC")) && ok;
    ok = write_sample(directory, "ABOUT.DZC", orbtools::crunch_file(about_doc(), "ABOUT.DOC")) && ok;
    ok = write_sample(directory, "ABOUT.DYC", orbtools::lzh_crunch_file(about_doc(), "ABOUT.DOC")) && ok;
    return ok ? 0 : 1;
}

// mksamples DIR: writes the sample files into DIR (samples/ in the
// source tree), the same bytes on every run. Each sample is made by one
// function below; a new sample is a new function and one line in main.
#include <cstdio>
#include <string>
#include <vector>

#include "lbr_writer.hpp"

namespace {

using orbtools::LbrMember;

// CP/M day numbers (day 1 = 1 January 1978).
inline constexpr std::uint16_t day_1983_09_30 = 2099;
inline constexpr std::uint16_t day_1984_03_12 = 2263;
inline constexpr std::uint16_t day_1984_11_02 = 2498;
inline constexpr std::uint16_t day_1985_06_21 = 2729;
inline constexpr std::uint16_t day_1986_01_15 = 2937;
inline constexpr std::uint16_t day_1986_02_03 = 2956;

// A CP/M text file: lines ended by CR LF, the text ended by a 0x1A.
std::string cpm_text(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    text += '\x1A';
    return text;
}

std::string readme_doc()
{
    return cpm_text({
        "DEMO.LBR - a small library to try ORB on",
        "",
        "This library holds a few plain members:",
        "",
        "  README.DOC   this text",
        "  HELLO.ASM    an 8080 program that greets the console",
        "  HELLO.COM    the same program, assembled (binary)",
        "  TOOLS.LBR    a library inside this library",
        "",
        "List it with ORB -I DEMO, view its text members with",
        "ORB DEMO, or write every member to disk with ORB -D DEMO.",
    });
}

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
    std::string code = {'\x0E', '\x09',          // MVI C,9
                        '\x11', '\x09', '\x01',  // LXI D,0109H
                        '\xCD', '\x05', '\x00',  // CALL 0005H
                        '\xC9'};                 // RET
    return code + "Hello, world!\r\n$";
}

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

std::string tools_lbr()
{
    return orbtools::build_library(
        {
            LbrMember{.name = "CHANGES", .extension = "TXT", .data = changes_txt(),
                      .creation_date = day_1984_11_02, .change_date = day_1986_01_15},
            LbrMember{.name = "WC", .extension = "BAS", .data = wc_bas(),
                      .creation_date = day_1983_09_30},
        },
        {.creation_date = day_1983_09_30, .change_date = day_1986_01_15});
}

std::string demo_lbr()
{
    return orbtools::build_library(
        {
            LbrMember{.name = "README", .extension = "DOC", .data = readme_doc(),
                      .creation_date = day_1986_02_03},
            LbrMember{.name = "HELLO", .extension = "ASM", .data = hello_asm(),
                      .creation_date = day_1984_03_12, .change_date = day_1985_06_21},
            LbrMember{.name = "HELLO", .extension = "COM", .data = hello_com(),
                      .creation_date = day_1985_06_21},
            LbrMember{.name = "TOOLS", .extension = "LBR", .data = tools_lbr(),
                      .creation_date = day_1986_01_15},
        },
        {.directory_sectors = 2, .creation_date = day_1984_03_12, .change_date = day_1986_02_03});
}

bool write_sample(const std::string& directory, const char* name, const std::string& image)
{
    std::string path = directory + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "mksamples: can't create %s\n", path.c_str());
        return false;
    }
    bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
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
    return ok ? 0 : 1;
}

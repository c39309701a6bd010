// Real CP/M-era files: `orb -d FILE` in an empty directory must write
// exactly the files listed in EXPECT.v3.tsv (name bytes, length, sha256) and
// exactly its diagnostics, in order; the files with old-style crunched
// entries as EXPECT.crunch1.tsv lists them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/checks.hpp"
#include "support/run_orb.hpp"

namespace {

namespace fs = std::filesystem;
using orbtest::Bytes;

// The macro must come from the build. The directory may be absent: the table then stays empty and
// the test skips.
const fs::path corpus_dir = ORB_CORPUS_DIR;

struct WrittenFile {
    Bytes name;
    std::uint64_t length = 0;
    std::string sha256;
    // Length and hash break ties between equal names, so that two lists holding the same files
    // sort into the same order and can be compared position by position.
    bool operator<(const WrittenFile& other) const
    {
        return std::tie(name, length, sha256) < std::tie(other.name, other.length, other.sha256);
    }
    bool operator==(const WrittenFile& other) const = default;
};

struct Expectation {
    std::vector<WrittenFile> files;  // sorted by name
    std::vector<Bytes> diagnostics;  // in the order written
};

std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    // std::getline gives no field after a final tab, so the empty one is added here. A row ending
    // in "diagnostic" and a tab thus keeps three fields and stands for an empty message.
    if (!line.empty() && line.back() == '\t') fields.push_back("");
    return fields;
}

// Lines of a TSV file that are neither comments nor empty.
std::vector<std::vector<std::string>> read_table(const fs::path& path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // The stream is binary, so a CR LF line end leaves its CR; it must go before the test for
        // empty lines and must not end up in the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        rows.push_back(split_tabs(line));
    }
    return rows;
}

const std::map<std::string, Expectation>& expectations()
{
    static const std::map<std::string, Expectation> table = [] {
        std::map<std::string, Expectation> result;
        if (!fs::is_directory(corpus_dir)) return result;
        // The files with old-style crunched entries, which are decoded, take
        // their rows from EXPECT.crunch1.tsv instead.
        std::set<std::string> decoded_old_crunched;
        for (const auto& row : read_table(corpus_dir / "EXPECT.crunch1.tsv"))
            if (!row.empty()) decoded_old_crunched.insert(row[0]);
        auto take_rows = [&](const fs::path& table, bool old_crunched) {
            for (const auto& row : read_table(table)) {
                if (row.size() < 3 || decoded_old_crunched.count(row[0]) != (old_crunched ? 1u : 0u))
                    continue;
                Expectation& e = result[row[0]];
                if (row[1] == "file" && row.size() >= 5)
                    e.files.push_back({row[2], std::stoull(row[3]), row[4]});
                else if (row[1] == "diagnostic")
                    e.diagnostics.push_back(row[2]);
            }
        };
        take_rows(corpus_dir / "EXPECT.v3.tsv", false);
        take_rows(corpus_dir / "EXPECT.crunch1.tsv", true);
        for (auto& [input, e] : result) std::sort(e.files.begin(), e.files.end());
        return result;
    }();
    return table;
}

std::vector<std::string> corpus_inputs()
{
    std::vector<std::string> inputs;
    for (const auto& [input, e] : expectations()) inputs.push_back(input);
    // Keeps one test in the suite, which then reports the skip.
    if (inputs.empty()) inputs.push_back("no corpus");
    return inputs;
}

// The diagnostics on standard error, which is no terminal here: a line of
// "ORB: PATH: MESSAGE" each; the messages, in order. Each must name the
// named file, or a member inside it.
std::vector<Bytes> split_diagnostics(const Bytes& log, const std::string& named)
{
    std::vector<Bytes> messages;
    for (const orbtest::LogReport& report : orbtest::log_reports(log, {named})) {
        bool named_right = report.path == named || report.path.starts_with(named + "/");
        messages.push_back(named_right ? report.message : "(" + report.path + ") " + report.message);
    }
    return messages;
}

std::string printable(const Bytes& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::ostream& operator<<(std::ostream& os, const WrittenFile& f)
{
    return os << printable(f.name) << " " << f.length << " " << f.sha256;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, ExtractsAsExpected)
{
    const std::string& input = GetParam();
    if (!fs::is_directory(corpus_dir)) GTEST_SKIP() << "no corpus at " << corpus_dir;
    const Expectation& expected = expectations().at(input);

    orbtest::TempDir source;
    orbtest::TempDir target;
    fs::copy_file(corpus_dir / input, source / input);
    orbtest::OrbRun run =
        orbtest::run_orb({"-d", fs::absolute(source / input).string()}, {.cwd = target.path});
    EXPECT_EQ(run.status, orbtest::status_for(run.out, run.err));

    std::vector<WrittenFile> written;
    for (const auto& name : orbtest::list_files(target.path)) {
        Bytes data = orbtest::read_file(target / name);
        written.push_back({name, data.size(), orbtest::sha256_hex(data)});
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, expected.files);
    EXPECT_EQ(split_diagnostics(run.err_log, fs::absolute(source / input).string()), expected.diagnostics);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
std::string input_test_name(const ::testing::TestParamInfo<std::string>& info)
{
    return orbtest::test_name_of(info.param);
}

INSTANTIATE_TEST_SUITE_P(Real, Corpus, ::testing::ValuesIn(corpus_inputs()), input_test_name);

}  // namespace

#include "support/run_orb.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

#include "common/messages.hpp"

namespace orbtest {

namespace fs = std::filesystem;

// A file that can't be opened reads as empty, so a child that stopped before creating its outputs
// yields empty text.
Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::vector<std::string> list_files(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir))
        if (item.is_regular_file()) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

int status_for(const Bytes& out, const Bytes& err)
{
    for (std::string_view failure : orb::console_failure_texts)
        if (out.find(failure) != Bytes::npos) return 1;
    return err.empty() ? 0 : 1;
}

TempDir::TempDir()
{
    static std::mt19937_64 rng{std::random_device{}()};
    for (;;) {
        path = fs::temp_directory_path() /
               ("orbtest-" + std::to_string(getpid()) + "-" + std::to_string(rng() % 1000000000));
        std::error_code ec;
        // True only when the directory was newly made, so a name already taken leads to another
        // draw instead of a shared directory.
        if (fs::create_directory(path, ec)) return;
    }
}

TempDir::~TempDir()
{
    // The error_code overload reports failure without throwing, which would end the process from a
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
}

pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const StandardFiles& files, const RunSetup& setup)
{
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());

    pid_t child = fork();
    if (child == 0) {
        // Opened before the chdir below, so relative paths here start from the caller's directory;
        // a relative program path starts from setup.cwd.
        int in = open(files.in.c_str(), O_RDONLY);
        int out = open(files.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit leaves the stdio buffers copied from the parent unflushed, so their text isn't
        // written twice.
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Only the three standard descriptors go to the program, so that
        // it numbers its own files as it would from a shell.
        close_range(3, ~0U, 0);
        if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(127);
        // Set before the setup's own settings, so a TZ among them wins.
        setenv("TZ", "UTC", 1);
        // putenv keeps the pointer it is given, hence the copy.
        for (const auto& setting : setup.environment) putenv(strdup(setting.c_str()));
        std::vector<char*> argv;
        for (auto& word : argv_text) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

OrbRun run_program(const std::string& program, const std::vector<std::string>& args, const RunSetup& setup)
{
    TempDir io;
    write_file(io / "stdin", setup.input);
    std::string out_path = (io / "stdout").string();
    std::string err_path = (io / "stderr").string();
    std::string in_path = (io / "stdin").string();
    pid_t child = start_program(program, args, {in_path, out_path, err_path}, setup);

    OrbRun run;
    int wait_status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(setup.timeout_seconds);
    for (;;) {
        pid_t done = waitpid(child, &wait_status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &wait_status, 0);
            wait_status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (wait_status != -1 && WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    run.out = read_file(out_path);
    run.err_log = read_file(err_path);
    run.err = console_form(run.err_log, args);
    return run;
}

namespace {

// A log line without its line feed split into its path and message; false
// when it is not of the report form. The path is a named file, one of
// `named` (the longest that fits), or "" (a test running a piece of the
// program), then "/" and a member's name for each level; it ends at the
// first ": " after the named file. When none of `named` begins it (a run
// through a shell) the path is what comes before the first ": ", if that
// holds no blank. A report with no path is the message alone.
bool split_report(const Bytes& line, const std::vector<std::string>& named, LogReport& report)
{
    const Bytes lead = "ORB: ";
    if (line.compare(0, lead.size(), lead) != 0) return false;
    Bytes rest = line.substr(lead.size());
    std::size_t named_length = std::string::npos;
    for (const std::string& word : named) {
        if (rest.compare(0, word.size(), word) != 0 || rest.size() <= word.size()) continue;
        bool follows = rest.compare(word.size(), 2, ": ") == 0 || rest[word.size()] == '/';
        if (follows && (named_length == std::string::npos || word.size() > named_length))
            named_length = word.size();
    }
    if (named_length == std::string::npos && rest.starts_with("/")) named_length = 0;
    std::size_t colon = named_length == std::string::npos ? Bytes::npos : rest.find(": ", named_length);
    if (named_length == std::string::npos) {
        // A run through a shell, whose command words are not the named
        // files: a path of the tests holds no blank.
        colon = rest.find(": ");
        if (colon != Bytes::npos && rest.substr(0, colon).find(' ') != Bytes::npos) colon = Bytes::npos;
    }
    report.path = colon == Bytes::npos ? Bytes() : rest.substr(0, colon);
    report.message = colon == Bytes::npos ? rest : rest.substr(colon + 2);
    return true;
}

// The log's lines, each with its line feed if it has one.
std::vector<Bytes> log_lines(const Bytes& log)
{
    std::vector<Bytes> lines;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        end = end == Bytes::npos ? log.size() : end + 1;
        lines.push_back(log.substr(at, end - at));
        at = end;
    }
    return lines;
}

}  // namespace

std::vector<LogReport> log_reports(const Bytes& log, const std::vector<std::string>& named)
{
    std::vector<LogReport> reports;
    for (const Bytes& line : log_lines(log)) {
        LogReport report;
        if (line.back() != '\n' || !split_report(line.substr(0, line.size() - 1), named, report))
            report = {"(stray)", line};
        reports.push_back(report);
    }
    return reports;
}

Bytes console_form(const Bytes& log, const std::vector<std::string>& named)
{
    Bytes shown;
    for (const Bytes& line : log_lines(log)) {
        LogReport report;
        if (line.back() == '\n' && split_report(line.substr(0, line.size() - 1), named, report))
            shown += "  ORB: " + report.message;
        else
            shown += line;
    }
    return shown;
}

OrbRun run_orb(const std::vector<std::string>& args, const RunSetup& setup)
{
    return run_program(ORB_BINARY, args, setup);
}

// The pointer goes into contents, so it lasts no longer than the Extraction and its unchanged
// vector.
const Bytes* Extraction::file(const std::string& name) const
{
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i] == name) return &contents[i];
    return nullptr;
}

Extraction extract(const std::vector<std::pair<std::string, Bytes>>& inputs)
{
    TempDir source;
    TempDir target;
    std::vector<std::string> args{"-d"};
    for (const auto& [name, data] : inputs) {
        write_file(source / name, data);
        args.push_back((source / name).string());
    }
    Extraction result;
    result.run = run_orb(args, {.cwd = target.path});
    result.files = list_files(target.path);
    // Follows the order of files, because Extraction::file uses one index for both.
    for (const auto& name : result.files) result.contents.push_back(read_file(target / name));
    return result;
}

std::string sha256_hex(const Bytes& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

}  // namespace orbtest

// A person at a terminal. Each case runs orb as the foreground job of a
// pseudo-terminal, started by a small job-control shell that records
// `stty -a` before the run, whenever orb stops and after it ends. The test
// waits for each prompt and for orb to hold the terminal in its key mode,
// then presses a key (bytes as a terminal sends them, no Enter after) or
// sends a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/state.hpp"
#include "lbr_writer.hpp"
#include "run/records.hpp"
#include "squeezer.hpp"
#include "support/in_process.hpp"
#include "support/run_orb.hpp"
#include "term/keys.hpp"

namespace {

namespace fs = std::filesystem;
using orbtest::TempDir;

constexpr int seconds_per_wait = 10;

struct Action {
    std::string wait_for;    // text that comes next (on the terminal, or in out.txt); empty: none
    std::string not_yet;     // text that must not have come by then
    bool key_mode = true;    // then wait until orb holds the terminal in its key mode
    std::string keys;        // typed then, all at once
    int signal = 0;          // or sent to orb then
    winsize resize = {};     // the window's new size, set before the keys (none: no rows)
    bool on_screen = false;  // wait_for comes on the terminal, wherever standard output goes
};

Action ask(const std::string& key)
{
    return {" (y/N/q)? ", "", true, key};
}
Action page(const std::string& key)
{
    return {" [more] ", "", true, key};
}
Action pause_key(const std::string& key)
{
    return {" Strike any key -- ", "", true, key};
}
Action at_page(int signal)
{
    return {" [more] ", "", true, "", signal};
}
// With standard output elsewhere the questions come on the terminal.
Action ask_at_terminal(const std::string& key)
{
    return {" (y/N/q)? ", "", true, key, 0, {}, true};
}
Action pause_at_terminal(const std::string& key)
{
    return {" Strike any key -- ", "", true, key, 0, {}, true};
}

struct Row {
    const char* what;
    std::vector<std::string> args;
    std::vector<Action> actions;
    int status;                                            // the job's: 128 + n when signal n ended it
    std::vector<std::string> shown = {};                   // texts that come (terminal, or out.txt)
    std::vector<std::string> hidden = {};                  // texts that do not
    std::vector<std::pair<std::string, int>> counts = {};  // texts that come exactly so often
    std::vector<std::string> files = {};                   // with -d: the directory afterwards, sorted
    bool stdout_to_file = false;                           // orb's standard output to out.txt
    winsize window = {};                                   // the terminal's size (none: no rows)
    std::string screen = {};                               // with stdout_to_file: all the terminal shows
};

// `stty -a` of the terminal into `name`.
void record_modes(const char* name)
{
    pid_t recorder = fork();
    if (recorder == 0) {
        int file = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0) _exit(127);
        dup2(file, 1);
        execlp("stty", "stty", "-a", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(recorder, &status, 0);
}

// The session leader on the terminal: runs orb as a job of its own in the
// foreground, reports a stop and input left unread on the terminal, and
// ends with orb's status.
[[noreturn]] void job_shell(const fs::path& dir, std::vector<char*> argv, bool stdout_to_file)
{
    if (chdir(dir.c_str()) != 0) _exit(125);
    setenv("TZ", "UTC", 1);
    record_modes("before.stty");
    pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(0, getpid());
        signal(SIGTTOU, SIG_DFL);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (stdout_to_file) {
            int file = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0) _exit(127);
            dup2(file, 1);
            close(file);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(job, job);
    tcsetpgrp(0, job);
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) < 0) {
            if (errno == EINTR) continue;
            _exit(126);
        }
        if (WIFSTOPPED(status)) {
            record_modes("stopped.stty");
            const char note[] = "<stopped>";
            if (write(1, note, sizeof note - 1) < 0) _exit(126);
            continue;
        }
        record_modes("after.stty");
        // Bytes of a key that orb left unread would reach the shell.
        int unread = 0;
        if (ioctl(0, FIONREAD, &unread) == 0 && unread > 0) {
            const char note[] = "<left unread>";
            if (write(1, note, sizeof note - 1) < 0) _exit(126);
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
}

struct Terminal {
    int master = -1;
    pid_t shell = -1;
    fs::path out_file;            // orb's standard output when it is not the terminal, or empty
    std::string screen;           // everything the terminal has shown
    std::size_t seen = 0;         // where the next awaited text is looked for
    std::size_t screen_seen = 0;  // the same on the terminal, when standard output is elsewhere

    std::string visible() const { return out_file.empty() ? screen : orbtest::read_file(out_file); }

    // Takes what the terminal shows within `milliseconds`: the bytes
    // taken, 0 when none came, -1 at its end.
    int read_some(int milliseconds)
    {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, milliseconds) <= 0) return 0;
        char chunk[4096];
        ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) return -1;
        screen.append(chunk, static_cast<std::size_t>(got));
        return static_cast<int>(got);
    }

    bool wait_until(const std::function<bool()>& done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_per_wait);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (read_some(20) < 0) return done();
        }
        return true;
    }

    bool wait_for(const std::string& text, bool on_screen)
    {
        bool apart = on_screen && !out_file.empty();
        std::size_t& from = apart ? screen_seen : seen;
        std::size_t found = std::string::npos;
        if (!wait_until(
                [&] { return (found = (apart ? screen : visible()).find(text, from)) != std::string::npos; }))
            return false;
        from = found + text.size();
        return true;
    }

    // The terminal's own modes as orb's key mode sets them.
    bool in_key_mode() const
    {
        termios modes{};
        return tcgetattr(master, &modes) == 0 && !(modes.c_lflag & ICANON) && !(modes.c_lflag & ECHO) &&
               !(modes.c_lflag & ISIG);
    }

    // Takes the rest of the screen; the shell's exit status, or -1 when it
    // had to be killed.
    int finish()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_per_wait);
        for (;;) {
            int status = 0;
            pid_t done = waitpid(shell, &status, WNOHANG);
            if (done == shell) {
                while (read_some(50) > 0) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                pid_t job = tcgetpgrp(master);
                if (job > 0 && job != shell) kill(job, SIGKILL);
                kill(shell, SIGKILL);
                waitpid(shell, &status, 0);
                return -1;
            }
            read_some(20);
        }
    }
};

struct RowRun {
    int status = -1;
    std::string shown;    // the terminal, or out.txt
    std::string screen;   // the terminal
    std::string before;   // stty -a before the run
    std::string stopped;  // while orb was stopped
    std::string after;    // after it ended
};

RowRun run_row(const Row& row, const fs::path& dir)
{
    std::vector<std::string> words = {ORB_BINARY};
    words.insert(words.end(), row.args.begin(), row.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    Terminal term;
    if (row.stdout_to_file) term.out_file = dir / "out.txt";
    winsize window = row.window;
    term.shell = forkpty(&term.master, nullptr, nullptr, window.ws_row != 0 ? &window : nullptr);
    if (term.shell < 0) return {};
    if (term.shell == 0) job_shell(dir, argv, row.stdout_to_file);

    for (const Action& action : row.actions) {
        if (!action.wait_for.empty()) {
            EXPECT_TRUE(term.wait_for(action.wait_for, action.on_screen))
                << "never came: " << action.wait_for;
        }
        if (!action.not_yet.empty()) {
            EXPECT_EQ(term.visible().find(action.not_yet), std::string::npos)
                << "came too soon: " << action.not_yet;
        }
        if (action.key_mode) {
            EXPECT_TRUE(term.wait_until([&] { return term.in_key_mode(); })) << "no key mode";
        }
        if (action.resize.ws_row != 0) {
            EXPECT_EQ(ioctl(term.master, TIOCSWINSZ, &action.resize), 0);
        }
        if (!action.keys.empty()) {
            EXPECT_EQ(write(term.master, action.keys.data(), action.keys.size()),
                      static_cast<ssize_t>(action.keys.size()));
        }
        if (action.signal != 0) kill(tcgetpgrp(term.master), action.signal);
    }
    RowRun run;
    run.status = term.finish();
    close(term.master);
    run.screen = term.screen;
    run.shown = term.visible();
    run.before = orbtest::read_file(dir / "before.stty");
    run.stopped = orbtest::read_file(dir / "stopped.stty");
    run.after = orbtest::read_file(dir / "after.stty");
    return run;
}

std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

std::size_t occurrences(const std::string& text, const std::string& piece)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// DOCS.LBR: LONG.DOC of 80 lines (its first page ends after line 13, the
// table lines counting too; then 22 lines a page) and NEXT.DOC.
// LONG.TQT: the same 80 lines squeezed.
// LIB.LBR: A.TXT and B.TXT, short.
void write_libraries(const fs::path& dir)
{
    orbtest::write_file(
        dir / "DOCS.LBR",
        orbtools::build_library({{.name = "LONG", .extension = "DOC", .data = numbered_lines(80)},
                                 {.name = "NEXT", .extension = "DOC", .data = "the next one\r\n"}}));
    orbtest::write_file(dir / "LONG.TQT", orbtools::squeeze_file(numbered_lines(80), "LONG.TXT"));
    orbtest::write_file(dir / "LIB.LBR",
                        orbtools::build_library({{.name = "A", .extension = "TXT", .data = "alpha\r\n"},
                                                 {.name = "B", .extension = "TXT", .data = "beta\r\n"}}));
}

const std::string enter = "\r";
const std::string escape = "\x1B";
const std::string arrow_up = "\x1B[A";
const std::string ctrl_c = "\x03";
const std::string ctrl_k = "\x0B";
const std::string ctrl_x = "\x18";
const std::string ctrl_z = "\x1A";

const std::vector<std::string> extract_both = {"A.TXT", "B.TXT", "DOCS.LBR", "LIB.LBR", "LONG.TQT"};
const std::vector<std::string> extract_second = {"B.TXT", "DOCS.LBR", "LIB.LBR", "LONG.TQT"};
const std::vector<std::string> extract_none = {"DOCS.LBR", "LIB.LBR", "LONG.TQT"};

// A key at the page prompt that shows the next page: the second prompt
// comes a page later, and x there skips the rest.
Row next_page(const char* what, const std::string& key)
{
    return {what,
            {"-b", "DOCS.LBR"},
            {{" [more] ", "line 14\r", true, key}, {" [more] ", "line 36\r", true, "x"}},
            0,
            {"line 13\r", " [more] \r       \r", "line 35\r", "the next one"},
            {"line 36\r"}};
}

Row skip_entry(const char* what, const std::string& key)
{
    return {what, {"-b", "DOCS.LBR"}, {page(key)}, 0, {"line 13\r", "the next one"}, {"line 14\r"}};
}

// The next entry starts past a page's worth of lines, so its first line
// end prompts at once.
Row run_to_end(const char* what, const std::string& key)
{
    return {what, {"-b", "DOCS.LBR"}, {page(key), page(" ")}, 0, {"line 80\r", "the next one"},
            {},   {{" [more] ", 2}}};
}

Row quit_at_page(const char* what, const std::string& key)
{
    return {what, {"-b", "DOCS.LBR"}, {page(key)}, 0, {" [abort]"}, {"line 14\r", "the next one", "^C"}};
}

// At the y/N/q prompt of A.TXT; B.TXT is then answered y.
Row answer(const char* what, const std::string& key, const std::vector<std::string>& files)
{
    return {what, {"-dp", "LIB.LBR"}, {ask(key), ask("y")}, 0, {}, {"(y/N/q)? y"}, {{"(y/N/q)? ", 2}}, files};
}

Row quit_at_question(const char* what, const std::string& key)
{
    return {what, {"-dp", "LIB.LBR"}, {ask(key)}, 0, {" [abort]"}, {"^C"}, {{"(y/N/q)? ", 1}}, extract_none};
}

Row signal_at_page(const char* what, int signal)
{
    return {what,         {"-b", "DOCS.LBR"}, {at_page(signal)},
            128 + signal, {"line 13\r"},      {"the next one", " [abort]"}};
}

TEST(Terminal, EveryKeyAtEveryWait)
{
    const std::vector<Row> rows = {
        // The y/N/q prompt: every entry asked once, every key taken alone.
        answer("y extracts", "y", extract_both),
        answer("n skips", "n", extract_second),
        answer("Enter skips", enter, extract_second),
        answer("Escape skips", escape, extract_second),
        quit_at_question("q quits", "q"),
        quit_at_question("Ctrl-C quits", ctrl_c),
        quit_at_question("Ctrl-K quits", ctrl_k),
        {"y views",
         {"-p", "-b", "LIB.LBR"},
         {ask("y"), ask("n")},
         0,
         {"(y/N/q)? Y ", "alpha", "(y/N/q)? N "},
         {"beta"}},
        // The page prompt.
        next_page("Enter shows the next page", enter),
        next_page("a space shows the next page", " "),
        next_page("an arrow key is one key", arrow_up),
        skip_entry("x skips the entry", "x"),
        skip_entry("Ctrl-X skips the entry", ctrl_x),
        // A squeezed entry skipped is not checked: its sum so far is not its checksum.
        {"x skips a squeezed entry unchecked",
         {"LONG.TQT"},
         {page("x")},
         0,
         {"line 10\r"},
         {"line 80\r", "ORB:"}},
        run_to_end("z runs to the end", "z"),
        run_to_end("Ctrl-Z runs to the end", ctrl_z),
        quit_at_page("q quits", "q"),
        quit_at_page("Ctrl-C quits", ctrl_c),
        // The final pause.
        {"any key ends the pause",
         {"-w", "LIB.LBR"},
         {pause_key("a")},
         0,
         {"alpha", "beta", " Strike any key -- "}},
        {"an arrow key ends the pause", {"-w", "LIB.LBR"}, {pause_key(arrow_up)}, 0, {"beta"}},
        {"a quit pauses before the end",
         {"-w", "-b", "DOCS.LBR"},
         {page("q"), pause_key(" ")},
         0,
         {" [abort]\r\n Strike any key -- "},
         {"the next one"}},
        // Signals during a wait: the modes back first.
        signal_at_page("SIGTERM at the page prompt", SIGTERM),
        signal_at_page("SIGHUP at the page prompt", SIGHUP),
        signal_at_page("SIGINT at the page prompt", SIGINT),
        signal_at_page("SIGQUIT at the page prompt", SIGQUIT),
        // Every other signal that ends a program by default (SIGSEGV, SIGBUS
        // and SIGFPE too, but the sanitizers' builds report those themselves).
        signal_at_page("SIGUSR1 at the page prompt", SIGUSR1),
        signal_at_page("SIGUSR2 at the page prompt", SIGUSR2),
        signal_at_page("SIGALRM at the page prompt", SIGALRM),
        signal_at_page("SIGVTALRM at the page prompt", SIGVTALRM),
        signal_at_page("SIGPROF at the page prompt", SIGPROF),
        signal_at_page("SIGPIPE at the page prompt", SIGPIPE),
        signal_at_page("SIGXCPU at the page prompt", SIGXCPU),
        signal_at_page("SIGIO at the page prompt", SIGIO),
        signal_at_page("SIGPWR at the page prompt", SIGPWR),
        signal_at_page("SIGSYS at the page prompt", SIGSYS),
        signal_at_page("SIGABRT at the page prompt", SIGABRT),
        signal_at_page("SIGTRAP sent at the page prompt", SIGTRAP),
        signal_at_page("the first real-time signal at the page prompt", SIGRTMIN),
        signal_at_page("the last real-time signal at the page prompt", SIGRTMAX),
        {"SIGTERM at the y/N/q prompt",
         {"-dp", "LIB.LBR"},
         {{" (y/N/q)? ", "", true, "", SIGTERM}},
         128 + SIGTERM,
         {},
         {},
         {},
         extract_none},
        {"SIGINT at the final pause",
         {"-w", "LIB.LBR"},
         {{" Strike any key -- ", "", true, "", SIGINT}},
         128 + SIGINT},
        {"SIGTSTP stops, SIGCONT goes on waiting",
         {"-b", "DOCS.LBR"},
         {at_page(SIGTSTP), {"<stopped>", "", false, "", SIGCONT}, {"", "", true, "z"}, page(" ")},
         0,
         {"line 80\r", "the next one"}},
        {"SIGTTIN stops, SIGCONT goes on waiting",
         {"-b", "DOCS.LBR"},
         {at_page(SIGTTIN), {"<stopped>", "", false, "", SIGCONT}, {"", "", true, "z"}, page(" ")},
         0,
         {"line 80\r", "the next one"}},
        // Standard output elsewhere: no page prompts, the questions asked.
        {"to a file: no page prompt, no wait",
         {"-b", "DOCS.LBR"},
         {},
         0,
         {"line 13\r", "line 80\r", "the next one"},
         {" [more] "},
         {},
         {},
         true},
        {"to a file: y/N/q asked at the terminal, naming the entry",
         {"-p", "-b", "LIB.LBR"},
         {ask_at_terminal("y"), ask_at_terminal("n")},
         0,
         {"A.TXT", "alpha", "B.TXT"},
         {"beta", "(y/N/q)?"},
         {},
         {},
         true,
         {},
         "LIB.LBR/A.TXT:  View (y/N/q)? Y \r\nLIB.LBR/B.TXT:  View (y/N/q)? N \r\n"},
        {"to a file: the closing pause at the terminal",
         {"-w", "LIB.LBR"},
         {pause_at_terminal(" ")},
         0,
         {"alpha", "beta"},
         {"Strike"},
         {},
         {},
         true,
         {},
         " Strike any key -- \r\n"},
        {"to a file: a quit at the question, then the pause",
         {"-dpw", "LIB.LBR"},
         {ask_at_terminal("q"), pause_at_terminal(" ")},
         0,
         {"Writing A.TXT", " [abort]"},
         {"(y/N/q)?", "Strike"},
         {},
         {"DOCS.LBR", "LIB.LBR", "LONG.TQT", "out.txt"},
         true,
         {},
         "LIB.LBR/A.TXT:  Extract (y/N/q)? Q \r\n Strike any key -- \r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        write_libraries(dir.path);
        RowRun run = run_row(row, dir.path);
        EXPECT_EQ(run.status, row.status);
        for (const std::string& text : row.shown) EXPECT_NE(run.shown.find(text), std::string::npos) << text;
        for (const std::string& text : row.hidden) EXPECT_EQ(run.shown.find(text), std::string::npos) << text;
        for (const auto& [text, times] : row.counts) EXPECT_EQ(occurrences(run.shown, text), times) << text;
        if (!row.files.empty()) {
            std::vector<std::string> files;
            for (const std::string& name : orbtest::list_files(dir.path))
                if (!name.ends_with(".stty")) files.push_back(name);
            EXPECT_EQ(files, row.files);
        }
        if (row.stdout_to_file) {
            EXPECT_EQ(run.screen, row.screen);
        }
        EXPECT_EQ(run.screen.find("<left unread>"), std::string::npos);
        ASSERT_FALSE(run.before.empty());
        EXPECT_EQ(run.after, run.before);
        bool stops = row.actions.size() > 1 && row.actions[1].signal == SIGCONT;
        EXPECT_EQ(run.stopped, stops ? run.before : "");
        if (HasFailure()) {
            ADD_FAILURE() << "screen: " << testing::PrintToString(run.screen);
            return;
        }
    }
}

// WIDE.TXT: 40 lines of exactly 50 columns, "w01" to "w40" at their starts.
void write_wide_text(const fs::path& dir)
{
    std::string text;
    for (int i = 1; i <= 40; ++i) {
        char start[8];
        std::snprintf(start, sizeof start, "w%02d", i);
        text += start + std::string(47, '.') + "\r\n";
    }
    orbtest::write_file(dir / "WIDE.TXT", text);
}

// MANY.LBR: twelve short members, M01.TXT to M12.TXT.
void write_many_members(const fs::path& dir)
{
    std::vector<orbtools::LbrMember> members;
    for (int i = 1; i <= 12; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "M%02d", i);
        members.push_back({.name = name, .extension = "TXT", .data = std::string(name) + "\r\n"});
    }
    orbtest::write_file(dir / "MANY.LBR", orbtools::build_library(members));
}

// A page is the window's height less two lines, a wrapped line counts as
// the rows it takes, and a resize takes effect at the next page.
TEST(Terminal, PagesFitTheWindow)
{
    const winsize tall{40, 80, 0, 0};
    const winsize usual{24, 80, 0, 0};
    const winsize taller{34, 80, 0, 0};
    const winsize narrow{24, 20, 0, 0};
    const winsize thirty{24, 30, 0, 0};
    const std::vector<Row> rows = {
        // DOCS.LBR's first page ends after line 13 on 24 rows: 16 more on 40.
        {"a tall window",
         {"-b", "DOCS.LBR"},
         {{" [more] ", "line 30\r", true, "x"}},
         0,
         {"line 29\r", "the next one"},
         {"line 30\r"},
         {},
         {},
         false,
         tall},
        {"24 rows page as ever",
         {"-b", "DOCS.LBR"},
         {{" [more] ", "line 14\r", true, "x"}},
         0,
         {"line 13\r"},
         {"line 14\r"},
         {},
         {},
         false,
         usual},
        // Resized at the first prompt: the next page is 32 lines.
        {"a resize at the next page",
         {"-b", "DOCS.LBR"},
         {{" [more] ", "line 14\r", true, " ", 0, taller}, {" [more] ", "line 46\r", true, "x"}},
         0,
         {"line 45\r"},
         {"line 46\r"},
         {},
         {},
         false,
         usual},
        // Each line takes three rows of 20 columns, and so do the table's
        // lines the rows they take (10 rows before the text: the listing
        // line with its key legend takes 4): the first prompt comes after
        // line 4, the second at line 12's first wrap, 22 rows later.
        {"wrapped lines",
         {"-b", "WIDE.TXT"},
         {{" [more] ", "w05", true, " "}, {" [more] ", "w13", true, "x"}},
         0,
         {"w04" + std::string(47, '.') + "\r", " [more] \r       \rw05", "w12" + std::string(17, '.') + " [more] "},
         {"w13"},
         {},
         {},
         false,
         narrow},
        // The table's lines of 36 and 40 columns take two rows of 30 each:
        // 12 rows before the members, two for each member's line.
        {"wrapped table lines",
         {"-i", "MANY.LBR"},
         {{" [more] ", "M06", true, " "}},
         0,
         {"M05.TXT", "\r\n [more] \r       \rM06.TXT", "M12.TXT"},
         {},
         {},
         {},
         false,
         thirty},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        write_libraries(dir.path);
        write_wide_text(dir.path);
        write_many_members(dir.path);
        RowRun run = run_row(row, dir.path);
        EXPECT_EQ(run.status, row.status);
        for (const std::string& text : row.shown) EXPECT_NE(run.shown.find(text), std::string::npos) << text;
        for (const std::string& text : row.hidden) EXPECT_EQ(run.shown.find(text), std::string::npos) << text;
        // The modes as they were (the size in the first line may differ).
        ASSERT_FALSE(run.before.empty());
        EXPECT_EQ(run.after.substr(run.after.find('\n')), run.before.substr(run.before.find('\n')));
        if (HasFailure()) {
            ADD_FAILURE() << "screen: " << testing::PrintToString(run.screen);
            return;
        }
    }
}

std::FILE* waiting_keys = nullptr;   // standard input while the wait below runs
std::FILE* captured_keys = nullptr;  // the one capture_console gave, closed afterwards

bool same_modes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A wait for a key that never comes wakes to test the time limit, on a
// pipe that stays open and at a terminal where nobody types; at the
// terminal the user's modes are back before the run ends. (Should the wait
// not wake, a key typed after 8 seconds ends it without the notice.)
TEST(TimeLimit, EndsAWaitForAKeyThatNeverComes)
{
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        int reader = -1;
        int writer = -1;
        if (terminal) {
            ASSERT_EQ(openpty(&writer, &reader, nullptr, nullptr, nullptr), 0);
        } else {
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            reader = ends[0];
            writer = ends[1];
        }
        termios before{};
        if (terminal) {
            ASSERT_EQ(tcgetattr(reader, &before), 0);
        }
        waiting_keys = fdopen(dup(reader), "rb");
        ASSERT_NE(waiting_keys, nullptr);

        orb::reset_run_records();
        orb::options.time_limit = 1;
        orb::state.start_time = static_cast<std::int64_t>(std::time(nullptr)) - 1;
        std::atomic<bool> waited{false};
        std::thread rescue([writer, &waited] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
            while (!waited && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!waited && write(writer, "x", 1) < 0) return;
        });
        orbtest::Captured run = orbtest::capture_console("", [] {
            captured_keys = stdin;
            stdin = waiting_keys;
            orb::prepare_key_input();
            orb::read_key(true);
        });
        waited = true;
        rescue.join();
        std::fclose(captured_keys);
        EXPECT_EQ(orb::terminal.keys_from_terminal, terminal);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.out, "\n  ORB: 0-minute time limit exceeded.\n");
        EXPECT_EQ(orb::state.exit_status, 1);
        if (terminal) {
            termios after{};
            ASSERT_EQ(tcgetattr(reader, &after), 0);
            EXPECT_TRUE(same_modes(after, before));
        }
        close(writer);
        close(reader);
        orb::reset_run_records();
    }
}

}  // namespace

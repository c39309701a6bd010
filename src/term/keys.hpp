// Keys: where they come from, when they are read (at each console line
// end, waiting at a page prompt) and what each one does.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orb {

// Control keys, by their codes.
inline constexpr int key_ctrl_c = 3;
inline constexpr int key_ctrl_k = 11;
inline constexpr int key_ctrl_n = 14;
inline constexpr int key_ctrl_x = 24;
inline constexpr int key_ctrl_z = 26;

// The terminal's record: where keys come from, where questions are shown,
// and the paging of the console.
struct TerminalRecord {
    // Where keys come from: a terminal is read key by key in a mode of
    // its own; anything else byte by byte as it comes.
    bool keys_from_terminal = false;
    bool keys_polled = false;  // the wait wakes each second to test the time limit
    // Page prompts are shown: not when the keys come from a terminal that
    // the console output does not go to, since nobody would see them.
    bool page_prompts = true;
    // The terminal the keys come from, opened for writing the questions
    // once one is to be shown there; kept open to the end of the process.
    std::FILE* prompts = nullptr;
    bool paging_enabled = true;   // page the console (a key turns it off to the entry's end)
    std::int32_t line_count = 1;  // console line ends since the last page prompt
    // Console line ends counted before a page prompt: the prompt follows
    // the 22nd line end after line_count was last set to 1 (at a terminal,
    // the window's height less two: see measure_console_page in term/sink).
    int page_threshold = 21;
    friend bool operator==(const TerminalRecord&, const TerminalRecord&) = default;
};
extern TerminalRecord terminal;

// Decides once, before the first named file, where keys come from and
// whether page prompts are shown (not when the keys come from a terminal
// that the console output does not go to).
void prepare_key_input();

// Where a question that waits for a key (y/N/q, the closing pause) is
// written: standard output, or, when the keys come from a terminal that
// standard output does not go to, that terminal, so that the person who
// is to answer sees it and the redirected output does not hold it.
std::FILE* prompt_stream();

// True when questions go to the terminal instead of standard output.
bool prompts_at_terminal();

// After the answer to a question shown at the terminal: its line ended
// there, since the text on standard output goes on without it.
void end_prompt_line();

// Returns a key (1 to 255) or 0 for none. Without `wait` nothing is read.
// The end of standard input, or a read error, ends a wait with 0.
// Ends the run when the time limit is exceeded.
int read_key(bool wait);

// The slow part of the console path: a line end, with paging and keys.
void console_line_end();

}  // namespace orb

// Where keys come from. A terminal is read one key at a time: each wait
// puts it into a mode of its own (no line editing, no echo, no signal
// keys) and gives the user's modes back before the key is acted on; a
// signal that ends or stops the program during a wait finds the user's
// modes restored first. Any other standard input is read byte by byte as
// it comes.
#pragma once

namespace orb {

// Control keys, by their codes.
inline constexpr int key_ctrl_c = 3;
inline constexpr int key_ctrl_k = 11;
inline constexpr int key_ctrl_n = 14;
inline constexpr int key_ctrl_x = 24;
inline constexpr int key_ctrl_z = 26;

// Decides once, before the first named file, where keys come from and
// whether page prompts are shown (not when the keys come from a terminal
// that the console output does not go to).
void prepare_key_input();

// Waits at the terminal for one key. Returns it (1 to 255), 0 when no key
// will come (the terminal is gone), or -1 when the time limit was found
// exceeded while waiting. The user's modes are back on return.
int read_terminal_key();

// Waits up to a second for standard input (not a terminal) to hold a
// byte, its end or an error; false when the second passed without.
bool key_input_ready();

}  // namespace orb

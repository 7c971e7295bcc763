// During a run, every signal that would end the program (Ctrl-C, kill, a closed console, a CPU
// limit, a fault...) first removes the temporaries that are registered here, then ends the
// program as that signal would have. SIGKILL cannot be caught, nor can the two signals (32 and
// 33) that the C library keeps for itself.
#pragma once

#include <signal.h>

#include "core/program_settings.h"

constexpr int pending_temporary_slots = output_file_count;

// A signal that was ignored when the program started (nohup, a background job) stays ignored.
// Under a CPU limit whose soft and hard values are equal, the soft one is lowered by a second,
// so that SIGXCPU comes before the kernel's SIGKILL and the temporaries can be removed.
void install_stop_handlers();
void restore_stop_handlers();

// The name the handlers remove for `slot`, or nullptr. The text must stay in place until it is
// replaced or cleared.
void register_temporary(int slot, const char* name);

// Holds back, for its lifetime, every stop signal (kill of any kind, Ctrl-C, a timer, a CPU limit)
// over a step that must not be cut: one that comes meanwhile takes effect when the guard ends. A
// real fault inside the program (SIGSEGV, SIGBUS...) cannot be held: it ends the program at once.
struct held_stop_signals {
    sigset_t previous;
    held_stop_signals();
    ~held_stop_signals();
    held_stop_signals(const held_stop_signals&) = delete;
    held_stop_signals& operator=(const held_stop_signals&) = delete;
};

// While the output files are being made, every signal that would end the program (Ctrl-C, kill,
// a closed console, a CPU limit, a fault...) first removes the temporaries that are registered
// here, then ends the program as that signal would have. SIGKILL alone cannot be caught.
#pragma once

#include <signal.h>

constexpr int pending_temporary_slots = 7;

// A signal that was ignored when the program started (nohup, a background job) stays ignored.
void install_stop_handlers();
void restore_stop_handlers();

// The name the handlers remove for `slot`, or nullptr. The text must stay in place until it is
// replaced or cleared.
void register_temporary(int slot, const char* name);

// Holds the stop signals back over a step that must not be cut: one that comes meanwhile takes
// effect at release. `previous` keeps the mask to go back to.
void hold_stop_signals(sigset_t& previous);
void release_stop_signals(const sigset_t& previous);

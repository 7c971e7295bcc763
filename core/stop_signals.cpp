#include "core/stop_signals.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>

namespace {

// The signals below the real-time ones whose default action ends the process.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

const char* volatile pending_temporaries[pending_temporary_slots];
struct sigaction previous_actions[NSIG];
sigset_t handled_set;  // the ending signals that were not ignored at start
bool handlers_installed = false;

rlimit previous_cpu_limit;
bool cpu_limit_lowered = false;

// A fault on an exhausted stack still finds room to remove the files.
alignas(16) char alternate_stack[64 * 1024];
stack_t previous_stack;

// The kernel sends SIGXFSZ in the writer's own name when a file reaches the size limit; the
// write then fails with EFBIG and is reported like any failed write.
bool is_own_file_size_limit(int signal_number, const siginfo_t* info)
{
    return signal_number == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid();
}

void remove_pending_and_stop(int signal_number, siginfo_t* info, void*)
{
    if (is_own_file_size_limit(signal_number, info))
        return;
    for (const char* volatile& name : pending_temporaries)
        if (name != nullptr)
            unlink(name);
    // Blocked while its handler runs: raised again, it ends the process as soon as this returns.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
}

// Every signal whose default action ends the process, the real-time ones included.
void fill_ending_set(sigset_t& set)
{
    sigemptyset(&set);
    for (const int signal_number : ending_signals)
        sigaddset(&set, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++)
        sigaddset(&set, signal_number);
}

void consider(int signal_number, const struct sigaction& action)
{
    sigaction(signal_number, nullptr, &previous_actions[signal_number]);
    if (previous_actions[signal_number].sa_handler == SIG_IGN)
        return;
    sigaction(signal_number, &action, nullptr);
    sigaddset(&handled_set, signal_number);
}

// At the hard CPU limit the kernel kills outright; a second before it, SIGXCPU can still clean up.
// A hard limit of one second leaves no room.
void move_soft_cpu_limit_before_the_hard()
{
    if (sigismember(&handled_set, SIGXCPU) != 1 || getrlimit(RLIMIT_CPU, &previous_cpu_limit) != 0)
        return;
    const rlimit limit = previous_cpu_limit;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur != limit.rlim_max || limit.rlim_max < 2)
        return;
    const rlimit lowered{limit.rlim_max - 1, limit.rlim_max};
    cpu_limit_lowered = setrlimit(RLIMIT_CPU, &lowered) == 0;
}

}  // namespace

void install_stop_handlers()
{
    if (handlers_installed)
        return;
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, &previous_stack);

    sigemptyset(&handled_set);
    struct sigaction action {};
    action.sa_sigaction = remove_pending_and_stop;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    fill_ending_set(action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; signal_number++)
        if (sigismember(&action.sa_mask, signal_number) == 1)
            consider(signal_number, action);
    move_soft_cpu_limit_before_the_hard();
    handlers_installed = true;
}

void restore_stop_handlers()
{
    if (!handlers_installed)
        return;
    for (int signal_number = 1; signal_number < NSIG; signal_number++)
        if (sigismember(&handled_set, signal_number) == 1)
            sigaction(signal_number, &previous_actions[signal_number], nullptr);
    sigemptyset(&handled_set);
    sigaltstack(&previous_stack, nullptr);
    if (cpu_limit_lowered)
        setrlimit(RLIMIT_CPU, &previous_cpu_limit);
    cpu_limit_lowered = false;
    handlers_installed = false;
}

void register_temporary(int slot, const char* name)
{
    pending_temporaries[slot] = name;
}

// All the handled ones, SIGSEGV and its kind too: another process may send those as well. A real
// fault while they are held ends the program at once, as the kernel does with a blocked fault.
held_stop_signals::held_stop_signals()
{
    sigprocmask(SIG_BLOCK, &handled_set, &previous);
}

held_stop_signals::~held_stop_signals()
{
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

#include "platform/posix/show_signals.h"

#include <csignal>

#include <pthread.h>
#include <signal.h>

namespace zora6::posix {

namespace {

// The signals whose default action ends the process (POSIX and Linux), apart from SIGKILL,
// which cannot be caught; the real-time signals are added from SIGRTMIN to SIGRTMAX.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,  SIGPOLL,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Room for every signal number the kernel has (1-64 on Linux) in the saved dispositions.
constexpr int kSignalSlots = 65;

ShowSignalActions actions{};
struct sigaction previous[kSignalSlots];
bool installed[kSignalSlots] = {};
volatile std::sig_atomic_t continued = 0;

// The default action of sig, taken at once: unblocked, since a handler runs with its own
// signal blocked unless SA_NODEFER says otherwise.
void raiseDefault(int sig) {
    struct sigaction fallback {};
    sigemptyset(&fallback.sa_mask);
    fallback.sa_handler = SIG_DFL;
    sigaction(sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

void onEndingSignal(int sig) {
    if (actions.restore != nullptr)
        actions.restore();
    // A crash signal (SEGV, BUS, ...) returning here would only fault again; raised with the
    // default action it ends the process with the signal's status and core.
    raiseDefault(sig);
}

void onStop(int sig) {
    if (actions.release != nullptr)
        actions.release();
    raiseDefault(sig); // stops here until SIGCONT
    // Past this point the show goes on, and must take the terminal back, whether a SIGCONT
    // ended the stop or the stop never happened: the system discards a stop signal for an
    // orphaned process group (a show started by setsid, say).
    continued = 1;
    if (actions.resume != nullptr)
        actions.resume();
    struct sigaction again {};
    sigemptyset(&again.sa_mask);
    again.sa_handler = onStop;
    again.sa_flags = SA_RESTART;
    sigaction(sig, &again, nullptr);
}

void onContinue(int) { continued = 1; }

bool valid(int sig) { return sig > 0 && sig < kSignalSlots; }

// Installs handler for sig unless it was ignored when the program started (and keepIgnored).
void installOne(int sig, void (*handler)(int), int flags, bool keepIgnored = true) {
    if (!valid(sig) || installed[sig])
        return;
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || (keepIgnored && old.sa_handler == SIG_IGN))
        return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    action.sa_flags = flags;
    if (sigaction(sig, &action, nullptr) == 0) {
        previous[sig] = old;
        installed[sig] = true;
    }
}

} // namespace

void installShowSignals(const ShowSignalActions& newActions) {
    actions = newActions;
    for (int sig : kEndingSignals)
        installOne(sig, onEndingSignal, 0);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        installOne(sig, onEndingSignal, 0);
    installOne(SIGTSTP, onStop, SA_RESTART);
    // SIGCONT continues a stopped process whatever its disposition, ignored included, so its
    // handler, which only notes it, is always installed. SA_RESTART: writes carry on.
    installOne(SIGCONT, onContinue, SA_RESTART, false);
}

void uninstallShowSignals() {
    for (int sig = 1; sig < kSignalSlots; ++sig) {
        if (installed[sig]) {
            sigaction(sig, &previous[sig], nullptr);
            installed[sig] = false;
        }
    }
}

bool takeContinued() {
    if (!continued)
        return false;
    continued = 0;
    return true;
}

void startWithoutTerminalSignals(const std::function<void()>& start) {
    sigset_t blocked, previous;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&blocked, fault);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    start();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace zora6::posix

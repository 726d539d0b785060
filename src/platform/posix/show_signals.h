// The signals of a program that has taken over the terminal (internal to the POSIX terminal).
//
// Every signal whose default action ends the process, and that can be caught, first puts the
// terminal back and then ends the process as the signal would have (so the shell sees the
// usual status, a core where the signal makes one). SIGTSTP puts the terminal back and then
// stops; SIGCONT is noted so that the terminal is taken again on the program's own thread.
// A signal the program was started with ignored (nohup, a shell without job control) stays
// ignored.
#pragma once

#include <functional>

namespace zora6::posix {

// Both actions run inside a signal handler, on any thread: async-signal-safe calls only.
struct ShowSignalActions {
    void (*restore)(); // the terminal back for good, before the process ends
    void (*release)(); // the terminal back for a while, before the process stops
    void (*resume)();  // after the stop, before the code it interrupted goes on (may be null)
};

// Installs the handlers; the previous dispositions are kept for uninstallShowSignals.
void installShowSignals(const ShowSignalActions& actions);

// Puts back the dispositions the program had before installShowSignals.
void uninstallShowSignals();

// True once after each SIGCONT received since the handlers were installed.
bool takeContinued();

// Runs start with the signals the terminal layer handles (INT, TERM, WINCH, TSTP, ...) blocked,
// so that the threads it starts (the sound output's) leave them to the main thread and its
// waits end at once. The ones a fault raises stay open: they belong to the thread that faults.
void startWithoutTerminalSignals(const std::function<void()>& start);

} // namespace zora6::posix

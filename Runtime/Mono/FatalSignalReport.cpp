/*
 * Puts one handler for five fatal signals ahead of those the Mono runtime installs.
 * RememberFatalSignalActionsBeforeRuntime saves the actions in force before the runtime starts,
 * and ChainFatalSignalHandlersAheadOfRuntime, called after it, swaps in OnFatalSignal and saves
 * what it replaced. Those two tables then decide where a signal goes: a thread with a Mono domain
 * passes it to the runtime's handler, while another thread writes one line to stderr, calls the
 * earlier handler if there was one, and ends the process.
 */
#include "Runtime/Mono/FatalSignalReport.h"
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>
#include "Runtime/Mono/MonoIncludes.h"

namespace
{
    const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
    enum { kFatalSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]) };
    // The name the kernel keeps for a thread is at most 16 bytes.
    enum { kThreadNameSize = 16 };

    // Both tables are indexed by position in kFatalSignals, not by signal number.
    struct sigaction s_BeforeRuntime[kFatalSignalCount];
    struct sigaction s_Runtime[kFatalSignalCount];
    bool s_Remembered = false;
    bool s_Chained = false;

    int IndexOfFatalSignal(int signalNumber)
    {
        for (int i = 0; i < kFatalSignalCount; i++)
            if (kFatalSignals[i] == signalNumber)
                return i;
        return -1;
    }

    const char* FatalSignalName(int signalNumber)
    {
        switch (signalNumber)
        {
            case SIGSEGV: return "SIGSEGV";
            case SIGBUS: return "SIGBUS";
            case SIGILL: return "SIGILL";
            case SIGFPE: return "SIGFPE";
            case SIGABRT: return "SIGABRT";
            default: return "signal";
        }
    }

    // SA_SIGINFO tells which of the two handler members is in use, so it is tested before either
    // is read.
    bool IsSignalHandler(const struct sigaction& action)
    {
        if ((action.sa_flags & SA_SIGINFO) != 0)
            return action.sa_sigaction != nullptr;
        return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN && action.sa_handler != nullptr;
    }

    // Call only after IsSignalHandler has accepted the action, as SIG_DFL and SIG_IGN are not
    // functions.
    void CallSignalAction(const struct sigaction& action, int signalNumber, siginfo_t* info, void* context)
    {
        if ((action.sa_flags & SA_SIGINFO) != 0)
            action.sa_sigaction(signalNumber, info, context);
        else
            action.sa_handler(signalNumber);
    }

    // Ends the process as the signal's default action does (status 128 + n
    // as the shell sees it); _exit only if the signal does not end it.
    [[noreturn]] void EndProcessBySignal(int signalNumber)
    {
        struct sigaction fallback;
        memset(&fallback, 0, sizeof(fallback));
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signalNumber, &fallback, nullptr);
        // A signal is blocked while its own handler runs, so without this raise would leave it
        // pending and _exit would set the status instead.
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, signalNumber);
        pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
        raise(signalNumber);
        _exit(128 + signalNumber);
    }

    // Appends text to out within size, keeping it terminated.
    void AppendSignalText(char* out, unsigned size, unsigned& used, const char* text)
    {
        while (*text != '\0' && used + 1 < size)
            out[used++] = *text++;
        out[used] = '\0';
    }

    // Only async-signal-safe work from here on: no allocation, no locks.
    void OnFatalSignal(int signalNumber, siginfo_t* info, void* context)
    {
        const int index = IndexOfFatalSignal(signalNumber);
        if (index < 0)
            EndProcessBySignal(signalNumber);
        // A thread the runtime owns has a domain; the runtime handles it.
        if (mono_domain_get() != nullptr && IsSignalHandler(s_Runtime[index]))
        {
            // Returning resumes the thread from the context, which the runtime's handler may have
            // changed.
            CallSignalAction(s_Runtime[index], signalNumber, info, context);
            return;
        }
        char name[kThreadNameSize + 1] = {};
        if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0)
            strcpy(name, "?");
        char line[160];
        // One byte is held back because the newline overwrites the terminator: at most 158
        // characters of text, then the newline at line[158].
        FormatFatalSignalLine(signalNumber, name, line, sizeof(line) - 1);
        const size_t length = strlen(line);
        line[length] = '\n';
        ssize_t written = write(STDERR_FILENO, line, length + 1);
        (void)written;
        if (IsSignalHandler(s_BeforeRuntime[index]))
            CallSignalAction(s_BeforeRuntime[index], signalNumber, info, context);
        EndProcessBySignal(signalNumber);
    }
}

void FormatFatalSignalLine(int signalNumber, const char* threadName, char* out, unsigned size)
{
    if (size == 0)
        return;
    unsigned used = 0;
    out[0] = '\0';
    char number[12];
    int n = signalNumber < 0 ? 0 : signalNumber;
    int at = sizeof(number) - 1;
    number[at] = '\0';
    // Digits are filled in from the right: 11 puts '1' at number[10], then at number[9]. The body
    // runs once even for 0, which gives "0".
    do
    {
        number[--at] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    while (n != 0 && at > 0);
    AppendSignalText(out, size, used, "Fatal signal ");
    AppendSignalText(out, size, used, &number[at]);
    AppendSignalText(out, size, used, " (");
    AppendSignalText(out, size, used, FatalSignalName(signalNumber));
    AppendSignalText(out, size, used, ") on thread '");
    AppendSignalText(out, size, used, threadName);
    AppendSignalText(out, size, used, "': the player ends with a failure status");
}

void RememberFatalSignalActionsBeforeRuntime()
{
    for (int i = 0; i < kFatalSignalCount; i++)
        sigaction(kFatalSignals[i], nullptr, &s_BeforeRuntime[i]);
    s_Remembered = true;
}

void ChainFatalSignalHandlersAheadOfRuntime()
{
    // A second pass would save OnFatalSignal as the runtime's action, and the handler would then
    // call itself without end.
    if (s_Chained)
        return;
    if (!s_Remembered)
        RememberFatalSignalActionsBeforeRuntime();
    for (int i = 0; i < kFatalSignalCount; i++)
    {
        struct sigaction ours;
        memset(&ours, 0, sizeof(ours));
        ours.sa_sigaction = &OnFatalSignal;
        // SA_ONSTACK uses the thread's alternate stack if it has one, so an overflowed stack can
        // still be reported.
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&ours.sa_mask);
        sigaction(kFatalSignals[i], &ours, &s_Runtime[i]);
    }
    s_Chained = true;
}

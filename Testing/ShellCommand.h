#pragma once
// Runs a shell command for a test and collects what it printed, its standard
// error joined to its output, with its status as the shell sees it (a
// program's -1 is 255, a signal 128 + n; -1 when no shell could be started).
#include <sys/wait.h>
#include <cstdio>
#include <string>

struct ShellCommandRun
{
    int status = -1;
    std::string output;
};

inline ShellCommandRun RunShellCommand(const std::string& command)
{
    ShellCommandRun run;
    fflush(stdout);
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

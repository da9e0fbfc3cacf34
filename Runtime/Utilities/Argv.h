#pragma once
// The engine's argument list. This player never sets one, so every switch
// keeps its default unless a host or test calls SetupArgv. The list, the flags
// derived from it, the relaunch list and the copy buffer are plain globals,
// written at start-up or from the main thread.
#include <string>
#include <vector>

// Stores the list (the caller keeps the texts alive) and derives the flags.
void SetupArgv(int argc, const char** argv);
int GetArgc();
const char** GetArgv();
// Every argument but the first (the program).
std::vector<std::string> GetAllArguments();
// True when "-name" is in the list, compared without regard to letter case.
bool HasARGV(const std::string& name);
// The arguments after the first "-name", up to the next "-<something>".
std::vector<std::string> GetValuesForARGV(const std::string& name);
// Empty when there is none.
std::string GetFirstValueForARGV(const std::string& name);
// One argument per console line; the value after -password is hidden.
void PrintARGV();

bool IsBatchmode();
void SetIsBatchmode(bool batchmode);
// Neither batch mode nor an automated run.
bool IsHumanControllingUs();
bool IsRunningUnitTests();

std::vector<std::string> GetRelaunchApplicationArguments();
void SetRelaunchApplicationArguments(const std::vector<std::string>& arguments);

// The engine's clipboard.
std::string GetCopyBuffer();
void SetCopyBuffer(const std::string& text);

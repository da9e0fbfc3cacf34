#pragma once
// The engine's argument list. This player never sets one, so every switch
// keeps its default unless a host or test calls SetupArgv.
#include <string>
#include <vector>

void SetupArgv(int argc, const char** argv);
int GetArgc();
const char** GetArgv();
// True when "-name" is in the list.
bool HasARGV(const std::string& name);
std::vector<std::string> GetValuesForARGV(const std::string& name);
std::string GetFirstValueForARGV(const std::string& name);

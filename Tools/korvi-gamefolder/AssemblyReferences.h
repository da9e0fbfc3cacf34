#pragma once
// The names of the assemblies a managed assembly references (its metadata's
// assembly-reference table), read from the file without a managed runtime.
// The game-folder writer follows them to carry the framework assemblies a
// game's scripts use. Every offset is checked against the file's size: a
// damaged or foreign file answers false, never reads outside the file.
#include <string>
#include <vector>

bool ReadAssemblyReferences(const std::vector<unsigned char>& image, std::vector<std::string>& names, std::string* error);
bool ReadAssemblyReferencesFromFile(const std::string& path, std::vector<std::string>& names, std::string* error);

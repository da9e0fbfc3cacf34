#pragma once
// Dynamic libraries. This platform links every module into the player and
// loads no code from files: the table of loaded libraries stays empty, and
// a symbol lookup reports that it is not supported.
#include <string>

void* LoadDynamicLibrary(const std::string& name);
void* GetLoadedLibrary(const std::string& name);
void* LookupSymbol(void* handle, const std::string& symbolName);
void* LoadAndLookupSymbol(const std::string& libraryName, const std::string& symbolName);
// Pairs (const char* symbol name, void** destination) ended by a null name;
// false at the first symbol not found (later destinations untouched).
bool LoadAndLookupSymbols(const char* libraryName, ...);
void UnloadDynamicLibrary(void* handle);
void UnloadDynamicLibrary(const std::string& name);
std::string GetPathWithPlatformSpecificDllExtension(const std::string& path);

#pragma once
// Field renames the safe reader honours: a field of typeName stored under
// oldName fills the field now called newName. Classes register their renames
// at class initialisation (main thread, before loading starts).
#include <string>
#include <vector>

void RegisterAllowNameConversion(const char* typeName, const char* oldName, const char* newName);
// The old names registered for the field of the type (empty when none).
std::vector<std::string> GetAllowedNameConversions(const char* typeName, const char* newName);
void ClearAllowedNameConversions();

#pragma once
// The text form of a procedural material's input values (presets): lines of
// XML-like attributes. Presets are outside data; reading never goes past the
// text and malformed lines are skipped.
#include <cstddef>
#include <string>
#include <vector>

// The characters up to the next line feed from position, which moves past
// it (the last line may lack one).
std::string ProceduralPreset_getLine(const std::string& text, size_t& position);
// The comma-separated values of the attribute key="..." in line (every comma
// ends a value, also an empty one); 0 when the attribute is absent.
int ProceduralPreset_parseValues(std::vector<std::string>& values, const std::string& key, const std::string& line);

/*
 * Splits preset text into lines and picks one attribute's values out of a line; callers repeat the
 * first step until position reaches the text size.
 */
#include "Runtime/Graphics/Substance/ProceduralPreset.h"

std::string ProceduralPreset_getLine(const std::string& text, size_t& position)
{
    if (position >= text.size())
    {
        position = text.size();
        return std::string();
    }
    const size_t end = text.find('\n', position);
    std::string line = text.substr(position, end == std::string::npos ? std::string::npos : end - position);
    position = end == std::string::npos ? text.size() : end + 1;
    return line;
}

int ProceduralPreset_parseValues(std::vector<std::string>& values, const std::string& key, const std::string& line)
{
    values.clear();
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return 0;
    const size_t start = at + key.size();
    // Needs =" and one more character, so both index reads stay inside the line.
    if (line.size() - start <= 2 || line[start] != '=' || line[start + 1] != '"')
        return 0;
    std::string piece;
    for (size_t i = start + 2; i < line.size() && line[i] != '"'; i++)
    {
        if (line[i] == ',')
        {
            values.push_back(piece);
            piece.clear();
        }
        else
            piece += line[i];
    }
    // A last piece counts without a comma: 1,,2 gives three values, but 1, gives one.
    if (!piece.empty())
        values.push_back(piece);
    return int(values.size());
}

/*
 * Keeps one process-wide table that leads from a type and the current name of a field to the old
 * names accepted for it.
 */
#include "Runtime/Serialize/TransferNameConversions.h"
#include <map>
#include <utility>

namespace
{
    typedef std::map<std::pair<std::string, std::string>, std::vector<std::string> > ConversionMap;

    ConversionMap& Conversions()
    {
        // Built on first use, so a registration does not depend on the order of static
        // initialisation.
        static ConversionMap s_Conversions;
        return s_Conversions;
    }
}

void RegisterAllowNameConversion(const char* typeName, const char* oldName, const char* newName)
{
    std::vector<std::string>& oldNames = Conversions()[std::make_pair(std::string(typeName), std::string(newName))];
    // Registering the same rename again leaves the list as it is.
    for (const std::string& name : oldNames)
        if (name == oldName)
            return;
    oldNames.push_back(oldName);
}

std::vector<std::string> GetAllowedNameConversions(const char* typeName, const char* newName)
{
    // Looking up with find adds no entry for an unknown field, as operator[] would.
    ConversionMap::const_iterator found = Conversions().find(std::make_pair(std::string(typeName), std::string(newName)));
    return found != Conversions().end() ? found->second : std::vector<std::string>();
}

void ClearAllowedNameConversions()
{
    Conversions().clear();
}

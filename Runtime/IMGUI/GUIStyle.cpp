/*
 * Defines the type names of style references; GUIStyleTextReference takes their addresses as
 * template arguments.
 */
#include "Runtime/IMGUI/GUIStyle.h"

namespace GUIStyleTypeNames
{
    const char* const kTexture2D = "PPtr<Texture2D>";
    const char* const kFont = "PPtr<Font>";
}

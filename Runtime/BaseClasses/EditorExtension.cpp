/*
 * Hands EditorExtension's register function to the class registry's callback table.
 */
#include "Runtime/BaseClasses/EditorExtension.h"

void RegisterClass_EditorExtension()
{
    RegisterInitializeClassCallback(EditorExtension::GetClassIDStatic(), &EditorExtension::RegisterClass, nullptr, nullptr, nullptr);
}

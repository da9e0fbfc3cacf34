#include "Runtime/CloudWebServices/CloudWebServicesModule.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

// These areas have no native calls in this player.
void ExportKorviAdsBindings() {}
void ExportCustomEventDataBindings() {}
void ExportKorviAnalyticsHandlerBindings() {}
void ExportKorviConnectSettingsBindings() {}
void ExportCrashReportingSettingsBindings() {}
void ExportKorviPurchasingSettingsBindings() {}
void ExportKorviAnalyticsSettingsBindings() {}

// The analytics service has no global state to set up: its owner (none in
// this player) creates and drives every part of it.
void InitializeKorviCloudWebServicesModule() {}
void CleanupKorviCloudWebServicesModule() {}

namespace
{
    void FillKorviWebRequestScriptingClassRows(void* record)
    {
        KorviWebRequestScriptingClasses& table = *static_cast<KorviWebRequestScriptingClasses*>(record);
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/KorviWebRequestScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }

    void FillKorviAdsScriptingClassRows(void* record)
    {
        KorviAdsScriptingClasses& table = *static_cast<KorviAdsScriptingClasses*>(record);
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/KorviAdsScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }
}
KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(KorviWebRequest)
KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(KorviAds)

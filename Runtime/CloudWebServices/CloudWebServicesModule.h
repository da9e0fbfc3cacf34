#pragma once
// The script-facing side of the analytics service and of the web-request and
// advertisement script classes this player does not provide: the export
// functions of their native calls (stubs, artifacts/generated/common/modules/
// CloudWebServicesBindings.table; the others register nothing), the module's
// start and end (empty), and the managed classes these areas would call back.
// None of it is called by the player: no registration list names these
// export functions, and nothing creates the analytics owner. Main thread.
#include "Runtime/Scripting/ModuleScriptingClasses.h"
#include "Runtime/Scripting/ScriptingTypes.h"

void ExportUploadHandlerBindings();
void ExportDownloadHandlerBindings();
void ExportWebRequestBindings();
void ExportKorviAdsInternalBindings();
void ExportKorviAdsBindings();
void ExportCustomEventDataBindings();
void ExportKorviAnalyticsHandlerBindings();
void ExportKorviConnectSettingsBindings();
void ExportCrashReportingSettingsBindings();
void ExportKorviPurchasingSettingsBindings();
void ExportKorviAnalyticsSettingsBindings();

void InitializeKorviCloudWebServicesModule();
void CleanupKorviCloudWebServicesModule();

struct KorviWebRequestScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/KorviWebRequestScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};
KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(KorviWebRequest)

struct KorviAdsScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/KorviAdsScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};
KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(KorviAds)

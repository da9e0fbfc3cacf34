#pragma once
// Start-up of the class registry: every class hands its registration and
// class hooks to the callback table; InitializeAllClasses registers them in
// ascending class-ID order and builds the derivation table. The queries are
// static members of Object (BaseObject.h).
#include "Runtime/BaseClasses/ObjectDefines.h"

typedef void ClassCallbackFunction();

// Stores the four functions under the class ID (any may be null). A second
// call for the same ID logs "ClassID: %d is already registered. ClassID's
// have to be unique" and the later functions win.
void RegisterInitializeClassCallback(ClassIDType classID, ClassCallbackFunction* registerClass,
                                     ClassCallbackFunction* initializeClass,
                                     ClassCallbackFunction* postInitializeClass,
                                     ClassCallbackFunction* cleanupClass);

// Handed to the modules' class-registration callbacks.
struct ClassRegistrationContext {};
void ValidateRegisteredClassID(ClassRegistrationContext& context, int classID, const char* className);

// The core classes, then every module's classes.
void RegisterAllClasses();

// The register-class function stored for the class ID, or null.
ClassCallbackFunction* GetRegisterClassCallback(ClassIDType classID);
// The post-initialise and clean-up functions stored for the class ID, or null.
ClassCallbackFunction* GetPostInitializeClassCallback(ClassIDType classID);
ClassCallbackFunction* GetCleanupClassCallback(ClassIDType classID);

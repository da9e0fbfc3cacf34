#pragma once
// The canvas UI module: RegisterModule_UI hands the module manager the
// registration of the module's classes; its script bindings callback is
// registered by the module list.
void RegisterModule_UI();

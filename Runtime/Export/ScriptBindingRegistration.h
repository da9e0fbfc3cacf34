#pragma once
// Makes every native function of the script API known to the managed
// runtime: the core areas' export functions in their fixed order, then
// every module's binding callback in registration order, so no module
// registers before the core classes. Once at start-up, main thread, after
// the runtime is up and before any game assembly code runs.
#include <cstddef>

typedef void (*BindingExportFunction)();

void RegisterAllInternalCalls();

// The fixed order of the core areas (63 entries; the crash reporter's
// export is called twice, fourth and eighth).
const BindingExportFunction* GetCoreBindingExports(size_t& count);
// The same walk over another table (tests).
void RegisterAllInternalCalls(const BindingExportFunction* coreExports, size_t count);

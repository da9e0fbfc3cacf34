/*
 * Holds the current GPU section, starting outside any named stage.
 */
#include "Runtime/GfxDevice/GPUSection.h"

int g_CurrentGPUSection = kGPUSectionOther;

#pragma once
// The wall clock of the analytics code, in whole seconds as time() gives
// them: folder times, container expiry, retry and pause waits. Tests replace
// the function; null restores time(). Any thread may read it.
#include <cstdint>
#include <ctime>

namespace KorviEngine { namespace CloudWebService {

typedef time_t (*CloudTimeFunction)(time_t*);

void SetCloudTimeFunction(CloudTimeFunction function);
// The seconds of the current function, cut to 32 bits as the stored folder
// times and the waits count them.
uint32_t CloudTimeNow();

}} // namespace KorviEngine::CloudWebService

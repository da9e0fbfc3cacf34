#pragma once
// The allocator of the analytics JSON documents: every block on the
// kMemCloudService label, aligned to 16.
#include "Runtime/JSONSerialize/JSONAllocator.h"

namespace KorviEngine { namespace CloudWebService {

typedef JSONLabelledAllocator<kMemCloudServiceId> CloudJSONAllocator;

}} // namespace KorviEngine::CloudWebService

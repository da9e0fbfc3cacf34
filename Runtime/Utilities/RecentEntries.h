#pragma once
// Logs kept for checks and statistics (a device's call log, a buffer's chunk
// records) grow with every frame: in a long run they would hold the whole
// session. Past its limit such a log drops its older half, so the recent
// entries a check reads stay and the memory stays bounded.
#include <cstddef>
#include <vector>

template<class T>
void KeepRecentEntries(std::vector<T>& log, size_t limit)
{
    if (log.size() > limit)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - limit / 2));
}

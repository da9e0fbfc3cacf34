#pragma once
// Small files of the engine's own (caches, records) in folders outside data
// may share with others: read without following a link and only up to a
// bound, written whole or not at all.
#include <cstddef>
#include <string>

// The whole content of a regular file opened without following a link,
// at most maxBytes; false for anything else.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content);
// Writes path + ".tmp", syncs it and renames it over path.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size);

#pragma once
// The plain stream copy of one file through two accessors, whatever handlers
// serve them: the source is read sequentially in chunks of at most
// kFileCopyChunkSize bytes and each chunk written as read.
#include <cstdint>

class FileSystemEntry;

static const uint64_t kFileCopyChunkSize = 65536;

// True when the target was opened, every byte of the source (its size when
// the copy began) was written and the target closed cleanly. An empty source
// gives an empty target and true. On failure the target may hold part of the
// data: the caller removes it.
bool CopyFileContents(const FileSystemEntry& source, const FileSystemEntry& target);

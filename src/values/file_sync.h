#pragma once
// What a recording's file asks of the system, one file per platform: opening
// a path given in UTF-8 for appending, and syncing what was written to the
// disk.

#include <cstdio>
#include <string>

namespace korvane::values {

// The file at `path` (UTF-8) opened for appending in binary mode; null with
// errno set when it cannot be.
std::FILE* open_for_append(const std::string& path);

// Hands what the system holds of the file to the disk (after a flush). False
// with errno set when it fails.
bool sync_file(std::FILE* file);

}  // namespace korvane::values

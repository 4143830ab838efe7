#pragma once
// Who holds a System V segment: the one question of the single-instance guard
// that Qt does not answer.
#include <string>

namespace korvane {

// Whether the segment that Qt keys by this file (ftok, 'Q') exists and belongs
// to another user than this process's.
bool segment_of_another_user(const std::string& key_file);

}  // namespace korvane

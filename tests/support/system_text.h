#pragma once
// Windows' own words for an error code, as the system gives them to Asio and
// to Qt (FormatMessage, the system's language, without the line end): wine and
// Windows word them differently, and a test takes whichever it runs on.

#include <string>

namespace korvane::test {

std::string system_text(unsigned long code);

// Whether this runs under wine, which differs from Windows here and there.
bool under_wine();

}  // namespace korvane::test

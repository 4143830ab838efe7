// Nothing to choose: Qt's platforms here draw text with their own engine.
#include "app/font_engine.h"

namespace korvane {

void choose_font_engine(int, char**) {}

}  // namespace korvane

#pragma once

namespace korvane {

// Under wine the Windows platform plugin's GDI font engine draws no text in
// line edits and spin boxes (wine 8), so there the window takes Qt's FreeType
// engine, unless a platform was chosen (QT_QPA_PLATFORM or -platform). Call
// before the application object is made. Windows itself keeps its own engine,
// and elsewhere there is nothing to choose.
void choose_font_engine(int argc, char** argv);

}  // namespace korvane

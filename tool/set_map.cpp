#include "tool/set_map.h"

#include <cstring>

#include "image/d88_image.h"

// A placeholder until the renderer lands: an empty drawing.
void drawSetMap(D88Image&, const char*, TextSink& out) {
    const char* svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n";
    out.write(svg, std::strlen(svg));
}

// The map of a set: one SVG document with a panel per disk, a row per
// track and a cell per sector, each cell telling whose bytes lie in it.
// d88map prints it and the page shows it; both draw it with this code.
#pragma once

#include <cstddef>

class D88Image;

// Receives text in pieces.
class TextSink {
  public:
    virtual void write(const char* text, std::size_t length) = 0;

  protected:
    ~TextSink() = default;
};

// Draws the map of the set open in `image`, named `setName`, into `out`.
void drawSetMap(D88Image& image, const char* setName, TextSink& out);

#include "commands/map_command.h"

#include <cstdio>

#include "commands/shell.h"
#include "core/set_map.h"
#include "image/d88_image.h"
#include "platform/platform.h"

namespace {
const Program kD88map = {"d88map", "[d88file]",
                         "       writes the map of the set, an SVG document, to standard output\n"};
}  // namespace

int runMap(int argc, char** argv, D88Image& image) {
    const int answered = answerShellArguments(kD88map, argc, argv, argc == 2);
    if (answered >= 0) return answered;
    const char* path = argv[1];
    if (!image.open(path)) {
        reportOpenFailure(image, path);
        return kExitUsage;
    }
    if (image.diskCount() == 0) {
        std::fprintf(stderr, "%s: no D88 disk found; the map is empty\n", path);
    }
    StandardOutput out;
    // Disk names in Shift-JIS, decoded with the system's code page 932.
    drawSetMap(image, path, out, shiftJisCharacter);
    return out.finish("d88map", "map", /*cut=*/true) ? kExitSuccess : kExitOutputLost;
}

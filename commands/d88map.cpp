#include "commands/map_command.h"
#include "image/d88_image.h"
#include "platform/platform.h"

namespace {
// The one reader of the run; its destruction at exit closes the image.
D88Image image;
}  // namespace

int main(int argc, char** argv) {
    installSignalHandlers();  // a closed pipe shows up as a write error
    return runMap(argc, utf8Arguments(argc, argv), image);
}

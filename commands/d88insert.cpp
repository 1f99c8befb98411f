#include "commands/insert_command.h"
#include "image/d88_image.h"
#include "platform/platform.h"

namespace {
// The set as read from its file, and the new set as built in memory.
D88Image original;
D88Image updated;
}  // namespace

int main(int argc, char** argv) {
    installSignalHandlers();
    return runInsert(argc, utf8Arguments(argc, argv), original, updated);
}

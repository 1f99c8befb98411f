#include "fuzz/workout.h"

#include <cstdint>

#include "image/d88_image.h"
#include "tool/command.h"

namespace {

// Both are large; static keeps them off the stack.
D88Image reader;
std::uint8_t buffer[400 * 1024];

// Runs are sized to end inside, on, and past sector boundaries.
constexpr int kRunLengths[] = {1, 256, 1000, 2816, 5121, 70000};
constexpr struct {
    int first;
    int last;
} kRanges[] = {{1, 16}, {1, 5}};
// The whole sweep is bounded: a set of 64 disks repeats the same few anyway.
constexpr int kDisksSwept = 4;

void workOutTrack(int track) {
    std::uint8_t ids[4 * 64];
    const int listed = reader.listSectorIds(track, ids, sizeof ids);
    for (int i = 0; i < listed; i += 4) {
        const int c = ids[i], h = ids[i + 1], r = ids[i + 2], n = ids[i + 3];
        reader.readSector(track, c, h, r, n, buffer, 1024);
        reader.readSector(track, c, h, r, n, buffer, 7);
        for (const auto& range : kRanges) {
            reader.setSectorRange(range.first, range.last);
            for (int length : kRunLengths) {
                reader.readSectors(track, c, h, r, n, buffer, length);
                reader.readSectors(track, c, h, r, n == 1 ? 3 : 1, buffer, length);
            }
        }
    }
}

}  // namespace

void workOutReader(const char* path) {
    if (!reader.open(path)) return;
    const int disks = reader.diskCount();
    for (int disk = 0; disk <= disks; ++disk) {
        if (!reader.selectDisk(disk) || disk >= kDisksSwept) continue;
        for (int track = 0; track <= D88Image::kTrackCount; ++track) workOutTrack(track);
    }
    reader.open(nullptr);
}

void workOutCommand(const char* path) {
    static D88Image image;  // the command expects an image that holds no file
    image.open(nullptr);
    char program[] = "d88extract";
    char* argv[] = {program, const_cast<char*>(path), nullptr};
    runCommand(2, argv, image);
}

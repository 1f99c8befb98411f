/*
 * Draws a set's map in one of two ways. runMap streams it straight to standard output. writeMap
 * first collects it in a MapInMemory and only then hands the whole block to replaceFile, so a file
 * is never left half written. Both open the set through drawMapOf, which writes the line for a set
 * that cannot be opened.
 */
#include "commands/map_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/replace_file.h"
#include "commands/shell.h"
#include "core/set_map.h"
#include "image/d88_image.h"
#include "platform/platform.h"

namespace {
const Program kD88map = {"d88map", "[d88file]",
                         "       writes the map of the set, an SVG document, to standard output\n"};
// The map held in memory, in one block that grows as it is drawn.
class MapInMemory : public TextSink {
  public:
    ~MapInMemory() { std::free(bytes_); }
    void write(const char* text, std::size_t length) override {
        // Once an allocation fails, every later write is dropped, so a map with a hole is never
        // written; writeMap checks failed() before writing.
        if (failed_) return;
        if (length > room_ - used_) {
            // Growth starts at 64 KiB and doubles until the text fits: with 64 KiB of room, 60 KiB
            // used and 10 KiB to add, room becomes 128 KiB.
            std::size_t room = room_ > 0 ? room_ : 64 * 1024;
            while (length > room - used_) room *= 2;
            void* grown = std::realloc(bytes_, room);
            // realloc leaves the old block in place when it fails, and the destructor still frees
            // it.
            if (grown == nullptr) {
                failed_ = true;
                return;
            }
            bytes_ = static_cast<std::uint8_t*>(grown);
            room_ = room;
        }
        std::memcpy(bytes_ + used_, text, length);
        used_ += length;
    }
    bool failed() const { return failed_; }
    const std::uint8_t* bytes() const { return bytes_; }
    std::size_t size() const { return used_; }

  private:
    std::uint8_t* bytes_ = nullptr;
    std::size_t room_ = 0;
    std::size_t used_ = 0;
    bool failed_ = false;
};

// Opens the set at `path` and draws its map into `out`; false, with the
// line that says why, when the set cannot be opened.
bool drawMapOf(D88Image& image, const char* path, TextSink& out) {
    if (!image.open(path)) {
        reportOpenFailure(image, path);
        return false;
    }
    // A set with no disks is only noted; the map is still drawn and the call counts as a success.
    if (image.diskCount() == 0) {
        std::fprintf(stderr, "%s: no D88 disk found; the map is empty\n", path);
    }
    // Disk names in Shift-JIS, decoded with the system's code page 932.
    drawSetMap(image, path, out, shiftJisCharacter);
    return true;
}

}  // namespace

int writeMap(const char* setPath, const char* mapPath, D88Image& image) {
    MapInMemory map;
    if (!drawMapOf(image, setPath, map)) return kExitUsage;
    const FileResult written =
        map.failed() ? FileResult{FileOutcome::WriteFailed, errorText(ENOMEM)}
                     : replaceFile(mapPath, map.bytes(), map.size(), image.fileIdentity());
    if (written.outcome == FileOutcome::Written) return kExitSuccess;
    std::fprintf(stderr, "%s: cannot write the map: %s\n", mapPath,
                 written.outcome == FileOutcome::IsImage ? errorText(EEXIST) : written.reason);
    return kExitOutputLost;
}

int runMap(int argc, char** argv, D88Image& image) {
    const int answered = answerShellArguments(kD88map, argc, argv, argc == 2);
    if (answered >= 0) return answered;
    StandardOutput out;
    // A set that cannot be opened stops before anything reaches standard output.
    if (!drawMapOf(image, argv[1], out)) return kExitUsage;
    return out.finish("d88map", "map", /*cut=*/true) ? kExitSuccess : kExitOutputLost;
}

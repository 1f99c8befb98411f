// d88map: prints the map of a set, an SVG document, on standard output.
//
//   d88map set.d88 > map.svg
//
// Exit status 0 when the map was written, 1 for wrong arguments or a set
// that cannot be opened, 2 when standard output could not be written.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image/d88_image.h"
#include "platform/platform.h"
#include "tool/command.h"
#include "tool/set_map.h"

namespace {

constexpr int kMapWritten = 0;
constexpr int kMapUsage = 1;
constexpr int kMapLost = 2;

// The one reader of the run; its destruction at exit closes the image.
D88Image image;

void printUsage(std::FILE* out, const char* program) {
    std::fprintf(out, "Usage: %s [d88file]\n", program != nullptr ? program : "d88map");
    std::fputs("       writes the map of the set, an SVG document, to standard output\n", out);
}

// The map on standard output. The first failed write is noted with its
// errno, right after the write, and nothing more is written.
class StandardOutput : public TextSink {
  public:
    StandardOutput() { std::clearerr(stdout); }
    void write(const char* text, std::size_t length) override {
        if (error_ != 0) return;
        if (std::fwrite(text, 1, length, stdout) != length || std::ferror(stdout)) note();
    }
    // Flushes what is left; true when the whole map was written, else says why.
    bool finish() {
        if (error_ == 0 && std::fflush(stdout) != 0) note();
        if (error_ == 0) return true;
        if (readerIsGone(error_)) {
            std::fputs("d88map: the map was cut: nothing reads it any more\n", stderr);
        } else {
            std::fprintf(stderr, "d88map: cannot write the map: %s\n", errorText(error_));
        }
        return false;
    }

  private:
    void note() { error_ = errno != 0 ? errno : EIO; }
    int error_ = 0;
};

int run(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout, argv[0]);
        return std::fflush(stdout) == 0 ? kMapWritten : kMapLost;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("d88map " D88_VERSION);
        return std::fflush(stdout) == 0 ? kMapWritten : kMapLost;
    }
    if (argc != 2) {
        printUsage(stderr, argc > 0 ? argv[0] : nullptr);
        return kMapUsage;
    }
    const char* path = argv[1];
    if (!image.open(path)) {
        reportOpenFailure(image, path);
        return kMapUsage;
    }
    if (image.diskCount() == 0) {
        std::fprintf(stderr, "%s: no D88 disk found; the map is empty\n", path);
    }
    StandardOutput out;
    drawSetMap(image, path, out);
    return out.finish() ? kMapWritten : kMapLost;
}

}  // namespace

int main(int argc, char** argv) {
    installSignalHandlers();  // a closed pipe shows up as a write error
    return run(argc, utf8Arguments(argc, argv));
}

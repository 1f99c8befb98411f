// The least work any extractor must do on the benchmark set: read the image
// once, then write each entry's bytes, taken from positions known in
// advance, to a file of its own in FILES. Like d88extract it writes each
// file under a temporary name and renames it onto the entry's name, so that
// a file appears whole or not at all. It uses plain system calls and fixed
// buffers so that it does as little as possible besides.
//   lower_bound set.d88 set.pieces
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#endif

namespace {

// Windows opens files as text unless told otherwise, and its mkdir takes no mode.
#ifdef _WIN32
constexpr int kBinary = O_BINARY;
int makeDirectory(const char* path) {
    return _mkdir(path);
}
#else
constexpr int kBinary = 0;
int makeDirectory(const char* path) {
    return mkdir(path, 0777);
}
#endif

char pieces[64 * 1024];           // the piece list, as text
unsigned char entry[400 * 1024];  // one entry's bytes

// Reads all of `path` into `buffer`; returns the bytes read or -1.
long readWhole(const char* path, void* buffer, std::size_t room) {
    const int fd = open(path, O_RDONLY | kBinary);
    if (fd < 0) return -1;
    std::size_t done = 0;
    for (ssize_t got;
         done < room && (got = read(fd, static_cast<char*>(buffer) + done, room - done)) > 0;) {
        done += static_cast<std::size_t>(got);
    }
    close(fd);
    return static_cast<long>(done);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s set.d88 set.pieces\n", argv[0]);
        return 2;
    }
    struct stat info;
    if (stat(argv[1], &info) != 0) return 1;
    unsigned char* image = static_cast<unsigned char*>(std::malloc(info.st_size));
    if (image == nullptr || readWhole(argv[1], image, info.st_size) != info.st_size) return 1;
    const long listed = readWhole(argv[2], pieces, sizeof pieces - 1);
    if (listed < 0) return 1;
    pieces[listed] = '\0';

    makeDirectory("FILES");
    if (chdir("FILES") != 0) return 1;
    for (char* line = std::strtok(pieces, "\n"); line != nullptr;
         line = std::strtok(nullptr, "\n")) {
        char* cursor = std::strchr(line, ' ');
        if (cursor == nullptr) return 1;
        *cursor++ = '\0';  // the name ends at the first space
        std::size_t size = 0;
        while (*cursor != '\0') {
            char* after = nullptr;
            const unsigned long long position = std::strtoull(cursor, &after, 10);
            const unsigned long long length = std::strtoull(after, &cursor, 10);
            if (cursor == after) return 1;  // not a number: stop rather than loop
            std::memcpy(entry + size, image + position, length);
            size += length;
        }
        char temporary[64];
        std::snprintf(temporary, sizeof temporary, ".%s.tmp", line);
        const int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | kBinary, 0666);
        if (out < 0 || write(out, entry, size) != static_cast<ssize_t>(size)) return 1;
        if (close(out) != 0 || rename(temporary, line) != 0) return 1;
    }
    return 0;
}

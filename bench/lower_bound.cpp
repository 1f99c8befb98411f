// The least work any extractor must do on the benchmark set: read the image
// once, then write each entry's bytes, taken from positions known in
// advance, to a file of its own in FILES.   lower_bound set.d88
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "bench/bench_set.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s set.d88\n", argv[0]);
        return 2;
    }
    // Computed before any I/O: the layout is the builder's, not read from disk.
    const std::vector<bench::BenchEntry> entries = bench::benchEntries();

    const int in = open(argv[1], O_RDONLY);
    struct stat info;
    if (in < 0 || fstat(in, &info) != 0) return 1;
    std::vector<char> image(static_cast<std::size_t>(info.st_size));
    for (std::size_t done = 0; done < image.size();) {
        const ssize_t got = read(in, image.data() + done, image.size() - done);
        if (got <= 0) return 1;
        done += static_cast<std::size_t>(got);
    }
    close(in);

    mkdir("FILES", 0777);
    std::vector<char> bytes;
    for (const bench::BenchEntry& entry : entries) {
        bytes.clear();
        for (const bench::Piece& piece : entry.pieces) {
            bytes.insert(bytes.end(), image.begin() + piece.position,
                         image.begin() + piece.position + piece.length);
        }
        const std::string path = "FILES/" + entry.name;
        const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || write(out, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            return 1;
        close(out);
    }
    return 0;
}

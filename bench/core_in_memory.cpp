// The extraction core on a set in memory, natively: the same work that the
// page's WebAssembly core does in web/bench.mjs (copy the set into memory,
// list and extract it, entry files kept in memory), so that the two time
// the same code. Prints the median of RUNS runs in nanoseconds.
//   core_in_memory set.d88 RUNS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/extract.h"
#include "image/d88_image.h"

namespace {

// Keeps the listing and every entry file in memory, as the page does.
class MemorySink : public ExtractSink {
  public:
    void reset() {
        listing_.clear();
        used_ = 0;
    }
    void listing(const char* text) override { listing_.append(text); }
    void problem(const char*) override {}
    FileResult put(const char*, const std::uint8_t* data, std::size_t size) override {
        if (used_ + size > files_.size()) files_.resize(used_ + size);
        if (size > 0) std::memcpy(files_.data() + used_, data, size);
        used_ += size;
        return {FileOutcome::Written, ""};
    }

  private:
    std::string listing_;
    std::vector<std::uint8_t> files_;
    std::size_t used_ = 0;
};

D88Image image;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s set.d88 RUNS\n", argv[0]);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::uint8_t> stored;
    std::uint8_t chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        stored.insert(stored.end(), chunk, chunk + got);
    }
    std::fclose(file);

    const int runs = std::atoi(argv[2]);
    std::vector<std::uint8_t> set(stored.size());
    std::vector<long long> times;
    MemorySink sink;
    for (int run = 0; run <= runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(set.data(), stored.data(), stored.size());
        image.openMemory(set.data(), set.size());
        sink.reset();
        const std::uint8_t* table = readSetTable(image, argv[1], sink);
        extractEntries(image, table, sink);
        const auto took = std::chrono::steady_clock::now() - start;
        // The first run warms the caches, as the page's first run does.
        if (run > 0) {
            times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("%lld\n", times.empty() ? 0 : times[(times.size() - 1) / 2]);
    return 0;
}

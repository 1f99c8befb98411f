// Writes the benchmark set, the list of where each entry's bytes lie in it
// (for the lower-bound program), the crafted set of long tracks and, when
// asked, the endless-chain set of about BYTES bytes.
//   make_bench_set out.d88 out.pieces crafted.d88 [chain.d88 BYTES]
//
// The piece list has one line per entry: its name, then the file position
// and length of each run of its bytes, in order.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bench/bench_set.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: %s out.d88 out.pieces crafted.d88 [chain.d88 BYTES]\n",
                     argv[0]);
        return 2;
    }
    try {
        d88test::writeFile(argv[1], bench::makeBenchSet().build());
        d88test::writeFile(argv[3], bench::makeCraftedSet().build());
        if (argc == 6) {
            d88test::writeFile(argv[4],
                               d88test::endlessChainSet(std::strtoull(argv[5], nullptr, 10)));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::FILE* pieces = std::fopen(argv[2], "wb");  // lines end in \n everywhere
    if (pieces == nullptr) return 1;
    for (const bench::BenchEntry& entry : bench::benchEntries()) {
        std::fprintf(pieces, "%s", entry.name.c_str());
        for (const bench::Piece& piece : entry.pieces) {
            std::fprintf(pieces, " %llu %zu", static_cast<unsigned long long>(piece.position),
                         piece.length);
        }
        std::fputc('\n', pieces);
    }
    return std::fclose(pieces) == 0 ? 0 : 1;
}

// Writes the benchmark set.   make_bench_set out.d88
#include <cstdio>
#include <exception>

#include "bench/bench_set.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s out.d88\n", argv[0]);
        return 2;
    }
    try {
        d88test::writeFile(argv[1], bench::makeBenchSet().build());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

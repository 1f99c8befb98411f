// libFuzzer target: the input is a D88 file. It goes through every reader
// operation, then through d88extract, which extracts into a scratch
// directory, then through d88insert with some of those files edited.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/workout.h"

namespace {

// A scratch directory that becomes the current directory, so that extracted
// files land there: under FUZZ_SCRATCH (which `make fuzz` removes when it
// ends), else on tmpfs where there is one.
std::string setUpScratch() {
    const char* base = std::getenv("FUZZ_SCRATCH");
    if (base == nullptr) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = std::string(base) + "/fuzz_d88-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) std::abort();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string scratch = setUpScratch();
    const std::string path = scratch + "/input.d88";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();

    if (!workOutCore(data, size)) std::abort();
    workOutReader(path.c_str());
    workOutCommand(path.c_str());
    std::uint32_t seed = 0;
    for (std::size_t i = 0; i < size; ++i) seed = seed * 31 + data[i];
    workOutInsert(path.c_str(), seed);
    return 0;
}

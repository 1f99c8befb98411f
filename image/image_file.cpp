#include "image/image_file.h"

#include <sys/types.h>

#include <cstdint>
#include <limits>

bool ImageFile::open(const char* path) {
    close();
    stream_ = std::fopen(path, "rb");
    if (stream_ == nullptr) return false;
    // Some platforms let a directory be opened as a stream that then fails on
    // every read; a file that cannot be read even once is not an image.
    std::uint8_t probe;
    if (std::fread(&probe, 1, 1, stream_) == 0 && std::ferror(stream_)) {
        close();
        return false;
    }
    position_ = 0;
    return true;
}

void ImageFile::close() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    position_ = 0;
}

std::size_t ImageFile::read(std::uint8_t* dst, std::size_t count) {
    if (stream_ == nullptr || count == 0) return 0;
    if (position_ > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    if (fseeko(stream_, static_cast<off_t>(position_), SEEK_SET) != 0) return 0;
    const std::size_t got = std::fread(dst, 1, count, stream_);
    position_ += got;
    return got;
}

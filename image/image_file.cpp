#include "image/image_file.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <limits>

bool ImageFile::open(const char* path) {
    close();
    stream_ = std::fopen(path, "rb");
    if (stream_ == nullptr) return false;
    // The blocks are the only buffer; the stream reads straight into them.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    streamPosition_ = 0;
    streamPositionKnown_ = true;
    // Some platforms let a directory be opened as a stream that then fails on
    // every read; a file that cannot be read even once is not an image.
    if (blockAt(0) == nullptr) {
        close();
        return false;
    }
    return true;
}

void ImageFile::close() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    position_ = 0;
    for (Block& block : blocks_) block.valid = false;
}

std::size_t ImageFile::read(std::uint8_t* dst, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const Block* block = blockAt(position_);
        if (block == nullptr) break;
        const std::size_t inBlock = static_cast<std::size_t>(position_ - block->start);
        if (inBlock >= block->length) break;  // the file ends here
        const std::size_t length = std::min(count - done, block->length - inBlock);
        std::memcpy(dst + done, block->bytes + inBlock, length);
        done += length;
        position_ += length;
    }
    return done;
}

const ImageFile::Block* ImageFile::blockAt(std::uint64_t position) {
    if (stream_ == nullptr) return nullptr;
    const std::uint64_t start = position / kBlockSize * kBlockSize;
    Block* victim = &blocks_[0];
    for (Block& block : blocks_) {
        if (block.valid && block.start == start) {
            block.lastUse = ++useCount_;
            return &block;
        }
        if (!block.valid || (victim->valid && block.lastUse < victim->lastUse)) victim = &block;
    }

    victim->valid = false;
    if (!streamPositionKnown_ || streamPosition_ != start) {
        constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
        streamPositionKnown_ = false;
        if (start > kMaxOffset) return nullptr;
        if (fseeko(stream_, static_cast<off_t>(start), SEEK_SET) != 0) return nullptr;
    }
    const std::size_t got = std::fread(victim->bytes, 1, kBlockSize, stream_);
    if (std::ferror(stream_)) {
        std::clearerr(stream_);
        streamPositionKnown_ = false;
        return nullptr;
    }
    std::clearerr(stream_);  // an end-of-file mark must not stop later reads
    streamPosition_ = start + got;
    streamPositionKnown_ = true;
    victim->valid = true;
    victim->start = start;
    victim->length = got;
    victim->lastUse = ++useCount_;
    return victim;
}

/*
 * Implements ImageFile's opening, closing and reading. open() allocates the block cache, opens the
 * path, copies a stream that cannot seek into a temporary file, and proves the file readable by
 * fetching block 0. read() copies from the memory buffer when there is one, and otherwise goes
 * through blockAt(), which keeps kBlockCount aligned blocks and replaces the least recently used.
 * streamPosition_ records where the stream stands, so blocks read in order need no seek.
 */
#include "image/image_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

bool ImageFile::fail(OpenError error, int number) {
    // close() resets error_ to None, so the error is stored after it and stays readable once the
    // open has failed.
    close();
    error_ = error;
    errorNumber_ = number;
    return false;
}

bool ImageFile::open(const char* path) {
    close();
    if (path == nullptr) return fail(OpenError::CannotOpen, EINVAL);
    // The cache must exist before the stream is copied, because copyStream() borrows the first
    // block's bytes as its buffer.
    cache_ = mallocArray<std::uint8_t>(kBlockCount * kBlockSize);
    if (cache_ == nullptr) return fail(OpenError::OutOfMemory, ENOMEM);
    for (int i = 0; i < kBlockCount; ++i) blocks_[i].bytes = cache_.get() + i * kBlockSize;
    stream_ = openForReading(path);
    if (stream_ == nullptr) return fail(OpenError::CannotOpen, errno);
    // The blocks are the only buffer; the stream reads straight into them.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    const StreamKind kind = streamKind(stream_);
    // A directory may open as a stream without error, so it is refused here with EISDIR.
    if (kind == StreamKind::Directory) return fail(OpenError::CannotOpen, EISDIR);
    if (kind == StreamKind::Sequential) {
        if (!copyStream()) return false;
    } else {
        identity_ = identityOf(stream_);
        if (!streamSize(stream_, &size_)) return fail(OpenError::CannotOpen, errno);
    }
    streamPosition_ = 0;
    // Marking the stream position unknown makes the first blockAt() seek, because the size query
    // or the copy may have moved the stream.
    streamPositionKnown_ = false;
    // A file that cannot be read even once is not an image.
    if (blockAt(0) == nullptr) return fail(OpenError::CannotOpen, EIO);
    return true;
}

bool ImageFile::copyStream() {
    std::FILE* copy = anonymousTempFile();
    if (copy == nullptr) return fail(OpenError::CannotCopy, errno);
    std::uint8_t* buffer = blocks_[0].bytes;  // free until the copy is read
    std::uint64_t copied = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, kBlockSize, stream_);
        if (got == 0) break;
        copied += got;
        // The limit is checked after counting, so a stream of exactly kMaxStreamBytes passes and
        // one more byte fails. The copy is closed here because stream_ does not hold it yet.
        if (copied > kMaxStreamBytes) {
            std::fclose(copy);
            return fail(OpenError::StreamTooLong, 0);
        }
        if (std::fwrite(buffer, 1, got, copy) != got) {
            const int error = errno;
            std::fclose(copy);
            return fail(OpenError::CannotCopy, error);
        }
    }
    const bool readFailed = std::ferror(stream_) != 0;
    // errno is taken before fflush() and seekTo() can overwrite it.
    const int readError = errno;
    if (readFailed || std::fflush(copy) != 0 || !seekTo(copy, 0)) {
        const int error = readFailed ? readError : errno;
        std::fclose(copy);
        return fail(readFailed ? OpenError::CannotOpen : OpenError::CannotCopy, error);
    }
    // The original stream is closed only once the copy is complete and rewound.
    std::fclose(stream_);
    stream_ = copy;
    size_ = copied;
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    return true;
}

void ImageFile::openMemory(const std::uint8_t* data, std::size_t size) {
    close();
    static const std::uint8_t kNothing = 0;
    // A null pointer becomes a pointer to a static byte, so isOpen() is true even for an empty
    // set, and every read of it returns 0.
    memory_ = data != nullptr ? data : &kNothing;
    memorySize_ = size;
    size_ = size;
}

void ImageFile::close() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    memory_ = nullptr;
    memorySize_ = 0;
    error_ = OpenError::None;
    errorNumber_ = 0;
    identity_ = FileIdentity();
    size_ = 0;
    position_ = 0;
    for (Block& block : blocks_) block = Block();
    recent_ = nullptr;
    cache_.reset();
}

std::size_t ImageFile::read(std::uint8_t* dst, std::size_t count) {
    if (memory_ != nullptr) {
        if (position_ >= memorySize_) return 0;
        const std::size_t at = static_cast<std::size_t>(position_);
        // For example, with memorySize_ 100, position_ 90 and count 32, the length is min(32, 10)
        // = 10.
        const std::size_t length = std::min(count, memorySize_ - at);
        std::memcpy(dst, memory_ + at, length);
        position_ += length;
        return length;
    }
    std::size_t done = 0;
    while (done < count) {
        const Block* block = blockAt(position_);
        if (block == nullptr) break;
        const std::size_t inBlock = static_cast<std::size_t>(position_ - block->start);
        // Only the last block can be short, so a position past its length is the end of the file.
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
    // The position rounds down to a block boundary: 70000 becomes 65536.
    const std::uint64_t start = position / kBlockSize * kBlockSize;
    // Reads come in runs within one block: the block of the last read first.
    if (recent_ != nullptr && recent_->valid && recent_->start == start) {
        recent_->lastUse = ++useCount_;
        return recent_;
    }
    Block* victim = &blocks_[0];
    for (Block& block : blocks_) {
        if (block.valid && block.start == start) {
            block.lastUse = ++useCount_;
            recent_ = &block;
            return &block;
        }
        // An empty block is taken first; otherwise the valid block with the lowest lastUse is
        // taken.
        if (!block.valid || (victim->valid && block.lastUse < victim->lastUse)) victim = &block;
    }

    // The block is invalidated before it is refilled, so after a failed seek or read it does not
    // claim its old start over overwritten bytes.
    victim->valid = false;
    if (!streamPositionKnown_ || streamPosition_ != start) {
        streamPositionKnown_ = false;
        if (!seekTo(stream_, start)) return nullptr;
    }
    const std::size_t got = std::fread(victim->bytes, 1, kBlockSize, stream_);
    if (std::ferror(stream_)) {
        std::clearerr(stream_);
        // After a read error the stream's position is not known, so the next fill seeks.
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
    recent_ = victim;
    return victim;
}

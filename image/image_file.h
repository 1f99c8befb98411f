// Read-only access to the D88 file: one stream position that seeks and reads
// move, with 64-bit positions throughout.
//
// Reads are served from a small fixed cache of aligned blocks of the file, so
// that reading a track's records and rereading a disk header on every
// selection cost no system call once the bytes are in memory. A block is
// read from the file only when a read needs it and no cached block holds it;
// the least recently used block makes room.
//
// The object itself is small; the cache (kBlockCount x kBlockSize bytes,
// 256 KiB) is one allocation made by open() and freed by close(), by the
// next open, or by the destructor. A set in memory needs no cache.
//
// Input that cannot seek (a pipe, a FIFO, a terminal) is first copied whole
// into an anonymous temporary file, at most kMaxStreamBytes of it, and then
// read the same way. The same interface also reads a set held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image/reader_memory.h"
#include "platform/platform.h"

enum class OpenError {
    None,
    CannotOpen,     // no such file, no permission, a directory, unreadable
    StreamTooLong,  // a stream of more than kMaxStreamBytes
    CannotCopy,     // a stream that could not be copied to a temporary file
    OutOfMemory,    // the memory the reader needs while a set is open could not be had
};

class ImageFile {
  public:
    static constexpr std::size_t kBlockSize = 32 * 1024;
    static constexpr int kBlockCount = 8;
    // No set comes near this; a stream that goes on past it is not one.
    static constexpr std::uint64_t kMaxStreamBytes = 256u * 1024 * 1024;

    ImageFile() = default;
    ~ImageFile() { close(); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opens `path` for binary reading. Fails when `path` is null, when the
    // file cannot be opened or cannot be read at all (a directory, for one),
    // or when the cache cannot be allocated (OutOfMemory, ENOMEM); a failure
    // leaves no file open, and error() and errorNumber() say why.
    bool open(const char* path);
    // Reads `size` bytes at `data`, which must outlive the use of this object.
    void openMemory(const std::uint8_t* data, std::size_t size);
    // Closes the file and frees the cache; error() becomes None.
    void close();
    bool isOpen() const { return stream_ != nullptr || memory_ != nullptr; }
    OpenError error() const { return error_; }
    int errorNumber() const { return errorNumber_; }
    // The file being read (unknown for memory and for a copied stream).
    const FileIdentity& identity() const { return identity_; }
    // Its length in bytes, as found when it was opened.
    std::uint64_t size() const { return size_; }

    // Moves the position; nothing is read until the next read().
    void seek(std::uint64_t position) { position_ = position; }
    void skip(std::uint64_t count) { position_ += count; }
    std::uint64_t position() const { return position_; }

    // Copies up to `count` bytes from the position into `dst` and advances the
    // position by what was copied. Returns the number of bytes copied: fewer
    // than `count` at the end of the file or when seeking or reading fails.
    std::size_t read(std::uint8_t* dst, std::size_t count);

  private:
    // Every member has an initializer, so that a static ImageFile (and a
    // static D88Image around it) is constant-initialized.
    struct Block {
        bool valid = false;
        std::uint64_t start = 0;        // file position of bytes[0], a multiple of kBlockSize
        std::size_t length = 0;         // bytes the file held there; short only at its end
        std::uint64_t lastUse = 0;      // for choosing which block to replace
        std::uint8_t* bytes = nullptr;  // kBlockSize bytes of cache_
    };

    // The cached block that holds `position`, read from the file if needed;
    // nullptr when it cannot be read.
    const Block* blockAt(std::uint64_t position);
    // Replaces stream_ by an anonymous temporary file holding all it yields.
    bool copyStream();
    bool fail(OpenError error, int number);

    std::FILE* stream_ = nullptr;
    const std::uint8_t* memory_ = nullptr;
    std::size_t memorySize_ = 0;
    OpenError error_ = OpenError::None;
    int errorNumber_ = 0;
    FileIdentity identity_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    // Where the stream itself stands, so that reading blocks in order needs no seek.
    std::uint64_t streamPosition_ = 0;
    bool streamPositionKnown_ = false;
    std::uint64_t useCount_ = 0;
    // The blocks' bytes, left uninitialized: only what a read fills is used.
    MallocArray<std::uint8_t> cache_;
    Block blocks_[kBlockCount];
    Block* recent_ = nullptr;  // the block of the last read
};

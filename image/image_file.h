// Read-only access to the D88 file: one stream position that seeks and reads
// move, with 64-bit positions throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class ImageFile {
  public:
    ImageFile() = default;
    ~ImageFile() { close(); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opens `path` for binary reading. Fails when the file cannot be opened or
    // cannot be read at all (a directory, for one); a failure leaves no file open.
    bool open(const char* path);
    void close();
    bool isOpen() const { return stream_ != nullptr; }

    // Moves the position; nothing is read until the next read().
    void seek(std::uint64_t position) { position_ = position; }
    void skip(std::uint64_t count) { position_ += count; }

    // Copies up to `count` bytes from the position into `dst` and advances the
    // position by what was copied. Returns the number of bytes copied: fewer
    // than `count` at the end of the file or when seeking or reading fails.
    std::size_t read(std::uint8_t* dst, std::size_t count);

  private:
    std::FILE* stream_ = nullptr;
    std::uint64_t position_ = 0;
};

/*
 * Builds D88 disk images as byte vectors for the tests, and writes and reads them as files.
 * buildD88 lays out any list of disks, tracks and records, filling record counts, data sizes and
 * disk sizes from the contents unless a test overrides them. ExtractSet holds each drive's data
 * and a table track of five-byte entries, and it records damage, status and hidden-sector
 * requests. Those requests take effect only when build() turns the set into disks for buildD88.
 * expectedEntry and dataPosition use the same model to tell what an entry's bytes should be and
 * where a sector's data lands in the file.
 */
#include "tests/support/d88_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace d88test {

// Tracks alternate sides: track 5 gives cylinder 2, head 1. There is no range check, so values
// past 255 wrap in the casts.
Record sectorOnTrack(int track, int r, int n, Bytes data) {
    Record record;
    record.c = static_cast<std::uint8_t>(track / 2);
    record.h = static_cast<std::uint8_t>(track % 2);
    record.r = static_cast<std::uint8_t>(r);
    record.n = static_cast<std::uint8_t>(n);
    record.data = std::move(data);
    return record;
}

// Byte i is seed + i modulo 256, so seed 250 with length 8 gives 250 through 255, then 0 and 1.
Bytes pattern(std::size_t length, std::uint8_t seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
    return bytes;
}

// The low byte comes first. at() throws std::out_of_range instead of growing the vector, so the
// field must already fit.
void putLe16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// Writes two 16-bit halves, low half first: 0x12345678 is stored as 78 56 34 12.
void putLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    putLe16(bytes, at, static_cast<std::uint16_t>(value));
    putLe16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// Disks are concatenated, and every offset in a disk's header counts from that disk's own start,
// base. Track table slots for tracks not listed stay zero, and a name longer than 17 bytes is cut.
Bytes buildD88(const std::vector<Disk>& disks) {
    Bytes out;
    for (const Disk& disk : disks) {
        const std::size_t base = out.size();
        out.resize(base + kDiskHeaderSize, 0);
        std::copy_n(disk.name.begin(), std::min<std::size_t>(disk.name.size(), 17),
                    out.begin() + base);
        out[base + kMediaTypeOffset] = disk.mediaType;
        for (const Track& track : disk.tracks) {
            // The slot gets the offset where the track's first record is about to go. Track::index
            // picks the slot, so tracks can be listed in any order.
            putLe32(out, base + kTrackTableOffset + 4 * track.index,
                    static_cast<std::uint32_t>(out.size() - base));
            for (const Record& record : track.records) {
                const std::size_t at = out.size();
                out.resize(at + kSectorHeaderSize, 0);
                out[at + 0] = record.c;
                out[at + 1] = record.h;
                out[at + 2] = record.r;
                out[at + 3] = record.n;
                // Unless overridden, each record claims the number of records listed for its own
                // track.
                putLe16(
                    out, at + kRecordCountOffset,
                    record.recordCount.value_or(static_cast<std::uint16_t>(track.records.size())));
                out[at + kStatusOffset] = record.status;
                putLe16(out, at + kDataSizeOffset,
                        record.dataSize.value_or(static_cast<std::uint16_t>(record.data.size())));
                out.insert(out.end(), record.data.begin(), record.data.end());
            }
        }
        // This is written last, once every track is in, so by default it is the disk's full length
        // from its header to its last data byte.
        putLe32(out, base + kDiskSizeOffset,
                disk.sizeField.value_or(static_cast<std::uint32_t>(out.size() - base)));
    }
    return out;
}

// A file that cannot be opened also fails the flush, so both cases throw the same error.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// Reads to end of file; an empty file gives an empty vector.
Bytes readFile(const std::string& path) {
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

namespace {
// Stored order of the five sectors of a data track.
constexpr int kInterleave[ExtractSet::kSectorsPerTrack] = {1, 3, 5, 2, 4};
// One stored data sector: its header, then kSectorBytes of data.
constexpr std::size_t kDataRecordBytes = kSectorHeaderSize + ExtractSet::kSectorBytes;
constexpr std::size_t kTableRecordBytes = kSectorHeaderSize + 256;
}  // namespace

// Every drive starts as zeros, tracksPerDisk tracks of kTrackBytes each, and so does the table
// track. Tests fill the drives through data(d) before build().
ExtractSet::ExtractSet(int diskCount, int tracksPerDisk)
    : diskCount_(diskCount),
      tracksPerDisk_(tracksPerDisk),
      data_(diskCount, Bytes(tracksPerDisk * kTrackBytes, 0)),
      systemTrack_(kTableTrackBytes, 0) {}

// An entry is five bytes: track code, sector, offset high byte, offset low byte, and a length in
// sectors. Unlike the D88 fields, the offset is big-endian.
void ExtractSet::setEntry(int number, int trackCode, int sector, int offset, int units) {
    std::uint8_t* entry = &systemTrack_.at(kTableStart + 5 * number);
    entry[0] = static_cast<std::uint8_t>(trackCode);
    entry[1] = static_cast<std::uint8_t>(sector);
    entry[2] = static_cast<std::uint8_t>(offset >> 8);
    entry[3] = static_cast<std::uint8_t>(offset);
    entry[4] = static_cast<std::uint8_t>(units);
}

// Track codes below 80 name drive 0; codes of 80 and up name drive 1, with 80 taken off. Code 83,
// sector 2, offset 0x0100 and 3 units give drive 1, start dataIndex(3, 2) + 256 and size 3 *
// kSectorBytes.
ExtractSet::EntryPlace ExtractSet::entryPlace(int number) const {
    const std::uint8_t* entry = &systemTrack_.at(kTableStart + 5 * number);
    const int drive = entry[0] < 80 ? 0 : 1;
    const int track = entry[0] < 80 ? entry[0] : entry[0] - 80;
    const std::size_t start = dataIndex(track, entry[1]) + (entry[2] << 8 | entry[3]);
    return EntryPlace{drive, start, entry[4] * kSectorBytes};
}

// Bytes cut by shortenSector or removeSector were already zeroed in the drive data, so they come
// out as zero. Bytes past the drive's end also come out as zero instead of raising an error.
Bytes ExtractSet::expectedEntry(int number) const {
    const EntryPlace place = entryPlace(number);
    const Bytes& source = data_.at(place.drive);
    Bytes bytes(place.size, 0);
    for (std::size_t i = 0; i < bytes.size() && place.start + i < source.size(); ++i) {
        bytes[i] = source[place.start + i];
    }
    return bytes;
}

// Gives the file offset of the sector's first data byte in build()'s output. It counts every
// record at full size and no hidden records, so it matches only where nothing earlier in the file
// was hidden, shortened or removed.
std::uint64_t ExtractSet::dataPosition(int disk, int track, int sector) const {
    // Offset of track t within disk d; disk 0 holds the table track in place
    // of data track 0, and the offset of the track past the last is the size.
    const auto trackStart = [](int d, int t) -> std::uint64_t {
        const std::uint64_t dataTrack = ExtractSet::kSectorsPerTrack * kDataRecordBytes;
        // For example, track 2 of disk 0 starts after the header, 16 table records and one data
        // track.
        if (d == 0 && t > 0) return kDiskHeaderSize + 16 * kTableRecordBytes + (t - 1) * dataTrack;
        return kDiskHeaderSize + t * dataTrack;
    };
    std::uint64_t position = 0;
    // trackStart(d, tracksPerDisk_) is the size of disk d, so this adds up the disks before this
    // one.
    for (int d = 0; d < disk; ++d) position += trackStart(d, tracksPerDisk_);
    // Sector 2 is stored fourth, giving index 3. A sector not in the list gives 5, just past the
    // track's records.
    const int stored = static_cast<int>(
        std::find(std::begin(kInterleave), std::end(kInterleave), sector) - kInterleave);
    return position + trackStart(disk, track) + stored * kDataRecordBytes + kSectorHeaderSize;
}

// Zeroes the whole sector, then marks the Damage just pushed so that build() leaves the record
// out.
void ExtractSet::removeSector(int disk, int track, int sector) {
    shortenSector(disk, track, sector, 0);
    damage_.back().keep = kRemoved;
}

// The zeroing happens now and stays; the Damage entry only sets how many bytes build() writes.
// keep must not exceed kSectorBytes.
void ExtractSet::shortenSector(int disk, int track, int sector, std::size_t keep) {
    const std::size_t start = dataIndex(track, sector);
    std::fill(data_.at(disk).begin() + start + keep, data_.at(disk).begin() + start + kSectorBytes,
              0);
    damage_.push_back(Damage{disk, track, sector, keep});
}

// Only recorded here. build() applies it to every record on that track whose sector number
// matches, table and hidden records included, and the last call wins.
void ExtractSet::setStatus(int disk, int track, int sector, std::uint8_t status) {
    statuses_.push_back(Status{disk, track, sector, status});
}

// Each call adds its own run of records, so two calls on one track add both runs.
void ExtractSet::hideSectors(int disk, int track, int count) {
    hidden_.push_back(Hidden{disk, track, count});
}

Bytes ExtractSet::build() const {
    std::vector<Disk> disks(diskCount_);
    for (int d = 0; d < diskCount_; ++d) {
        disks[d].name = "DISK " + std::string(1, static_cast<char>('A' + d));
        for (int t = 0; t < tracksPerDisk_; ++t) {
            Track track{t, {}};
            // Disk 0's track 0 is the table track: sixteen 256-byte records with size code 1, cut
            // from systemTrack_ in order. It gets no hidden sectors and no damage.
            if (d == 0 && t == 0) {
                for (int r = 1; r <= 16; ++r) {
                    const auto from = systemTrack_.begin() + (r - 1) * 256;
                    track.records.push_back(sectorOnTrack(0, r, 1, Bytes(from, from + 256)));
                }
            } else {
                // Hidden records go first, numbered from 6 with size code 3 and no data. They
                // raise the track's record count but hold nothing.
                for (const Hidden& hidden : hidden_) {
                    if (hidden.disk != d || hidden.track != t) continue;
                    for (int i = 0; i < hidden.count; ++i) {
                        track.records.push_back(sectorOnTrack(t, 6 + i % 200, 3, {}));
                    }
                }
                for (int r : kInterleave) {
                    std::size_t keep = kSectorBytes;
                    // The last Damage recorded for the sector wins.
                    for (const Damage& damage : damage_) {
                        if (damage.disk == d && damage.track == t && damage.sector == r) {
                            keep = damage.keep;
                        }
                    }
                    if (keep == kRemoved) continue;
                    const auto from = data_[d].begin() + dataIndex(t, r);
                    track.records.push_back(sectorOnTrack(t, r, 3, Bytes(from, from + keep)));
                }
            }
            for (Record& record : track.records) {
                for (const Status& status : statuses_) {
                    if (status.disk == d && status.track == t && status.sector == record.r) {
                        record.status = status.status;
                    }
                }
            }
            disks[d].tracks.push_back(std::move(track));
        }
    }
    return buildD88(disks);
}

// Byte i of drive d is i*7 + (i/1024)*13 + d*101 + 1 modulo 256: byte 0 of drive 0 is 1, and byte
// 1024 of drive 1 is 7283 mod 256 = 115. The i*7 term repeats every 256 bytes, and the 1024-byte
// step makes each 1024-byte block differ from the one before.
ExtractSet filledSet(int disks, int tracks) {
    ExtractSet set(disks, tracks);
    for (int d = 0; d < disks; ++d) {
        Bytes& data = set.data(d);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(i * 7 + i / 1024 * 13 + d * 101 + 1);
        }
    }
    return set;
}

// Every table entry points at sector 1 of track 1 + number, five sectors long. Records are
// appended after the built table track, and header fields are then rewritten to point into them,
// so records run on past drive A into a drive B that ends the file.
Bytes endlessChainSet(std::size_t bytes) {
    ExtractSet layout(1, 1);
    for (int number = 0; number < ExtractSet::kEntryCount; ++number) {
        layout.setEntry(number, 1 + number, 1, 0, ExtractSet::kSectorsPerTrack);
    }
    Bytes set = layout.build();
    // Appends one record with cylinder 0 and size code 3; its data bytes are r*31 + i*7 modulo
    // 256.
    const auto record = [&](int h, int r, int count, std::size_t dataSize) {
        const std::size_t at = set.size();
        set.resize(at + kSectorHeaderSize + dataSize, 0);
        set[at + 1] = static_cast<std::uint8_t>(h);
        set[at + 2] = static_cast<std::uint8_t>(r);
        set[at + 3] = 3;
        putLe16(set, at + kRecordCountOffset, static_cast<std::uint16_t>(count));
        putLe16(set, at + kDataSizeOffset, static_cast<std::uint16_t>(dataSize));
        for (std::size_t i = 0; i < dataSize; ++i) {
            set[at + kSectorHeaderSize + i] = static_cast<std::uint8_t>(r * 31 + i * 7);
        }
    };
    // Drive A's part: where its tracks begin, track 1's sectors, then empty
    // records up to the one that holds drive B's header as its data.
    const std::size_t partA = set.size();
    // An empty lead record that claims two records on its track.
    record(0, 6, 2, 0);
    for (int r = 1; r <= ExtractSet::kSectorsPerTrack; ++r)
        record(1, r, 1, ExtractSet::kSectorBytes);
    while (set.size() + kSectorHeaderSize < bytes / 2) record(0, 6 + set.size() / 16 % 200, 1, 0);
    // This record's data is the room for drive B's header, so those header bytes start as the
    // record's pattern. Only the track table and size fields are overwritten below.
    record(0, 6, 1, kDiskHeaderSize);
    const std::size_t driveB = set.size() - kDiskHeaderSize;
    // Slot 0 keeps the table track; every other track of drive A starts at partA, so all of them
    // read the same records.
    for (int track = 1; track < kTrackSlots; ++track) {
        putLe32(set, kTrackTableOffset + 4 * track, static_cast<std::uint32_t>(partA));
    }
    // Drive A now ends exactly where drive B's header begins, inside the last record's data.
    putLe32(set, kDiskSizeOffset, static_cast<std::uint32_t>(driveB));
    // Drive B's part runs on to the end of the file.
    const std::size_t partB = set.size();
    // Drive B gets the same empty lead record, then filler records until the file reaches the
    // requested size.
    record(0, 6, 2, 0);
    while (set.size() < bytes) record(0, 6 + set.size() / 16 % 200, 1, 0);
    // Every slot of drive B, slot 0 included, points at partB, as an offset from driveB.
    for (int track = 0; track < kTrackSlots; ++track) {
        putLe32(set, driveB + kTrackTableOffset + 4 * track,
                static_cast<std::uint32_t>(partB - driveB));
    }
    // Drive B's size runs to the end of the file.
    putLe32(set, driveB + kDiskSizeOffset, static_cast<std::uint32_t>(set.size() - driveB));
    return set;
}

}  // namespace d88test

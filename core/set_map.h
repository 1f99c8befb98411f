// The map of a set: one SVG document with a panel per disk, a row per
// track and a cell per sector, each cell telling whose bytes lie in it.
// d88map prints it and the page shows it; both draw it with this code.
//
// Panels: disk 0 (drive A), and disk 1 (drive B) when the set holds two or
// more disks. A panel has a row for each track index that the disk stores
// or that an entry's run or the table's run reaches, in track order; a row
// has a cell for each sector number among the track's own records, and for
// each sector a run needs there. Columns are sector numbers, in order, the
// same in every row of a panel.
//
// Tracks may share records. Each record belongs to the row of the first
// track whose walk reads it (drive A before B, then track order): a row's
// own records are those no earlier row's walk reads, so each record is
// drawn once as a row's own, and the map has at most as many cells as the
// file holds records, plus those that runs need. A cell a run needs shows
// the record the run reads, and the summary counts each record once,
// however many cells show it.
//
// Every cell is one element, the interface for scripts and tests:
//
//   <g class="cell" data-disk="0" data-track="2" data-r="1" data-state="entry"
//      data-entries="A00"><title>...</title><rect .../>...</g>
//
//   data-disk     0 for drive A, 1 for drive B
//   data-track    the track index on that disk (cylinder = track / 2,
//                 head = track % 2)
//   data-r        the sector number
//   data-entries  the names of the entries whose own bytes lie in the
//                 sector, in table order, separated by single spaces;
//                 empty when none: those whose runs step on this sector of
//                 this row, and those whose runs, in any row, read the
//                 record the cell shows. The bytes an entry's offset skips
//                 are not its own; an entry of size 0 has none; drive B's
//                 entries of a one-disk set are not drawn.
//   data-state    one word, the first of these that holds:
//     missing  an entry or the table needs the sector and the image does
//              not hold it, or holds it short of the bytes needed there
//     error    the sector is stored with a read-error status (its record's
//              status byte is neither 0x00 nor 0x10)
//     table    one of the file table's sectors (2 to 12 of track 0, drive A)
//     shared   the bytes of two or more entries lie in it
//     entry    the bytes of exactly one entry lie in it
//     free     stored, and used by no entry nor the table
//
// The <title> says, for a person, the entries, the track's cylinder and
// head, the sector's stored ID and bytes, and its status when an error.
// Where no run needs a cell, it shows its first own record in the track's
// stored order. Text is XML-escaped. A disk name is Shift-JIS (code page
// 932), as the disks were named, and is shown decoded to UTF-8: ASCII as
// it is, each other character as the front end's decoder gives it, and
// U+FFFD for a byte that starts no character or one that the decoder has
// no character for (a lead byte not followed by a trail byte is one byte;
// a pair that does not decode is one, or the lead alone when its trail is
// ASCII). Control characters show as '?'. The set name keeps valid UTF-8.
#pragma once

#include "core/lines.h"

class D88Image;

// The Unicode code point of one Shift-JIS character, one byte (0xA1 to
// 0xDF) or a lead and a trail byte, or -1 when there is none. The core
// knows the structure of Shift-JIS but not its characters: each front end
// passes what its platform gives (d88map the system's code page 932, the
// page the browser's decoder), so that all show a name alike.
using ShiftJisDecoder = long (*)(const unsigned char* bytes, int length);

// Draws the map of the set open in `image`, named `setName`, into `out`,
// its disk names decoded with `decodeShiftJis` (without one, every
// character beyond ASCII shows as U+FFFD). Works in fixed static tables:
// one drawing at a time.
void drawSetMap(D88Image& image, const char* setName, TextSink& out,
                ShiftJisDecoder decodeShiftJis = nullptr);

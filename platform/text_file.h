// Text files for reading one character at a time; the empty name is standard input.
//
// At the end of the data a read yields 26 (Ctrl-Z) without advancing; the end test is true
// at the end of the data and when the next character is 26, false while a code is pending.
// Standard input keeps what it has read and not yet taken for the whole process: a later
// opening goes on right after the last character taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/file_identity.h"
#include "host/host_seam.h"

// Characters read from a file and not yet taken.
struct ReadAhead {
    bool at_end = false;       // no character left, or reading failed
    std::uint16_t next = 0;    // index of the next buffered character
    std::uint16_t filled = 0;  // characters in the buffer
    unsigned char buffer[512] = {};
};

struct TextFile {
    bool open = false;
    bool standard_input = false;
    HostHandle handle = NoHandle;
    ReadAhead own;  // unused for standard input, which has one for the process
};

// Opens for reading; an open file is closed first. Fails with 2/3 when missing, 5 for a
// directory, FIFO or socket, or the code of the failed open; unlike open_file, a missing
// file is never reported as 4 when no handle is left.
void open_text(TextFile& f, std::string_view name);
// The next character, or 26 at the end; 104 when not open for reading.
unsigned char read_char(TextFile& f);
bool text_at_end(TextFile& f);
// The next character when it is already read ahead and is no end mark, with nothing
// pending: what text_at_end and then read_char would give, without a read. False (and
// nothing taken) otherwise.
bool take_read_ahead(TextFile& f, unsigned char& c);
// Appends to word the characters above blank that are read ahead, up to the first that is
// not: what take_read_ahead would give one by one, with nothing pending.
void take_read_ahead_word(TextFile& f, std::string& word);
// 103 when not open; standard input stays open, and keeps what it has read.
void close_text(TextFile& f);
// Identity of the open file (known for standard input too when the host can tell it).
FileIdentity identity_of_text(const TextFile& f);

// The table of open files, the I/O failure stop and its message table.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/block_file.h"
#include "platform/io_result.h"

inline constexpr int OpenFileSlots = 8;
extern BlockFile* OpenFileTable[OpenFileSlots];  // slot k is OpenFileTable[k - 1]
extern IoResultCode LastIoResult;

// Message of a code; empty when the code has none.
std::string_view io_message(int code);

// True when the file opens for reading; never reports anything. found, when given, tells
// where the lookup found it.
bool file_exists(const Name& name, FoundName* found = nullptr);
// Opens the file for reading, unregistered, when it can: true when it opened. Never
// reports anything; LastIoResult holds the code of the opening. found, when known, is where
// a lookup of the name found the file: it is not looked up again.
bool open_if_exists(BlockFile& file, const Name& name, const FoundName* found = nullptr);
// Closes a file that open_if_exists opened; never reports anything.
void close_unregistered(BlockFile& file);
// Enters an open file in the table, so that a stop closes and lists it.
void register_file(BlockFile& file);
// Opens (create = false, read-only) or creates the file and registers it; a failure is
// reported by check_io and stops the program. found as for open_if_exists.
void open_registered(BlockFile& file, const Name& name, bool create, const FoundName* found = nullptr);
void close_registered(BlockFile& file);
// Reports a pending failure, closes every registered open file and stops with its code.
void check_io(BlockFile& file);
BoundedString<255> int_to_text(std::int16_t value);
void write_hex(std::uint16_t value, int digits);

// The writer's side of the descriptor: a new record, its stamps and its checked transfer.
// The layout itself is layout/destination_layout.h, shared with the reader.
#pragma once

#include "layout/destination_layout.h"
#include "platform/block_file.h"
#include "platform/clock.h"

// Clears the record, sets the fixed words and stamps the conversion date and time.
void init_descriptor(DescriptorSegment& d);
void current_date_time(DateTimeFields& fields);
void file_date_time(BlockFile& f, DateTimeFields& fields);
// Writes the 44 bytes, words most-significant byte first, in one checked transfer: a
// failure is reported through check_io; a short transfer raises runtime error 101 at the
// field that fell short.
void write_descriptor(BlockFile& f, const DescriptorSegment& d);
// The check of a transfer that began with the descriptor and moved `moved` bytes of it or
// more: a failure pending is reported through check_io, a descriptor not taken whole raises
// runtime error 101 as write_descriptor does. Nothing happens when the 44 bytes went out.
void check_descriptor_moved(BlockFile& f, std::size_t moved);

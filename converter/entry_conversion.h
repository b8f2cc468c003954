// Conversion of one entry: a version entry sets the version, a source entry is appended.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/block_file.h"
#include "support_unit/descriptor.h"

extern std::uint16_t VersionWord;
extern BlockFile SourceFile;
extern BlockFile DestinationFile;
extern unsigned char PageBuffer[layout::PageSize];
extern DescriptorSegment Descriptor;

// The name a source entry stands for: with ".QDX" when no extension was given and that
// file opens and is not the destination this job created. found tells that it was; when
// keep is given, the file is then left open there, unregistered, so that it is not opened
// twice.
Name resolve_source_name(const Name& entry, bool& found, BlockFile* keep = nullptr);
void convert_entry(const Name& entry);
// One message line of at most 79 characters, then the stop with the code.
[[noreturn]] void fatal_stop(int exit_code, std::string_view message);

// Parameter files: tokens read through one handle and classified in their place.
#pragma once

#include <string>

#include "platform/bounded_string.h"
#include "platform/text_file.h"

extern TextFile ParameterFile;
extern bool ParameterFileOpen;

// text is the lower-cased "paramin-" parameter, whole that parameter without the
// 79-character limit; the file name follows the first "-". Stops with exit code 2 when the
// file cannot be opened or leads back to itself, and with 3 when the limit cut its name.
void read_parameter_file(const Name& text, std::string_view whole);
// The next token of ParameterFile, whole; empty when none is left.
std::string read_token();
// True when a parameter file read at start-up is this file.
bool was_parameter_file(const FileIdentity& id);

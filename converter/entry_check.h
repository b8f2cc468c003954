// The entry check: help, destination name, every source verified before anything is made.
#pragma once

#include "support_unit/parameter_list.h"

// Checks the job and returns its entry count; stops the program on the first fault.
// destination is completed in place (".Q57" when it has no extension, a name derived from
// the first entry when it is empty); destination_uncut is its text as given when the
// 79-character limit cut it, empty otherwise.
EntryIndex check_entries(Name& destination, std::string_view destination_uncut);
// The only parameter is option (in any case) and names no file, with ".QDX" or without: a
// request of today's command lines, such as "--help", rather than a source.
bool asked_for(std::string_view option);

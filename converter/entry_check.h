// The entry check: help, destination name, every source verified before anything is made.
#pragma once

#include "support_unit/parameter_list.h"

EntryIndex check_entries(Name& destination);
// The only parameter is option (in any case) and names no file, with ".QDX" or without: a
// request of today's command lines, such as "--help", rather than a source.
bool asked_for(std::string_view option);

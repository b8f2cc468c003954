// Environment variables at start-up, and the one line that refuses a malformed value.
#include "environment.h"

#include "console.h"
#include "host/host_seam.h"
#include "process.h"

std::string_view environment_value(const char* name) { return host_environment_value(name); }

void refuse_environment(std::string_view name, std::string_view value, std::string_view why)
{
    write_text("!!  ");
    write_text(name);
    write_char('=');
    // The value as the program holds any text: at most 79 characters, and on one line.
    if (value.size() > 79) value = value.substr(0, 79);
    for (char c : value) write_char(static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c);
    write_text("  ");
    write_text(why);
    write_line_end();
    end_statement();
    stop_program(2);
}

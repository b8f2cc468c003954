// Exit-time report: a runtime error is told with its message, place and the files closed.
#include "runtime_report.h"

#include "open_files.h"
#include "parameter_files.h"
#include "platform/console.h"
#include "platform/io_result.h"

// Runs at program exit: closes a parameter file that is still open, reports a pending runtime
// error, then puts the displaced handler back as the next in the chain. ErrorLocation ties this
// together: while it is set an error is still to be told, and the report clears it, so a second
// pass prints nothing.
ExitHandler SavedExitHandler = nullptr;

void link_unit_exit_handler()
{
    SavedExitHandler = NextExitHandler;
    NextExitHandler = unit_exit_handler;
}

void unit_exit_handler()
{
    if (ParameterFileOpen) {
        close_text(ParameterFile);
        take_io_result();
        ParameterFileOpen = false;
    }
    if (ErrorLocation.set) {
        report_runtime_error("!  error  in vorlunit. ");
        ErrorLocation = ErrorPlace{};
    }
    // Had linking run twice, the saved handler would be this one, and putting it back would queue
    // it again.
    if (SavedExitHandler != unit_exit_handler) NextExitHandler = SavedExitHandler;
}

void report_runtime_error(std::string_view header)
{
    if (!ErrorLocation.set) return;
    write_text(header);
    write_line_end();
    guard();

    write_text("*** Runtime error ( ");
    write_number(ExitStatus);
    write_text("): ");
    // A status without a message is told by its number twice, as in "( 250): Error code 250".
    if (std::string_view message = io_message(ExitStatus); !message.empty()) {
        write_text(message);
    } else {
        write_text("Error code ");
        write_number(ExitStatus);
    }
    write_text(",  called from ");
    write_hex(ErrorLocation.segment, 4);
    write_text(":");
    write_hex(ErrorLocation.offset, 4);
    write_line_end();
    guard();

    for (BlockFile* f : OpenFileTable) {
        if (f == nullptr || f->state != FileState::Open) continue;
        close_file(*f);
        guard();
        write_text("  File closed: ");
        write_text(f->name.view());
        write_line_end();
        guard();
    }
    write_text(" Program terminated.");
    write_line_end();
    guard();
    ErrorLocation = ErrorPlace{};
}

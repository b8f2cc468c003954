// The dependency file a build asks for with DIROZEVI_DEPFILE: one rule in the syntax GNU
// make and ninja read, naming the destination and every file the job read.
//
// While the variable is unset or empty nothing here does anything but return: no name is
// kept and no call of the host is made. While it is set, each file opened for reading
// leaves its host path here; the job says which of them it read (every parameter file but
// standard input, every source converted) and which file is the destination. Only after
// the destination is complete is the file written, under a temporary name beside it that
// is then renamed into place, so that a build never reads a rule that names too little.
#pragma once

#include <string>
#include <string_view>

#include "host/file_identity.h"
#include "io_result.h"

// Reads DIROZEVI_DEPFILE and DIROZEVI_DEPFILE_TARGET; called once at start-up.
void start_dependency_file();
// True when a dependency file is to be written.
bool dependency_file_wanted();

// Platform-internal: a file was opened for reading under host_path. Kept until the next
// opening, only while a dependency file is wanted.
void note_opened(const std::string& host_path, const FileIdentity& identity);
// Platform-internal: the program created host_path, its destination: the rule's target,
// unless the build names one (DIROZEVI_DEPFILE_TARGET).
void note_destination(const std::string& host_path);
// The file opened last was read by the job: its host path is listed, once, in the order
// first read.
void list_opened_file();

enum class DependencyRefusal { None, InputFile, Destination, UnfitName, HostFailure };
struct DependencyOutcome {
    DependencyRefusal refusal = DependencyRefusal::None;
    IoResultCode code = 0;  // the failure's code, for HostFailure
    std::string name;       // the name concerned: the dependency file's, or the unfit name
};
// Writes the file; destination is the identity of the destination, now closed. On any
// refusal or failure an earlier file of that name is as it was, and no temporary file is
// left.
DependencyOutcome write_dependency_file(const FileIdentity& destination);

// One name as make and ninja both read it, appended to out: a blank, "#", "$", ":" and,
// in a target, "%" escaped. False when the syntax of either cannot hold the name (a
// control character, a character either tool takes for syntax of its own, a backslash
// before "#" or at the end, a leading "~", the form "archive(member)").
bool escape_dependency_name(std::string_view name, bool target, std::string& out);

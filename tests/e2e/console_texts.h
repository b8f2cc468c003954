// The console texts that the end-to-end tests expect, in one place.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {

inline const std::string Banner = "       DOVUzidorov  rel.  1.7,    1992.10.09";
inline const std::string EndOfJob = crlf({"", "--   end of job.", ""});
// The 12 help lines, as the empty command line and --help show them after the banner.
inline const std::string HelpText =
    crlf({"Help information for DOVUZIDOROV:",
          "The program converts file(s) into VQ8620 format, which can be loaded as DATA",
          " in VQ8620, i.e. VQ8620 descriptor segment is inserted.", "",
          "Call syntax:", "DIROZEVI <parameter> ... <parameter>",
          "     <parameter> :       =<filepath>             name of destination file",
          "                         PARAMIN-<filepath>      name of file with parameters",
          "                         SOURCEPATH-<dirpath>    directory path",
          "                         VERSION-<rel>-<rev>     version number ",
          "                         <filepath>              name of source file", ""});

// A progress line without its line end.
inline std::string progress(const std::string& name, long size, long pages, long last)
{
    char line[200];
    std::snprintf(line, sizeof line, "   Converting: %12s Length: %8ld Pages: %4ld Lastpage: %4ld", name.c_str(), size,
                  pages, last);
    return line;
}

// The progress line of a source of size bytes, with its line end.
inline std::string progress_line(const std::string& name, std::size_t size)
{
    long pages = static_cast<long>((size + 511) / 512);
    long last = static_cast<long>(size) - (pages - 1) * 512;
    return crlf({progress(name, static_cast<long>(size), pages, last)});
}

// The program's source files in its fixed order: a runtime error's location names the
// file that raised it by its number here (from 1), the line within it by the offset. The
// tests name the file; the number is the program's promise that the same build names the
// same statement the same way, and that a file is only ever added at the end.
inline const std::vector<std::string> RaisingFiles = {
    "converter/main.cpp",
    "converter/job_driver.cpp",
    "converter/entry_check.cpp",
    "converter/entry_conversion.cpp",
    "support_unit/parameter_list.cpp",
    "support_unit/parameter_files.cpp",
    "support_unit/open_files.cpp",
    "support_unit/descriptor.cpp",
    "support_unit/runtime_report.cpp",
    "platform/heap.cpp",
};

// The segment that a runtime error raised in `file` reports, as four hex digits; a file the
// table lacks is a mistake in the test.
inline std::string segment_of(const std::string& file)
{
    for (std::size_t i = 0; i < RaisingFiles.size(); ++i)
        if (RaisingFiles[i] == file) {
            char hex[24];
            std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(i + 1));
            return hex;
        }
    ADD_FAILURE() << file << " is not in the program's table of source files";
    return "????";
}

// The offset of a runtime error's location is a line of the program's source, which a
// test never writes down: the console with every offset replaced by OOOO, the segment kept.
// Whether two reports name the same statement is what place_of is for.
inline std::string located(const std::string& out)
{
    static const std::regex place("called from ([0-9A-F]{4}):[0-9A-F]{4}\r\n");
    return std::regex_replace(out, place, "called from $1:OOOO\r\n");
}

// Where the (first) runtime error on the console was raised, "SSSS:OOOO", or empty.
inline std::string place_of(const std::string& out)
{
    static const std::regex place("called from ([0-9A-F]{4}:[0-9A-F]{4})\r\n");
    std::smatch m;
    return std::regex_search(out, m, place) ? m[1].str() : std::string();
}

// The report of a runtime error raised in `raised_in` (a name of RaisingFiles), closing
// the files given; its offset is OOOO, to compare with located().
inline std::string runtime_report(int code, const std::string& message, const std::vector<std::string>& closed,
                                  const std::string& raised_in)
{
    std::string r = crlf({"!  error  in vorlunit. "});
    r += "*** Runtime error ( " + std::to_string(code) + "): " + message + ",  called from " + segment_of(raised_in) +
         ":OOOO\r\n";
    for (const std::string& name : closed) r += "  File closed: " + name + "\r\n";
    return r + " Program terminated.\r\n";
}

inline std::string io_report(int code, const std::string& message, const std::string& name)
{
    std::string r = "\r\n**  File I/O Error " + std::to_string(code) + "   ";
    if (!message.empty()) r += message + "\r\n";
    return r + " File " + name + "\r\n Program terminated.\r\n";
}

}  // namespace e2e

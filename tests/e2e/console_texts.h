// The console texts that the end-to-end tests expect, in one place.
#pragma once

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

// The location of a runtime error depends on the build; its form does not. A segment of
// 0000 would mean the raising file is not one the program knows.
inline std::string located(const std::string& out)
{
    static const std::regex place("called from (?!0000)[0-9A-F]{4}:[0-9A-F]{4}\r\n");
    return std::regex_replace(out, place, "called from SSSS:OOOO\r\n");
}

inline std::string runtime_report(int code, const std::string& message, const std::vector<std::string>& closed)
{
    std::string r = crlf({"!  error  in vorlunit. "});
    r += "*** Runtime error ( " + std::to_string(code) + "): " + message + ",  called from SSSS:OOOO\r\n";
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

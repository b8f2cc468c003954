# Turns the dependency file of a job that ran in DIRECTORY into one whose names are all
# absolute, as a build generator reads them: cmake -DFROM=... -DTO=... -DDIRECTORY=... -P.
# The job writes each prerequisite on a line of its own after one blank, and each empty
# rule at the start of a line after an empty one, so a relative name is found by where it
# stands; it is escaped as the job escaped it.
file(READ "${FROM}" text)
set(prefix "${DIRECTORY}/")
if(prefix MATCHES "[;|=\"'<>^`&*?\\\\\n\r\t]")
  message(FATAL_ERROR "dirozevi: a working directory a dependency file cannot name: ${DIRECTORY}")
endif()
string(REPLACE "$" "$$" prefix "${prefix}")
string(REPLACE " " "\\ " prefix "${prefix}")
string(REPLACE "#" "\\#" prefix "${prefix}")
string(REPLACE ":" "\\:" prefix "${prefix}")
string(REPLACE "%" "\\%" target_prefix "${prefix}")
# Literal backslashes in a replacement are doubled.
string(REPLACE "\\" "\\\\" prefix "${prefix}")
string(REPLACE "\\" "\\\\" target_prefix "${target_prefix}")
string(REGEX REPLACE "\n ([^/\n])" "\n ${prefix}\\1" text "${text}")
string(REGEX REPLACE "\n\n([^/\n])" "\n\n${target_prefix}\\1" text "${text}")
file(WRITE "${TO}.tmp" "${text}")
file(RENAME "${TO}.tmp" "${TO}")

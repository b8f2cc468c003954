// What the harness's own files share: descriptors that close themselves, kept clear of
// the standard numbers, and the host's text for an error number.
#pragma once

#include <string>

namespace e2e {

std::string error_text(int err);

// One descriptor, closed when replaced or destroyed.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : held(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return held; }
    bool valid() const { return held >= 0; }
    void reset(int replacement = -1);

private:
    int held = -1;
};

// Moves fd above 0..2 (closing the original), so that the child's dup2 calls onto the
// standard numbers can never overwrite one another's sources.
int above_stdio(int fd);

// A pipe whose ends are close-on-exec and above 0..2; false with errno set when it fails.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end);

}  // namespace e2e

// Pumping a child's standard streams: its input fed, its output and errors collected,
// its end noticed, and a child that outlives its time killed with its group.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "e2e/harness_child.h"

namespace e2e {
namespace {

// Writes to a pipe the child has closed must yield EPIPE here, not kill the
// test process; blocking per thread keeps other threads unaffected.
class SigpipeBlocked {
public:
    SigpipeBlocked()
    {
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &set, &old);
        sigset_t pending;
        ::sigpending(&pending);
        was_pending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlocked()
    {
        sigset_t pending;
        ::sigpending(&pending);
        if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            ::sigtimedwait(&set, nullptr, &zero);
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t set{}, old{};
    bool was_pending = false;
};

// Reads what is there into `into`; closes fd at its end.
void drain(UniqueFd& fd, std::string& into)
{
    char buf[65536];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    fd.reset();  // EOF, or EIO once a pty slave is gone
}

bool child_exited(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Standard input in pieces as the child takes them; closed when all is in, when the
// child stops reading, or when it has ended.
struct Feed {
    UniqueFd& fd;
    std::string_view bytes;
    std::size_t written = 0;
};

void start_feed(Feed& feed)
{
    if (!feed.fd.valid()) return;
    if (feed.bytes.empty()) feed.fd.reset();
    else ::fcntl(feed.fd.get(), F_SETFL, ::fcntl(feed.fd.get(), F_GETFL) | O_NONBLOCK);
}

void feed_more(Feed& feed)
{
    const ssize_t n = ::write(feed.fd.get(), feed.bytes.data() + feed.written, feed.bytes.size() - feed.written);
    if (n > 0) feed.written += static_cast<std::size_t>(n);
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || feed.written == feed.bytes.size()) feed.fd.reset();
}

// How long poll may wait: until the deadline, or a short while where only asking tells
// that the child has ended.
int wait_ms(bool limited, Clock::time_point deadline, bool ask_now_and_then)
{
    int ms = limited ? milliseconds_left(deadline) : -1;
    if (ask_now_and_then) ms = ms < 0 ? 10 : std::min(ms, 10);
    return ms;
}

}  // namespace

int milliseconds_left(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 1 << 30));
}

void pump_streams(const Run& how, pid_t pid, ChildStreams& s, Result& result)
{
    // Via syscall: the glibc header lacks C linkage for C++.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    SigpipeBlocked sigpipe_blocked;
    Feed feed{s.in_write, how.stdin_bytes};
    start_feed(feed);
    const bool limited = how.timeout_seconds > 0;
    auto deadline = Clock::now() + std::chrono::seconds(std::max(how.timeout_seconds, 0));
    bool exited = false, killed = false;
    while (!(exited && !s.out_read.valid() && !s.err_read.valid())) {
        pollfd polls[4];
        nfds_t count = 0;
        const auto watch = [&](const UniqueFd& fd, short events) {
            if (fd.valid()) polls[count++] = pollfd{fd.get(), events, 0};
        };
        watch(s.in_write, POLLOUT);
        watch(s.out_read, POLLIN);
        watch(s.err_read, POLLIN);
        if (!exited) watch(pidfd, POLLIN);

        // Without a pidfd, exit can only be noticed by asking now and then.
        if (::poll(polls, count, wait_ms(limited, deadline, !pidfd.valid() && !exited)) < 0 && errno != EINTR) {
            ADD_FAILURE() << "poll: " << error_text(errno);
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (polls[i].revents == 0) continue;
            const int fd = polls[i].fd;
            if (fd == s.in_write.get()) feed_more(feed);
            else if (fd == s.out_read.get()) drain(s.out_read, result.out);
            else if (fd == s.err_read.get()) drain(s.err_read, result.err);
            else if (fd == pidfd.get()) exited = true;
        }
        if (!pidfd.valid() && !exited) exited = child_exited(pid);
        if (exited) s.in_write.reset();
        if (limited && Clock::now() >= deadline) {
            if (killed) break;  // something outside the group holds the pipes
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            killed = true;
            result.timed_out = true;
            deadline = Clock::now() + std::chrono::seconds(5);
        }
    }
}

}  // namespace e2e

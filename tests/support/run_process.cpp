/*
 * Runs a program in a forked child with its standard output and error on two pipes, reads both
 * with poll until each closes or a deadline passes, then reaps the child and records its exit code
 * or signal. applyOptions adjusts the child between fork and exec, and drain appends what one read
 * returns to a stream's buffer. Both pipes are created close-on-exec, so the program keeps only
 * the copies placed on descriptors 1 and 2. runInChild forks to run a function apart from the test
 * process and folds how it ended into one int.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace vantrel::test {
namespace {

// One read per poll wakeup; EINTR or EAGAIN leave the stream open for the next round, while end of
// file (0) or any other error marks it closed.
void drain(int fd, std::string& sink, bool& open) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
    }
}

// In the forked child before exec: only async-signal-safe calls.
void applyOptions(const ProcessOptions& options, int outWrite) {
    // The program's own handling is under test, not what this process ignores.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    // Descriptor 1 becomes a pipe with no reader, so a write fails with EPIPE or raises SIGPIPE,
    // which was just set back to its default action of ending the process.
    if (options.closedStdout) {
        int dead[2];
        if (::pipe(dead) != 0) {
            ::_exit(126);
        }
        ::close(dead[0]);
        ::dup2(dead[1], 1);
        ::close(dead[1]);
        ::close(outWrite);
    }
    // Soft and hard limits are both set, so the child cannot raise them; a write past the limit
    // raises SIGXFSZ, which now ends the child.
    if (options.fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                           static_cast<rlim_t>(options.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(126);
        }
    }
    // Supplementary groups and the group are changed before the user, because once the user is no
    // longer root these calls would fail.
    if (options.gid != static_cast<gid_t>(-1) &&
        (::setgroups(0, nullptr) != 0 || ::setgid(options.gid) != 0)) {
        ::_exit(126);
    }
    if (options.uid != static_cast<uid_t>(-1) && ::setuid(options.uid) != 0) {
        ::_exit(126);
    }
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args) {
    // Default options: no deadline, and the child's limits, user and group are inherited.
    return runProcess(program, args, ProcessOptions{});
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The strings are copied so that the char pointers in argv stay valid until execv; argv[0] is
    // the program path and the list ends with the null pointer execv requires.
    std::vector<std::string> storage;
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // Standard input comes from /dev/null, so the program cannot block reading it; if that
        // open fails, the inherited input stays.
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2(devNull, 0);
        // Called after the dup2 calls so that closedStdout replaces the pipe on descriptor 1; an
        // option that fails ends the child with 126, a failed exec with 127.
        applyOptions(options, outPipe[1]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProcessResult result;
    bool outOpen = true;
    bool errOpen = true;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point killAt = Clock::now() + std::chrono::seconds(options.killAfterSeconds);
    while (outOpen || errOpen) {
        // A descriptor of -1 makes poll skip that entry, so a closed stream is no longer watched.
        pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                         {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        int waitMs = -1;
        if (options.killAfterSeconds > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now());
            // Once the deadline passes the child is killed and reading stops; output collected so
            // far is kept.
            if (left.count() <= 0 && !result.killed) {
                // Its descendants may hold the pipes open; they are not waited for.
                ::kill(pid, SIGKILL);
                result.killed = true;
                break;
            }
            // poll waits no longer than the time left, so the deadline is checked again as soon as
            // it expires.
            waitMs = static_cast<int>(std::max<long long>(left.count(), 1));
        }
        if (::poll(fds, 2, waitMs) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // revents also reports hang-up and error, after which drain's read returns end of file and
        // closes the stream.
        if (fds[0].revents != 0)
            drain(outPipe[0], result.out, outOpen);
        if (fds[1].revents != 0)
            drain(errPipe[0], result.err, errOpen);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // When a signal ended the child, exitCode stays -1 and signal holds the signal's number.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

int runInChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // _exit skips atexit handlers and static destructors, so the child does not flush or tear
        // down state it shares with the test process; only the low eight bits of the code reach
        // the parent, so a return of 256 reads as 0.
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    int status = 0;
    // EINTR retries the wait; any other failure throws.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // -1 for a status that shows neither a normal exit nor a signal.
    return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
}

}  // namespace vantrel::test

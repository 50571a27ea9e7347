// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

namespace {

// How the program's standard output (or input) is connected when it starts.
enum class Output { Pipe, Terminal, Closed, FullDevice, ReaderGone };
// Zeros supplies an endless stream of zero bytes, so a program that read its input to the end
// would never finish.
enum class Input { Inherited, Closed, Zeros };

struct Launch {
    const char* name;
    Output output;
    Input input;
    // These follow the program's own path, which runProgram puts in front as argv[0].
    std::vector<std::string> args;
    // This is the whole environment, not an addition to the test's own; empty means no variables
    // at all.
    std::vector<std::string> env;
};

void PrintTo(const Launch& l, std::ostream* os) { *os << l.name; }

struct Outcome {
    std::string out;
    std::string err;
    // This is the raw wait status. If setup fails it stays -1, which WIFEXITED rejects, so the
    // test cannot pass by accident.
    int status = -1;
};

// Does one read of at most 4096 bytes per call; the caller's poll loop comes back for the rest.
// After EINTR, open stays true and the read is tried again.
void appendAvailable(int fd, std::string& to, bool& open)
{
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
        to.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        open = false; // end of file, or EIO once a terminal's other side has closed
    }
}

// Starts the program the way a shell would (default SIGPIPE action, nothing inherited but the
// three standard descriptors) and collects what it writes and how it ends.
Outcome runProgram(const Launch& launch)
{
    int outPipe[2] = {-1, -1};
    int errPipe[2];
    int terminal = -1;
    int terminalPeer = -1;
    // O_CLOEXEC closes these descriptors at execve. The copies dup2 makes in the child lack the
    // flag, so the standard descriptors survive.
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return {};
    }
    if (launch.output == Output::Terminal) {
        if (openpty(&terminal, &terminalPeer, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return {};
        }
        termios raw{};
        tcgetattr(terminalPeer, &raw);
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST); // keep the bytes as written, no CR added
        tcsetattr(terminalPeer, TCSANOW, &raw);
    } else if (launch.output == Output::Pipe || launch.output == Output::ReaderGone) {
        if (pipe2(outPipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return {};
        }
        // With the read end gone before the fork, the program's first write to standard output
        // already finds no reader. The -1 later tells the poll loop that there is nothing to
        // collect.
        if (launch.output == Output::ReaderGone) {
            close(outPipe[0]);
            outPipe[0] = -1;
        }
    }

    std::vector<std::string> argStrings{DEMO_PROGRAM};
    argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
    // execve wants a null-terminated array of pointers. They point into argStrings, which must not
    // change or go away before the call. The Arguments case gives six entries: the path, four
    // arguments and the null.
    std::vector<char*> argv;
    for (auto& s : argStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = launch.env;
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    // Both arrays are built before the fork, so the child only has to make simple system calls
    // before execve.
    const pid_t child = fork();
    if (child == 0) {
        // Ignored signals and the signal mask survive execve, so both are reset here; otherwise
        // the result would depend on how the test itself was started.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        switch (launch.output) {
        case Output::Pipe:
        case Output::ReaderGone: dup2(outPipe[1], STDOUT_FILENO); break;
        case Output::Terminal: dup2(terminalPeer, STDOUT_FILENO); break;
        case Output::Closed: close(STDOUT_FILENO); break;
        case Output::FullDevice:
            dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
            break;
        }
        switch (launch.input) {
        case Input::Inherited: break;
        case Input::Closed: close(STDIN_FILENO); break;
        case Input::Zeros: dup2(open("/dev/zero", O_RDONLY | O_CLOEXEC), STDIN_FILENO); break;
        }
        dup2(errPipe[1], STDERR_FILENO);
        execve(DEMO_PROGRAM, argv.data(), envp.data());
        // Reached only if execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 fails the test's check for status 0.
        _exit(127);
    }

    Outcome outcome;
    // The parent must drop its own copies of the write ends, or the reads would never see end of
    // file and the loop would run into its timeout.
    close(errPipe[1]);
    if (outPipe[1] >= 0) {
        close(outPipe[1]);
    }
    if (terminalPeer >= 0) {
        close(terminalPeer);
    }
    // For Closed, FullDevice and ReaderGone this is -1, so only standard error is collected.
    const int outFd = launch.output == Output::Terminal ? terminal : outPipe[0];
    bool outOpen = outFd >= 0;
    bool errOpen = true;
    while (outOpen || errOpen) {
        // poll ignores negative descriptors and sets their revents to 0, so a finished stream
        // keeps its slot without waking the loop.
        pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        // The limit applies to each wait, not to the whole run, as any output starts a new 10
        // seconds. After the kill, waitpid reports a signal, so WIFEXITED fails too.
        if (poll(fds, 2, 10000) <= 0) {
            ADD_FAILURE() << "the program wrote nothing for 10 s";
            kill(child, SIGKILL);
            break;
        }
        // Any event counts, not just POLLIN: a hangup without data must also lead to a read, which
        // then marks the stream as closed.
        if (outOpen && fds[0].revents != 0) {
            appendAvailable(outFd, outcome.out, outOpen);
        }
        if (errOpen && fds[1].revents != 0) {
            appendAvailable(errPipe[0], outcome.err, errOpen);
        }
    }
    // Runs after the timeout as well, so that the killed child is reaped.
    waitpid(child, &outcome.status, 0);
    if (outFd >= 0) {
        close(outFd);
    }
    close(errPipe[0]);
    return outcome;
}

// The first line may hold any three integers, but only plain digits: a grouped number such as
// 1.234 would not match, which gives the German locale case its point.
const std::regex kExpectedOutput("Small Array before \\( contains garbage\\): (-?[0-9]+, ){3}\n"
                                 "Small Array after: 4, 5, 6, \n");

class ProgramRun : public ::testing::TestWithParam<Launch> {};

TEST_P(ProgramRun, ExitsZeroWritingNothingToStandardError)
{
    const Launch& launch = GetParam();
    const Outcome outcome = runProgram(launch);
    // WEXITSTATUS means something only after a normal exit, so this check has to stop the test.
    // For ReaderGone it also shows that SIGPIPE did not end the program.
    ASSERT_TRUE(WIFEXITED(outcome.status)) << "ended by signal " << WTERMSIG(outcome.status);
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
    EXPECT_EQ(outcome.err, "");
    // In the other cases standard output is not captured and outcome.out stays empty.
    if (launch.output == Output::Pipe || launch.output == Output::Terminal) {
        EXPECT_TRUE(std::regex_match(outcome.out, kExpectedOutput)) << "output:\n" << outcome.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Program, ProgramRun,
    ::testing::Values(
        Launch{"Pipe", Output::Pipe, Input::Inherited, {}, {"PATH=/usr/bin:/bin"}},
        Launch{"Terminal", Output::Terminal, Input::Inherited, {}, {"PATH=/usr/bin:/bin"}},
        Launch{"StdoutClosed", Output::Closed, Input::Inherited, {}, {}},
        Launch{"FullDevice", Output::FullDevice, Input::Inherited, {}, {}},
        Launch{"ReaderGone", Output::ReaderGone, Input::Inherited, {}, {}},
        Launch{"Arguments", Output::Pipe, Input::Inherited, {"--help", "-v", "", "x y"}, {}},
        Launch{"StdinClosed", Output::Pipe, Input::Closed, {}, {}},
        Launch{"StdinZeros", Output::Pipe, Input::Zeros, {}, {}},
        Launch{"EmptyEnvironment", Output::Pipe, Input::Inherited, {}, {}},
        Launch{"GermanLocale",
               Output::Pipe,
               Input::Inherited,
               {},
               {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8", "LC_NUMERIC=de_DE.UTF-8"}},
        Launch{"EverythingAtOnce",
               Output::Pipe,
               Input::Zeros,
               {"1", "2", "3"},
               {"LC_ALL=de_DE.UTF-8", "POSIXLY_CORRECT=1", "GLIBCXX_FORCE_NEW=1"}}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace

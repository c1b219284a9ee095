/*
 * Runs a private PulseAudio daemon as a child process for tests. The constructor makes a temporary
 * folder with runtime, state and home subfolders and writes a startup script. start forks the
 * daemon with its environment pointed at that folder and polls its Unix socket until it accepts
 * connections. startSilence then forks a pacat child that plays silence and checks that the sink's
 * monitor yields bytes. stop terminates both children, restart reuses the same folder and socket
 * path, and the destructor stops everything and deletes the folder. Failures are reported through
 * problem_ and running_, not through exceptions.
 */
#include "tests/support/PulseAudioDaemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.hpp"

namespace tessaphone::testing {

namespace fs = std::filesystem;

namespace {

// A fresh socket is opened for each probe; it returns true only when connect succeeds, which start
// uses as its readiness signal.
bool canConnect(const fs::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The value-initialized address keeps the last byte zero, so an overlong path is cut short but
    // stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

PulseAudioDaemon::PulseAudioDaemon() : PulseAudioDaemon(Options{}) {}

PulseAudioDaemon::PulseAudioDaemon(Options options) {
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the created folder's path.
    char pattern[] = "/tmp/vesk-pulse-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        problem_ = "cannot make a temporary folder";
        return;
    }
    folder_ = pattern;
    const std::string program = findProgram("pulseaudio").string();
    if (program.empty()) {
        problem_ = "the pulseaudio program is not installed (scripts/install-deps installs it)";
        return;
    }
    // Replacing the permissions with owner_all leaves each folder at mode 0700.
    for (const char* child : {"runtime", "state", "home"}) {
        fs::create_directories(folder_ / child);
        fs::permissions(folder_ / child, fs::perms::owner_all, fs::perm_options::replace);
    }
    const fs::path socketPath = folder_ / "native";
    {
        // The inner scope closes and flushes the script before start makes the daemon read it.
        std::ofstream config(folder_ / "daemon.pa");
        // auth-anonymous lets clients connect without a cookie. The default source is the sink's
        // monitor, so recording from the default source hears whatever is played into the sink.
        config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socketPath.string()
               << "\n"
               << "load-module module-null-sink sink_name=vesk_test_sink rate=48000 channels=2\n"
               << "load-module module-null-source source_name=vesk_test_mic rate=16000 channels=1\n"
               << (options.sine ? "load-module module-sine sink=vesk_test_sink frequency=440\n" : "")
               << "set-default-sink vesk_test_sink\n"
               << "set-default-source vesk_test_sink.monitor\n";
    }
    // start sets running_ or problem_ itself; the constructor adds nothing after it.
    start();
}

void PulseAudioDaemon::start() {
    const std::string program = findProgram("pulseaudio").string();
    const fs::path socketPath = folder_ / "native";
    const std::string configPath = (folder_ / "daemon.pa").string();
    const std::string logPath = (folder_ / "daemon.log").string();
    const std::string home = (folder_ / "home").string();
    const std::string runtime = (folder_ / "runtime").string();
    const std::string state = (folder_ / "state").string();

    // The child process only sets its environment, redirects its output and execs the daemon.
    pid_ = ::fork();
    if (pid_ < 0) {
        problem_ = "cannot fork";
        return;
    }
    // Every path is pointed into the private folder, and the session bus and PULSE_SERVER are
    // cleared, so the daemon ignores the caller's own sound setup.
    if (pid_ == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
        ::setenv("PULSE_STATE_PATH", state.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("PULSE_SERVER");
        // The daemon's stdout and stderr go into daemon.log, which start reads back if the daemon
        // exits early.
        FILE* log = std::fopen(logPath.c_str(), "w");
        if (log != nullptr) {
            ::dup2(::fileno(log), 1);
            ::dup2(::fileno(log), 2);
        }
        // -n skips the default script and -F loads ours; an exit-idle-time of -1 keeps the daemon
        // alive with no clients.
        std::vector<std::string> arguments = {program,
                                              "--daemonize=no",
                                              "-n",
                                              "-F",
                                              configPath,
                                              "--exit-idle-time=-1",
                                              "--use-pid-file=no",
                                              "--system=no",
                                              "--realtime=no",
                                              "--high-priority=no",
                                              "--disable-shm=yes",
                                              "--log-target=stderr"};
        // These pointers point into arguments, which stays alive until execv; the trailing null
        // ends argv.
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // Wait for the socket (at most 10 s: the daemon starts in well under a second).
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Up to 500 attempts 20 ms apart give the 10 s limit.
        if (canConnect(socketPath)) {
            running_ = true;
            startSilence();
            return;
        }
        int status = 0;
        // WNOHANG reaps the daemon only if it has already exited; the log text then becomes the
        // problem.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Resetting pid_ stops stop() from signalling or waiting on a pid that has already
            // been reaped.
            pid_ = -1;
            std::ifstream log(logPath);
            std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            problem_ = "pulseaudio exited at start: " + text;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // pid_ stays set here, so stop() or the destructor still terminate the child.
    problem_ = "pulseaudio did not open its socket within 10 s";
}

void PulseAudioDaemon::startSilence() {
    // A null sink renders in blocks as long as its clients allow (up to two
    // seconds); a client asking for 10 ms keeps its monitor delivering small
    // buffers at once.
    const std::string program = findProgram("pacat");
    // Without pacat, no silence child starts and the daemon still counts as running.
    if (program.empty()) {
        return;
    }
    // The server string is built before fork so the child only needs execl.
    const std::string serverArgument = "--server=" + server();
    silencePid_ = ::fork();
    if (silencePid_ == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(program.c_str(), program.c_str(), serverArgument.c_str(), "--playback", "--raw",
                "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=10", "/dev/zero",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the sink's monitor delivers audio (the first blocks take a
    // moment): a short recording must see bytes.
    const std::string command = "parec --server=" + server() + " --raw --latency-msec=10 2>/dev/null";
    // fread keeps reading until it has 4096 bytes or parec ends, so got is 0 only when no audio
    // arrived. If popen itself fails, the check is skipped and running_ stays true.
    if (FILE* recording = ::popen(command.c_str(), "r")) {
        char bytes[4096];
        const size_t got = std::fread(bytes, 1, sizeof(bytes), recording);
        ::pclose(recording);
        if (got == 0) {
            problem_ = "the null sink's monitor delivers no audio";
            // Both children keep running until stop() or the destructor ends them.
            running_ = false;
        }
    }
}

void PulseAudioDaemon::stop() {
    // The silence child is ended first, then the daemon. Each is waited for and reset to -1, so
    // calling stop again does nothing.
    for (pid_t* pid : {&silencePid_, &pid_}) {
        if (*pid > 0) {
            ::kill(*pid, SIGTERM);
            int status = 0;
            ::waitpid(*pid, &status, 0);
            *pid = -1;
        }
    }
    running_ = false;
}

bool PulseAudioDaemon::restart() {
    stop();
    std::error_code ignored;
    // The old socket file is removed before the new daemon binds the same path.
    fs::remove(folder_ / "native", ignored);
    start();
    return running_;
}

PulseAudioDaemon::~PulseAudioDaemon() {
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        // Errors are ignored so destruction never throws.
        fs::remove_all(folder_, ignored);
    }
}

std::string PulseAudioDaemon::server() const {
    // Example: the folder /tmp/vesk-pulse-ab12cd gives "unix:/tmp/vesk-pulse-ab12cd/native".
    return "unix:" + (folder_ / "native").string();
}

}  // namespace tessaphone::testing

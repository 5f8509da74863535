/*
 * Forks and execs a binary with its standard error sent to a log file in a fresh temporary
 * directory, then watches it by polling. The log is read again from disk at each look, and the
 * child's end is noticed through waitpid. Once that has reaped the child, exited_ keeps signals
 * and the destructor off a pid the system may have given to another process.
 */
#include "support/service_process.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace vorlane {

ServiceProcess::ServiceProcess(std::map<std::string, std::string> env, std::string binary) {
    std::string dir = makeTempDir();
    logPath_ = dir + "/stderr.log";
    pid_ = fork();
    if (pid_ == 0) {
        // Ends with the test program, even one that crashed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        FILE* f = std::fopen(logPath_.c_str(), "w");
        if (f) dup2(fileno(f), STDERR_FILENO);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves out the atexit handlers and buffered output
        // that fork copied from the test program.
        _exit(127);
    }
}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string ServiceProcess::log() const {
    std::ifstream in(logPath_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ServiceProcess::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int ServiceProcess::waitExit(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // A child ended by a signal gives 128 plus its number, so SIGKILL (9) reads as 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void ServiceProcess::kill(int signal) {
    if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

}  // namespace vorlane

#pragma once
// Runs the real vorlane executable as a child process for end-to-end tests.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>

#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {

class ServiceProcess {
public:
    // Starts the executable with these environment variables added.
    explicit ServiceProcess(std::map<std::string, std::string> env, std::string binary = VORLANE_BINARY);
    ~ServiceProcess();  // SIGKILL if still running
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Everything the process wrote to standard error so far.
    std::string log() const;
    // Waits until the log contains the text.
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout) const;
    // Waits for the process to end; its exit status, or -1 on time-out.
    int waitExit(std::chrono::milliseconds timeout);
    void kill(int signal);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string logPath_;
    bool exited_ = false;
};

}  // namespace vorlane

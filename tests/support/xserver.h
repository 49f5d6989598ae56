// A private X server for window tests: each test gets its own Xvfb, so
// parallel tests never steal each other's keyboard focus or root properties.
// Xvfb picks a free display itself (-displayfd) and runs with -noreset, so
// root properties such as Xft.dpi survive the last client.
#pragma once

#include <sys/types.h>

#include <string>

namespace brenvik::testkit {

class Xvfb_Server {
public:
    // Starts the server (waiting up to 120 s, which a busy machine may
    // need); `display()` is empty when it could not start.
    explicit Xvfb_Server(const std::string& screen = "1920x1080x24");
    ~Xvfb_Server();
    Xvfb_Server(const Xvfb_Server&) = delete;
    Xvfb_Server& operator=(const Xvfb_Server&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }
    // "DISPLAY=:N " to put in front of a shell command.
    std::string env() const { return "DISPLAY=" + display_ + " "; }
    // The server's process, to stop or end it from a test.
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace brenvik::testkit

/*
 * Runs a private Xvfb as a child process and learns its display through -displayfd. The child
 * writes the display number into a pipe, and the parent reads it up to the newline. Copying is
 * deleted so that only one object sends SIGTERM to the child and reaps it.
 */
#pragma once

#include <cerrno>
#include <csignal>
#include <string>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace velmora {

// An X server of a bench's own on a free display (Xvfb), ended with the bench.
class OwnXServer
{
public:
    OwnXServer() = default;
    OwnXServer(const OwnXServer &) = delete;
    OwnXServer &operator=(const OwnXServer &) = delete;
    ~OwnXServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        const char *argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24", "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child closes the read end in its copy, but it keeps the write end, which Xvfb is
        // told to write to.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int rc = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            m_pid = 0;
            return false;
        }
        // Xvfb writes the display's number once it takes clients.
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        // Each byte gets up to 10 s. A timeout, end-of-file or an error ends the loop. If nothing
        // was read, start fails but keeps m_pid, so the destructor still ends the child.
        while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            return false;
        m_display = ":" + number;
        return true;
    }
    const std::string &display() const { return m_display; }

private:
    pid_t m_pid = 0;
    std::string m_display;
};

} // namespace velmora

// Starts the Python test relay for a C++ test and steers it through its stdin/stdout.
// Header-only so that any test folder can use it: #include "tests/relay/relay_process.h".
// It uses pipes only (no socket headers), so it sits beside the layer's <winsock.h>.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace orx_test {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// One relay process for the life of the object. Commands go to the relay's stdin and
// replies come from its stdout, so the relay also ends when the test process dies
// without running the destructor.
class relay_process {
public:
    // source_dir: the repository root (ORX_SOURCE_DIR in the test targets).
    // extra_args: further relay options, e.g. {"--keepalive", "0.2", "--seed", "1"}, or
    // a front: {"--tunnel-port", "0"}, {"--tls-port", "0", "--cert", PEM, "--key", PEM}.
    relay_process(const std::string& source_dir, std::vector<std::string> extra_args = {},
                  int mux_port_count = 1) {
        std::vector<std::string> args{"python3", "-m", "tests.relay", "--control-stdin"};
        for (int i = 0; i < mux_port_count; ++i) {
            args.push_back("--port");
            args.push_back("0");
        }
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        spawn(source_dir, args);
        try {
            parse_ports(read_line(stdout_, stdout_buffer_, std::chrono::seconds(20)));
        } catch (...) {
            stop(std::chrono::milliseconds(0));
            throw;
        }
    }

    relay_process(const relay_process&) = delete;
    relay_process& operator=(const relay_process&) = delete;

    ~relay_process() {
        stop(std::chrono::seconds(5));  // the end of its stdin ends the relay
    }

    const std::vector<std::uint16_t>& mux_ports() const { return mux_ports_; }
    std::uint16_t mux_port() const { return mux_ports_.at(0); }
    std::uint16_t control_port() const { return control_port_; }

    // The port of a front by its ready-line name ("tunnel", "tls", "tunnel_tls", ...);
    // throws std::out_of_range for a front that was not asked for.
    std::uint16_t port(const std::string& front) const {
        auto found = front_ports_.find(front);
        if (found == front_ports_.end())
            throw std::out_of_range("the relay has no " + front + " front (ask for --" + front + "-port)");
        return found->second;
    }
    bool has_port(const std::string& front) const { return front_ports_.count(front) != 0; }
    std::uint16_t tunnel_port() const { return port("tunnel"); }
    std::uint16_t tls_port() const { return port("tls"); }
    std::uint16_t tunnel_tls_port() const { return port("tunnel_tls"); }

    // Sends one control command (see tests/relay/README.md); returns the reply's value text after "ok" (may be
    // empty). An "error" reply throws std::runtime_error with the relay's text.
    std::string command(const std::string& line,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        if (line.find('\n') != std::string::npos)
            throw std::invalid_argument("one relay command is one line");
        write_all(stdin_.get(), line + "\n");
        std::string reply = read_line(stdout_, stdout_buffer_, timeout);
        if (reply == "ok") return {};
        if (reply.rfind("ok ", 0) == 0) return reply.substr(3);
        throw std::runtime_error("relay refused '" + line + "': " + reply);
    }

private:
    void spawn(const std::string& source_dir, const std::vector<std::string>& args) {
        int in_pipe[2];
        int out_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw_errno("pipe");
        unique_fd in_read(in_pipe[0]);
        stdin_ = unique_fd(in_pipe[1]);
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw_errno("pipe");
        stdout_ = unique_fd(out_pipe[0]);
        unique_fd out_write(out_pipe[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
        posix_spawn_file_actions_addchdir_np(&actions, source_dir.c_str());
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            errno = rc;
            throw_errno("posix_spawnp python3");
        }
    }

    // ORXRELAY mux=P1,P2 control=P3 [tunnel=P4] [tls=P5] ...: every field after mux= is
    // one port, named as its front.
    void parse_ports(const std::string& line) {
        const std::string banner = "ORXRELAY ";
        if (line.rfind(banner, 0) != 0) throw std::runtime_error("relay said: " + line);
        std::map<std::string, std::string> fields;
        for (std::size_t start = banner.size(); start < line.size();) {
            auto end = line.find(' ', start);
            if (end == std::string::npos) end = line.size();
            std::string word = line.substr(start, end - start);
            auto equals = word.find('=');
            if (equals == std::string::npos) throw std::runtime_error("relay said: " + line);
            fields[word.substr(0, equals)] = word.substr(equals + 1);
            start = end + 1;
        }
        if (!fields.count("mux") || !fields.count("control")) throw std::runtime_error("relay said: " + line);
        const std::string& mux = fields["mux"];
        for (std::size_t start = 0; start <= mux.size();) {
            auto comma = mux.find(',', start);
            if (comma == std::string::npos) comma = mux.size();
            mux_ports_.push_back(to_port(mux.substr(start, comma - start)));
            start = comma + 1;
        }
        fields.erase("mux");
        for (const auto& [name, value] : fields) front_ports_[name] = to_port(value);
        control_port_ = front_ports_.at("control");
        front_ports_.erase("control");
    }

    static std::uint16_t to_port(const std::string& text) {
        std::size_t used = 0;
        int value = std::stoi(text, &used);
        if (used != text.size() || value <= 0 || value > 65535) throw std::runtime_error("bad relay port " + text);
        return static_cast<std::uint16_t>(value);
    }

    static void write_all(int fd, const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw_errno("write to the relay");
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads one line (without its '\n'); bytes after it stay for the next call.
    static std::string read_line(const unique_fd& fd, std::string& buffer,
                                 std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto newline = buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer.substr(0, newline);
                buffer.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("no answer from the relay in time");
            pollfd waiting{fd.get(), POLLIN, 0};
            int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) throw_errno("poll");
            if (ready == 0) continue;
            char chunk[4096];
            ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("the relay closed its end");
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Closes the relay's stdin, waits up to the grace time, then kills and reaps it.
    void stop(std::chrono::milliseconds grace) {
        stdin_.reset();
        if (!wait_for_exit(grace)) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    bool wait_for_exit(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno == ECHILD)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    [[noreturn]] static void throw_errno(const char* what) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }

    pid_t pid_ = -1;
    unique_fd stdin_;
    unique_fd stdout_;
    std::string stdout_buffer_;
    std::vector<std::uint16_t> mux_ports_;
    std::uint16_t control_port_ = 0;
    std::map<std::string, std::uint16_t> front_ports_;
};

}  // namespace orx_test

// Starts any program for a test and keeps hold of it: argument vector, environment,
// working folder, standard input as a pipe, standard output and error captured, waits
// with a deadline, signals, the exit status. The child is always reaped: the destructor
// stops a child still running (SIGTERM, a grace time, then SIGKILL).
//
// Header-only and free of socket headers, so that it sits beside the layer's <winsock.h>
// and links into anything (the relay launcher and the benchmarks use it too).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace orx::test {

// How a child ended.
struct exit_status {
    bool exited = false;  // by exit(); else by a signal
    int code = -1;        // the exit code when exited
    int signal = 0;       // the signal that ended it otherwise

    static exit_status from_wait(int status) {
        exit_status result;
        if (WIFEXITED(status)) {
            result.exited = true;
            result.code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        return result;
    }
    bool succeeded() const { return exited && code == 0; }
    std::string describe() const {
        return exited ? "exit code " + std::to_string(code) : "signal " + std::to_string(signal);
    }
};

struct program_options {
    std::vector<std::string> argv;  // argv[0] is searched in PATH when it has no '/'
    std::vector<std::pair<std::string, std::string>> env;  // set for the child only
    std::vector<std::string> unset_env;                    // removed for the child only
    std::string working_folder;                            // empty: the test's own
    bool input_pipe = false;  // standard input a pipe (write_input); else /dev/null
};

// The options of a plain run of the argument vector.
inline program_options command(std::vector<std::string> argv) {
    program_options options;
    options.argv = std::move(argv);
    return options;
}

class program {
public:
    explicit program(program_options options) {
        if (options.argv.empty()) throw std::invalid_argument("a program needs argv[0]");
        name_ = options.argv[0];
        spawn(options);
        reader_ = std::thread([this] { read_outputs(); });
    }

    ~program() {
        stop(std::chrono::seconds(5));
        finish_reading();
    }

    program(const program&) = delete;
    program& operator=(const program&) = delete;

    pid_t pid() const { return pid_; }

    // True while the child has not ended (reaps it when it has).
    bool running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

    // Waits up to the limit for the child to end; its status, or nothing while it runs.
    std::optional<exit_status> wait(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (status_) return status_;
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = exit_status::from_wait(status);
                return status_;
            }
            if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void signal(int number) {
        if (!status_) ::kill(pid_, number);
    }

    // SIGTERM, up to the grace time for it to end, then SIGKILL; always reaped.
    exit_status stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
        close_input();
        if (status_) return *status_;
        signal(SIGTERM);
        if (auto status = wait(grace)) return *status;
        signal(SIGKILL);
        for (;;) {
            if (auto status = wait(std::chrono::seconds(60))) return *status;
        }
    }

    // Standard input (with input_pipe).
    void write_input(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(input_, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("write to " + name_ + ": " + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
    }
    void close_input() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // Everything the child wrote so far.
    std::string output() const { return captured(out_); }
    std::string errors() const { return captured(err_); }

    // Waits (bounded) until standard output (or error) holds the text.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit, bool on_stderr = false) {
        std::unique_lock lock(mutex_);
        const std::string& seen = on_stderr ? err_ : out_;
        return changed_.wait_for(lock, limit, [&] { return seen.find(text) != std::string::npos || ended_; }) &&
               seen.find(text) != std::string::npos;
    }

    // Waits (bounded) until both outputs have ended: the child, and whatever inherited
    // them, has gone.
    bool wait_output_end(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ended_; });
    }

    // The next line of standard output not read by an earlier call (without its '\n');
    // throws when none comes within the limit or the output ends first.
    std::string read_line(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        auto has_line = [&] { return out_.find('\n', lines_read_) != std::string::npos; };
        if (!changed_.wait_for(lock, limit, [&] { return has_line() || ended_; }))
            throw std::runtime_error("no line from " + name_ + " in time");
        if (!has_line()) throw std::runtime_error(name_ + " closed its output");
        auto newline = out_.find('\n', lines_read_);
        std::string line = out_.substr(lines_read_, newline - lines_read_);
        lines_read_ = newline + 1;
        return line;
    }

private:
    void spawn(const program_options& options) {
        int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw_errno("pipe");
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw_errno("pipe");
        if (options.input_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) throw_errno("pipe");
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
        input_ = in_pipe[1];

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.input_pipe)
            posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
        if (!options.working_folder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
        // A child must not inherit the test's blocked or ignored signals.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> variables = environment(options);
        std::vector<char*> argv, envp;
        for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        int rc = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        if (in_pipe[0] >= 0) ::close(in_pipe[0]);
        if (rc != 0) {
            ::close(out_fd_);
            ::close(err_fd_);
            close_input();
            errno = rc;
            throw_errno(("start " + name_).c_str());
        }
        // Writes to a child that ended must fail, not end the test.
        ::signal(SIGPIPE, SIG_IGN);
    }

    static std::vector<std::string> environment(const program_options& options) {
        auto overridden = [&](const char* entry) {
            auto named = [&](const std::string& name) {
                return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
            };
            for (const auto& [name, value] : options.env)
                if (named(name)) return true;
            for (const auto& name : options.unset_env)
                if (named(name)) return true;
            return false;
        };
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry)
            if (!overridden(*entry)) variables.emplace_back(*entry);
        for (const auto& [name, value] : options.env) variables.push_back(name + "=" + value);
        return variables;
    }

    // Drains both pipes as the child writes, so that it never blocks on a full pipe.
    void read_outputs() {
        std::vector<pollfd> open{{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        while (!open.empty() && !stop_reading_) {
            int ready = ::poll(open.data(), open.size(), 100);
            if (ready <= 0) continue;
            for (std::size_t i = open.size(); i-- > 0;) {
                if (!open[i].revents) continue;
                char chunk[16384];
                ssize_t n = ::read(open[i].fd, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                std::lock_guard lock(mutex_);
                if (n <= 0) {
                    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    std::string& stream = open[i].fd == out_fd_ ? out_ : err_;
                    // Bounded: what a runaway child writes beyond this is read and dropped.
                    if (stream.size() < capture_limit)
                        stream.append(chunk, std::min(static_cast<std::size_t>(n), capture_limit - stream.size()));
                }
                changed_.notify_all();
            }
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    // The pipes end with the child, unless a grandchild still holds them: then the
    // reader is told to stop.
    void finish_reading() {
        wait_output_end(std::chrono::seconds(2));
        stop_reading_ = true;
        if (reader_.joinable()) reader_.join();
        ::close(out_fd_);
        ::close(err_fd_);
    }

    std::string captured(const std::string& stream) const {
        std::lock_guard lock(mutex_);
        return stream;
    }

    [[noreturn]] static void throw_errno(const char* what) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }

    static constexpr std::size_t capture_limit = std::size_t{64} << 20;  // per stream

    std::string name_;
    pid_t pid_ = -1;
    int input_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::optional<exit_status> status_;
    std::thread reader_;
    std::atomic<bool> stop_reading_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    std::size_t lines_read_ = 0;
    bool ended_ = false;
};

// Runs a program to its end within the deadline (stopped after it); its outputs and how
// it ended.
struct run_result {
    exit_status status;
    bool timed_out = false;
    std::string output, errors;
};

inline run_result run_program(program_options options, std::chrono::milliseconds deadline) {
    program child(std::move(options));
    run_result result;
    if (auto status = child.wait(deadline)) {
        result.status = *status;
    } else {
        result.timed_out = true;
        result.status = child.stop(std::chrono::seconds(2));
    }
    child.wait_output_end(std::chrono::seconds(2));
    result.output = child.output();
    result.errors = child.errors();
    return result;
}

}  // namespace orx::test

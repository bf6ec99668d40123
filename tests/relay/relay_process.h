// Starts the Python test relay for a C++ test and steers it through its stdin/stdout.
// Header-only so that any test folder can use it: #include "tests/relay/relay_process.h".
// It uses pipes only (no socket headers), so it sits beside the layer's <winsock.h>.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program.h"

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
        orx::test::program_options options;
        options.argv = std::move(args);
        options.working_folder = source_dir;
        options.input_pipe = true;
        process_ = std::make_unique<orx::test::program>(std::move(options));
        try {
            parse_ports(process_->read_line(std::chrono::seconds(20)));
        } catch (const std::exception& error) {
            process_->stop(std::chrono::milliseconds(0));
            process_->wait_output_end(std::chrono::seconds(2));
            throw std::runtime_error(std::string(error.what()) + "; the relay wrote: " + process_->errors());
        }
    }

    relay_process(const relay_process&) = delete;
    relay_process& operator=(const relay_process&) = delete;

    ~relay_process() {
        // The end of its stdin ends the relay; it is killed only when that fails.
        process_->close_input();
        if (!process_->wait(std::chrono::seconds(5))) process_->stop(std::chrono::milliseconds(0));
        process_->wait_output_end(std::chrono::seconds(2));
        std::string diagnostics = process_->errors();
        if (!diagnostics.empty()) std::fwrite(diagnostics.data(), 1, diagnostics.size(), stderr);
    }

    const std::vector<std::uint16_t>& mux_ports() const { return mux_ports_; }
    std::uint16_t mux_port() const { return mux_ports_.at(0); }
    std::uint16_t control_port() const { return control_port_; }

    // The port of a front by its ready-line name ("tunnel", "tls", "tunnel_tls", ...);
    // throws std::out_of_range for a front that was not asked for.
    std::uint16_t port(const std::string& front) const {
        auto found = front_ports_.find(front);
        if (found == front_ports_.end())
            throw std::out_of_range("the relay was started without its " + front + " front");
        return found->second;
    }
    bool has_port(const std::string& front) const { return front_ports_.count(front) != 0; }
    std::uint16_t tunnel_port() const { return port("tunnel"); }
    std::uint16_t tls_port() const { return port("tls"); }
    std::uint16_t tunnel_tls_port() const { return port("tunnel_tls"); }
    std::uint16_t udp_port() const { return port("udp"); }

    // Sends one control command (see tests/relay/README.md); returns the reply's value text after "ok" (may be
    // empty). An "error" reply throws std::runtime_error with the relay's text.
    std::string command(const std::string& line,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        if (line.find('\n') != std::string::npos)
            throw std::invalid_argument("one relay command is one line");
        process_->write_input(line + "\n");
        std::string reply = process_->read_line(timeout);
        if (reply == "ok") return {};
        if (reply.rfind("ok ", 0) == 0) return reply.substr(3);
        throw std::runtime_error("relay refused '" + line + "': " + reply);
    }

    // What the relay wrote on stderr so far (its diagnostics).
    std::string errors() const { return process_->errors(); }

private:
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

    std::unique_ptr<orx::test::program> process_;
    std::vector<std::uint16_t> mux_ports_;
    std::uint16_t control_port_ = 0;
    std::map<std::string, std::uint16_t> front_ports_;
};

}  // namespace orx_test

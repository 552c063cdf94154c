// A local server that takes every connection and never answers: a request to it waits until its deadline, or
// until the requests are stopped. While it exists, requests to its address reach it although every connection
// goes to the demo marketplace otherwise.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/web/WebSettings.h"

namespace vantrel::gui::testing {

class SilentServer {
public:
    SilentServer() : before_(web::CurrentTransferLimits()) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 16) != 0) {
            ADD_FAILURE() << "the silent server does not listen";
            return;
        }
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        web::TransferLimits limits = before_;
        const std::string self = "127.0.0.1:" + std::to_string(port_);
        limits.extraConnectTo.push_back(self + ":" + self);  // before the route to the marketplace
        web::SetTransferLimits(limits);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~SilentServer() {
        stopping_ = true;
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        for (int fd : open_) {
            ::close(fd);
        }
        if (listen_ >= 0) {
            ::close(listen_);
        }
        web::SetTransferLimits(before_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Connections taken so far.
    int Connections() const { return connections_.load(); }

private:
    void Accept() {
        while (!stopping_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    open_.push_back(fd);  // kept open, never written to
                    ++connections_;
                }
            }
        }
    }

    const web::TransferLimits before_;
    int listen_ = -1;
    int port_ = 0;
    std::vector<int> open_;  // the acceptor's only, until it has been joined
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
};

}  // namespace vantrel::gui::testing

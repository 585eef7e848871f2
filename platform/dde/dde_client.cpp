#include "platform/dde/dde_client.h"

#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/dde/dde_server.h"

namespace platform::dde {

DdeClient::~DdeClient() { Close(); }

void DdeClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

bool DdeClient::Open(const std::string& service, const std::filesystem::path& socket) {
    Close();
    std::filesystem::path path = socket;
    if (path.empty()) {
        auto p = socketPath(QString::fromStdString(service));
        if (!p) {
            error_ = "no DDE folder for service " + service;
            return false;
        }
        path = *p;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) {
        error_ = "socket path too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error_ = "service " + service + " not reachable: " + std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

bool DdeClient::ReadLine(std::string& line) {
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        char chunk[4096];
        const ssize_t n = fd_ < 0 ? -1 : ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer_.append(chunk, size_t(n));
    }
}

bool DdeClient::Request(const std::string& line) {
    reply_.clear();
    if (fd_ < 0) {
        error_ = "not open";
        return false;
    }
    const std::string out = line + '\n';
    for (size_t done = 0; done < out.size();) {
        const ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the server may have said why before it closed: read on
        done += size_t(n);
    }
    std::string reply;
    while (ReadLine(reply)) {
        if (reply.rfind("DATA ", 0) == 0) {
            if (OnData) OnData(reply);
            continue;
        }
        reply_ = reply;
        if (reply == "OK" || reply.rfind("OK ", 0) == 0) return true;
        error_ = reply;
        return false;
    }
    error_ = "connection lost";
    return false;
}

bool DdeClient::WaitData() {
    std::string line;
    if (!ReadLine(line)) return false;
    if (OnData) OnData(line);
    return true;
}

int DdeSendMain(int argc, char** argv, std::FILE* out, std::FILE* err) {
    if (argc < 3) {
        std::fprintf(err, "usage: dde-send SERVICE TOPIC [--advise ITEM] [TEXT...]\n");
        return 2;
    }
    const std::string service = argv[1], topic = argv[2];
    std::string item, text;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--advise") == 0 && i + 1 < argc && item.empty()) {
            item = argv[++i];
            continue;
        }
        if (!text.empty()) text += ' ';
        text += argv[i];
    }
    DdeClient client;
    client.OnData = [out](const std::string& line) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
    };
    auto failed = [&] {
        std::fprintf(err, "dde-send: %s\n", client.Error().c_str());
        return 1;
    };
    if (!client.Open(service)) return failed();
    if (!client.Request("CONNECT " + topic)) return failed();
    if (!item.empty() && !client.Request("ADVISE " + item)) return failed();
    if (!text.empty() && !client.Request("EXECUTE " + text)) return failed();
    if (!item.empty()) {
        while (client.WaitData()) {
        }
        return 0;
    }
    client.Request("DISCONNECT");
    return 0;
}

}  // namespace platform::dde

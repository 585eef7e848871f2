#pragma once
// The client side of a DDE conversation (see dde_server.h): blocking requests over the
// service's socket.  Pushed "DATA <item> <text>" lines that arrive while a reply is awaited
// go to OnData.

#include <filesystem>
#include <functional>
#include <string>

namespace platform::dde {

class DdeClient {
public:
    DdeClient() = default;
    ~DdeClient();
    DdeClient(const DdeClient&) = delete;
    DdeClient& operator=(const DdeClient&) = delete;

    // Opens the service's socket (or `socket` when given); false with a reason in Error().
    bool Open(const std::string& service, const std::filesystem::path& socket = {});
    // Sends one request line and waits for its reply; false when the reply is not "OK..."
    // or the connection failed.  The reply (without "\n") is kept in Reply().
    bool Request(const std::string& line);
    // Waits for the next pushed line and hands it to OnData; false when the server closed.
    bool WaitData();
    void Close();

    const std::string& Reply() const { return reply_; }
    const std::string& Error() const { return error_; }
    std::function<void(const std::string& line)> OnData;

private:
    bool ReadLine(std::string& line);

    int fd_ = -1;
    std::string buffer_, reply_, error_;
};

// The command `dde-send SERVICE TOPIC [--advise ITEM] [TEXT...]`: connects to the topic,
// advises on ITEM, executes the joined TEXT, then prints pushed DATA lines to `out` until
// the server ends the conversation (with --advise) or disconnects.  0 only after OK.
int DdeSendMain(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace platform::dde

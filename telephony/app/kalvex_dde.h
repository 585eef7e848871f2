#pragma once
// Control by other programs: the DDE service "kalvex" with the topic "DDEServerConv" and
// the item "DdeServerItem".  Clients execute macros (CONNECT <number>, DISCONNECT, 8BIT)
// and advise on the item, whose text follows the calls.  The command line carries the same
// macros.

#include <QString>
#include <functional>
#include <memory>

#include "telephony/app/call_manager.h"

namespace platform::dde {
class DdeServer;
}

namespace kalvex {

class TBookStore;

enum TDdeCommand { ddeNone = 0, ddeConnect = 1, ddeDisconnect = 2, dde8Bit = 3 };

struct TDdeMacro {
    int Command = ddeNone;
    QString Argument;
};

// One blank at the start of a longer line goes, letters a-z are upper-cased, and the text
// before the first blank names the command; without a blank the whole line is the argument.
TDdeMacro ParseDdeMacro(const QString& Line);

class TKalvexDde {
public:
    TKalvexDde(TCallManager& Manager, TBookStore* Book);
    ~TKalvexDde();

    // Starts serving; false with the reason when the service cannot be offered.
    bool Start(QString* Error = nullptr);
    void ExecuteDdeMacro(TDialOrigin Origin, const QString& Line);
    // The item text of the program's end.
    void Close();
    int OpenConversations() const { return open_; }

    std::function<void(const QString&)> OnDebug;
    std::function<void()> OnEightBit;  // both wave components go to 8 bits per sample
    platform::dde::DdeServer& Server() { return *server_; }

    static constexpr const char* kService = "kalvex";
    static constexpr const char* kTopic = "DDEServerConv";
    static constexpr const char* kItem = "DdeServerItem";

private:
    void Debug(const QString& line) {
        if (OnDebug) OnDebug(line);
    }
    // Runs a dial or hang-up and sets the item text that reports it just before its line
    // request, so that advising clients get it before what the line reports meanwhile.
    void RunAroundLineRequest(const std::function<void()>& Request, const QString& Text);
    TCallManager& manager_;
    TBookStore* book_;
    std::unique_ptr<platform::dde::DdeServer> server_;
    int open_ = 0;
};

}  // namespace kalvex

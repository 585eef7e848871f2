#pragma once
// The web extension's service: the open project, the request log, the request mutex and the
// state of the request being answered.  It answers the built-in actions (open or close the
// project, create or end a session) itself and hands every other request to the project's
// procedure "OnWWWQuery", which runs in the engine and reaches the request through the host
// procedures installed here; the extension's five script commands open and print reports.
//
// One service exists at a time, reachable through Instance() (the engine's host procedures
// have no context argument).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/isapi/extension_control_block.h"
#include "vortelle.h"
#include "webext/foundation/picture_folder.h"
#include "webext/server/engine_macro_api.h"
#include "webext/server/request_log.h"
#include "webext/server/session_table.h"

namespace kep {

class TCgi;
class THugeStream;
class TFileStream;
class TRynProject;
class TRynFamily;
class TReport;
class TDataSource;
class TResponseStream;

class TKEPService {
public:
    static constexpr int kVersionMajor = 200;
    static constexpr int kVersionMinor = 74;
    // A session unused this long is forgotten; at most so many live at once.
    static constexpr std::time_t kSessionLifetime = 30 * 60;
    static constexpr std::size_t kMaxSessions = 100000;
    // Defaults of the settings: how long a picture stays after a page last showed it, and
    // how many sessions one client address may create in a second.
    static constexpr std::time_t kPictureLifetime = 5 * 60;
    static constexpr unsigned kSessionCreatesPerSecond = 10;

    TKEPService();
    ~TKEPService();
    TKEPService(const TKEPService&) = delete;
    TKEPService& operator=(const TKEPService&) = delete;

    static TKEPService* Instance();

    // Opens the log at `logPath` (the log of the last start, if any, is kept as the log's
    // first older generation, see TRequestLog), registers the commands and host procedures
    // and opens the project at `projectPath` (then runs "OnOpenCgi").  The three paths are
    // the file system's (UTF-8); the service keeps the project's in Windows-1252, as the
    // project's own texts.  The result is OpenProject's.
    int Init(const std::string& libraryPath, const std::string& logPath,
             const std::string& projectPath);
    int OpenProject();
    void CloseProject();
    // Closes the project and the log; false (and the project left open) while a request
    // still runs: the web server may stop the service without waiting for every one.
    bool Shutdown();
    // Answers one request.  Its body is read whole before the request waits for its turn.
    void HandleRequest(ExtensionControlBlock* ecb);
    // Starts a session for the request; refused when its client address has created its
    // share of sessions in this second, or when every place holds a live session.
    TSessionTable::Created CreateSession();
    void SendMessagePage(const char* title, const char* text);
    void Log(const std::string& text);
    void LogTimestamp();

    bool RunMacro(const char* name);
    int16_t ExecModuleMacro(const char* objectName, const char* procedureName);
    int16_t ExecCommand(uint16_t command, CommandParamBlock* params);
    int CreateReport(const char* name);
    int PrintDocument();
    int RunReport(const char* name);

    // The host procedures installed in the engine.
    static uint16_t CgiMsgProc(const char* caption, const char* text, uint16_t style);
    static uint16_t CgiExecProc(uint16_t tokenClass, uint16_t command, CommandParamBlock* params);
    static int16_t CgiGetVarProc(const char* name, char* buffer, uint16_t size);
    static void CgiWriteProc(const char* text);
    static void CgiReadProc(void* buffer, int16_t count);

    // The folder that holds the pictures of printed pages (the only one the web server
    // serves as files): each picture once, named by its bytes, removed once no page has
    // shown it for the picture lifetime.
    std::string PictureFolder() const;

    // Settings (call before Init).
    void SetPictureLifetime(std::time_t seconds) { pictureLifetime = seconds; }
    void SetSessionCreatesPerSecond(unsigned n) { sessions.SetCreatesPerSecond(n); }
    // The size at which the request log is rotated (0: never).
    void SetLogLimit(std::uint64_t bytes) { logLimit = bytes; }

    // Seams for tests.
    void SetEngineApi(const EngineMacroApi& api) { engine = api; }
    void SetClock(std::function<std::time_t()> clock) { now = std::move(clock); }
    void SetRequestWait(std::chrono::milliseconds wait) { requestWait = wait; }
    void SetMaxSessions(std::size_t n) { sessions.SetCapacity(n); }

    TRynProject* GetProject() const { return project; }
    int32_t GetSessionId() const { return sessionId; }
    bool GetSessionsEnabled() const { return sessionsEnabled; }
    size_t LiveSessionCount() const { return sessions.Count(); }

private:
    void handleLocked(ExtensionControlBlock* ecb);
    std::string parameter(const char* name, bool& present);
    bool passwordAccepted();
    int32_t sessionOfCookie();
    std::string clientAddress();
    void closeReport();
    // Answers the request as failed unless its page has begun: header lines held back are
    // dropped for the error status and page.
    void answerFailed();
    // Opens the family's relation; false (and logged) when it does not open.
    bool openFamily(TRynFamily* family);
    // Opens, in family order, the families not open yet, up to the first that does not
    // open; true when one was opened.
    bool openFamiliesInOrder();
    // Opens the relations of the families that did not open with the project.
    void reopenFamilies();
    void logRequest(ExtensionControlBlock* ecb);

    TRynProject* project = nullptr;
    std::string projectPath;
    std::string projectFolder;  // the project file's folder as the file system names it
    std::string projectName;
    TRequestLog log;
    std::uint64_t logLimit = TRequestLog::kDefaultMaxBytes;
    TResponseStream* response = nullptr;
    bool macroFailed = false;  // a procedure of this request answered an error
    TCgi* request = nullptr;
    ExtensionControlBlock* requestBlock = nullptr;
    TReport* report = nullptr;
    TDataSource* reportSource = nullptr;  // owned; the data source of `report`
    std::string reportName;
    int32_t sessionId = 0;
    bool sessionsEnabled = false;
    std::timed_mutex mutex;
    std::atomic<int> requestsInside{0};  // in HandleRequest, waiting for their turn or not

    EngineMacroApi engine;
    std::function<std::time_t()> now;
    std::chrono::milliseconds requestWait{30000};
    TSessionTable sessions{kMaxSessions, kSessionLifetime, kSessionCreatesPerSecond};
    std::time_t pictureLifetime = kPictureLifetime;
    std::unique_ptr<TPictureFolder> pictures;
};

// The ten script commands the extension registers (English and German name of each), as
// the engine's compiler and the command procedure know them.
void BuildScriptCommands(RegisteredCommand (&commands)[10]);

// Masks the value of every parameter whose name contains "pass" (any case) in "name=value"
// pairs joined by "&", and writes control bytes and backslashes as "\xNN" escapes.
std::string MaskedForLog(const char* text, size_t length);

}  // namespace kep

#include "webext/server/kep_service.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>
#include <vector>

#include "platform/text/cp1252.h"
#include "webext/foundation/ansi_compare.h"
#include "webext/foundation/html_context.h"
#include "webext/foundation/spooler.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/answer_spool.h"
#include "webext/server/cgi.h"
#include "webext/server/isapi_stream.h"
#include "webext/server/project.h"
#include "webext/server/report.h"
#include "webext/server/report_source.h"
#include "webext/server/static_elements.h"

namespace kep {

// The response of one request.  When a session is started, its cookie goes out with the
// first bytes written: beside the header lines the output starts with, or in a header of its
// own ahead of output that starts with none.  Header lines are held back until the first
// byte of the page follows them (or the request ends), so that a procedure that fails after
// writing no more than its header can still be answered with an error page.
class TResponseStream : public TClientStream {
public:
    explicit TResponseStream(THugeStream* inner) : inner(inner) {}

    void ReadHuge(void* buf, int32_t n) override {
        inner->ReadHuge(buf, n);
        takeStatus();
    }
    void WriteHuge(const void* buf, int32_t n) override {
        if (n <= 0) return;
        if (holding) {
            held.append(static_cast<const char*>(buf), static_cast<size_t>(n));
            if (!onlyHeaderLines(held) || held.size() > kMaxHeld) release();
            return;
        }
        put(buf, n);
    }

    void SetCookie(int32_t id) {
        pendingCookie =
            "Set-Cookie: SessionId=" + std::to_string(id) + "; Path=/; HttpOnly; SameSite=Lax\r\n";
    }
    // Whether the page has begun: anything but whole header lines held back was written.
    bool PageBegun() const { return written || !wholeHeaderLines(held); }
    // Forgets the header lines held back.
    void DropHeld() { held.clear(); }
    // Header lines held back go out; a cookie not yet sent goes out in a header of its own.
    void Finish() {
        release();
        if (pendingCookie.empty()) return;
        const std::string head = "Content-type: text/html\r\n" + pendingCookie + "\r\n";
        pendingCookie.clear();
        put(head.data(), static_cast<int32_t>(head.size()));
    }

private:
    static constexpr size_t kMaxHeld = 8192;

    static bool isNameByte(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    }
    static bool startsWithHeaderLine(const char* text, int32_t n) {
        int32_t i = 0;
        while (i < n && isNameByte(text[i])) ++i;
        return i > 0 && i < n && text[i] == ':';
    }
    // Whether `text` is nothing but header lines so far (the last one perhaps unfinished),
    // at most closed by the empty line that ends them.
    static bool onlyHeaderLines(const std::string& text) {
        size_t at = 0;
        while (at < text.size()) {
            const size_t eol = text.find('\n', at);
            std::string_view line(text.data() + at, (eol == std::string::npos ? text.size() : eol) - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (eol != std::string::npos && line.empty()) return eol + 1 == text.size();
            size_t i = 0;
            while (i < line.size() && isNameByte(line[i])) ++i;
            if (eol == std::string::npos) return i == line.size() || (i > 0 && line[i] == ':');
            if (i == 0 || i == line.size() || line[i] != ':') return false;
            at = eol + 1;
        }
        return true;
    }
    // Whether `text` is nothing but whole header lines, perhaps closed by the empty line.
    static bool wholeHeaderLines(const std::string& text) {
        return text.empty() || (onlyHeaderLines(text) && text.back() == '\n');
    }
    // Sends what is held back (with the cookie) and holds nothing from now on.
    void release() {
        holding = false;
        if (held.empty()) return;
        std::string out;
        out.swap(held);
        if (!pendingCookie.empty()) {
            const std::string head =
                startsWithHeaderLine(out.data(), static_cast<int32_t>(out.size()))
                    ? pendingCookie
                    : "Content-type: text/html\r\n" + pendingCookie + "\r\n";
            pendingCookie.clear();
            put(head.data(), static_cast<int32_t>(head.size()));
        }
        put(out.data(), static_cast<int32_t>(out.size()));
    }
    void put(const void* buf, int32_t n) {
        written = true;
        inner->WriteHuge(buf, n);
        takeStatus();
    }
    void takeStatus() {
        if (inner->GetStatus() != stOk) {
            Error(inner->GetStatus(), inner->GetErrorInfo());
            inner->Reset();
        }
    }

    std::unique_ptr<THugeStream> inner;
    std::string pendingCookie;
    std::string held;
    bool holding = true;
    bool written = false;
};

namespace {

TKEPService* g_service = nullptr;

constexpr int kMaxPath = 259;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

std::string messagePage(const char* title, const char* text) {
    const std::string t = HtmlEscape(title ? title : "", title ? std::strlen(title) : 0);
    const std::string x = HtmlEscape(text ? text : "", text ? std::strlen(text) : 0);
    return "<HTML><HEAD><TITLE>" + t + "</TITLE></HEAD><BODY><H1>" + t + "</H1><P>" + x +
           "</BODY></HTML>\r\n";
}

// The answer of a request that failed before its page began: a status that says so, and the
// page (the log holds the reason).
constexpr char kFailedHead[] =
    "Status: 500 Internal Server Error\r\nContent-type: text/html\r\n\r\n";
constexpr char kFailedTitle[] = "Unhandled Request";
constexpr char kFailedText[] = "The request could not be answered.";

bool sameText(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (AnsiLowerByte(static_cast<unsigned char>(a[i])) !=
            AnsiLowerByte(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The decimal session number of a cookie value: 1 to 2^31-1, digits only; else 0.
int32_t sessionNumberOf(const std::string& text) {
    if (text.empty() || text.size() > 10) return 0;
    int64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return 0;
        v = v * 10 + (ch - '0');
    }
    return v >= 1 && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
}

std::string urlDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The five command resources: English name, German name, (unread), argument types, count,
// result letter, help text.
const char* const kCommandResources[5] = {
    "Run;Drucken;O;SR;1;X;Druckt einen Bericht als HTML in die Antwort",
    "Create;Erzeugen;O;S;1;O;Öffnet einen Bericht zum Drucken",
    "PrintDocument;DokumentDrucken;O;R;0;X;Druckt den geöffneten Bericht in die Antwort",
    "GetSessionId;GibSitzungsNr;O;;0;R;Die Nummer der Sitzung der Anfrage",
    "CgiEnableSession;CgiSitzung;O;R;1;X;Schaltet die automatischen Sitzungen ein oder aus",
};
const int kCommandIds[5] = {52202, 52266, 52271, 52274, 52275};

std::string field(const char* text, int index, int n) {
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    if (!GetDelimitedField(text, ';', index, buffer.data(), n + 1)) return "";
    return buffer.data();
}

}  // namespace

std::string MaskedForLog(const char* text, size_t length) {
    std::string out;
    size_t i = 0;
    while (i < length) {
        size_t end = i;
        while (end < length && text[end] != '&') ++end;
        size_t eq = i;
        while (eq < end && text[eq] != '=') ++eq;
        std::string name(text + i, eq - i);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const bool secret = name.find("pass") != std::string::npos && eq < end;
        const size_t shownEnd = secret ? eq + 1 : end;
        for (size_t k = i; k < shownEnd; ++k) {
            const auto ch = static_cast<unsigned char>(text[k]);
            if (ch < 0x20 || ch == 0x7F || ch == '\\') {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02X", ch);
                out += escape;
            } else {
                out += static_cast<char>(ch);
            }
        }
        if (secret) out += "***";
        if (end < length) out += '&';
        i = end + 1;
    }
    return out;
}

void BuildScriptCommands(RegisteredCommand (&commands)[10]) {
    std::memset(commands, 0, sizeof commands);
    for (int r = 0; r < 5; ++r) {
        for (int k = 0; k < 2; ++k) {
            RegisteredCommand& c = commands[2 * r + k];
            c.Code = static_cast<uint16_t>(kCommandIds[r] - 52201);
            StrLCopy(c.Name, field(kCommandResources[r], k, 40).c_str(), 40);
            StrLCopy(c.ArgumentTypes, field(kCommandResources[r], 3, 20).c_str(), 20);
            c.ArgumentCount =
                static_cast<uint16_t>(std::atoi(field(kCommandResources[r], 4, 20).c_str()));
            const std::string result = field(kCommandResources[r], 5, 20);
            c.ResultType = result.empty() || result[0] == 'X' ? ' ' : result[0];
        }
    }
}

TKEPService::TKEPService()
    : engine(EngineMacroApiOfLibrary()), now([] { return std::time(nullptr); }) {
    g_service = this;
}

TKEPService::~TKEPService() {
    if (g_service == this) g_service = nullptr;
    delete project;
}

TKEPService* TKEPService::Instance() {
    return g_service;
}

void TKEPService::Log(const std::string& text) {
    log.Write(text);
}

void TKEPService::LogTimestamp() {
    if (!log.IsOpen()) return;
    const std::time_t t = now();
    std::tm tm{};
    localtime_r(&t, &tm);
    Log(format("%d/%d/%d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
               tm.tm_min));
}

int TKEPService::Init(const std::string& libraryPath, const std::string& logPath,
                      const std::string& path) {
    // The last start's log is kept as an older generation (a restart after a crash keeps it).
    // A log that cannot be written is said on the server's error output: the service runs
    // on, but whoever looks for the log learns why it is missing.
    if (!log.Open(logPath, logLimit)) {
        std::fprintf(stderr, "libkep32cgi: the log %s cannot be written; requests are not logged\n",
                     logPath.c_str());
    }
    LogTimestamp();
    Log("Starting KEP CGI Server");
    Log(platform::text::utf8ToCp1252Lossy(libraryPath));
    Log(format("Version is %d.%d", kVersionMajor, kVersionMinor));
    Log("");

    if (engine.InitCommands) engine.InitCommands();
    RegisteredCommand commands[10];
    BuildScriptCommands(commands);
    if (engine.RegisterCommands) engine.RegisterCommands(10, commands);
    if (engine.SetExecProc) engine.SetExecProc(CgiExecProc);
    RynSetMsgProcs(nullptr, CgiMsgProc, nullptr);
    RynSetCGIProcs(CgiGetVarProc, CgiWriteProc, CgiReadProc);

    // A folder whose name Windows-1252 cannot spell (such as "Łódź") holds no project the
    // engine can open.  A name in bytes that are no UTF-8 (copied as it was from an old
    // Windows share) is taken byte for byte, as the engine spells it.
    const auto ansiPath = platform::text::utf8ToCp1252(path);
    if (!ansiPath && platform::text::isValidUtf8(path))
        std::fprintf(stderr,
                     "libkep32cgi: the project %s has a name outside Windows-1252; it is not "
                     "opened\n",
                     path.c_str());
    projectPath = ansiPath ? *ansiPath : platform::text::utf8ToCp1252Lossy(path);
    // (the pictures are the server's own files, under the name the file system gives them)
    projectFolder = std::filesystem::path(path).parent_path().string();
    pictures = std::make_unique<TPictureFolder>(PictureFolder(), pictureLifetime);
    const int result = OpenProject();
    if (result == 0) RunMacro("OnOpenCgi");
    return result;
}

int TKEPService::OpenProject() {
    Log("Opening project:");
    Log(projectPath);
    projectName = std::filesystem::path(projectPath).stem().string();
    if (projectName.empty()) {
        Log("Project path not valid");
        Log("");
        return -1;
    }
    TFileStream stream(projectPath.c_str(), TFileStream::omRead);
    auto* loaded = new TRynProject;
    if (loaded->Load(stream, "", 0) != 0) {
        delete loaded;
        Log("Open failed");
        return 0;
    }
    project = loaded;
    project->MakePathsAbsolute(projectPath);
    openFamiliesInOrder();
    for (int i = 0; i < project->GetCount(); ++i) {
        const TRynFamily* family = project->FamilyAt(i);
        for (int k = 0; k < family->GetCount(); ++k) {
            if (family->ObjectAt(k)->GetKind() == okModule)
                static_cast<TModuleObject*>(family->ObjectAt(k))->LoadProcedureNames();
        }
    }
    project->BuildRelations();
    Log("Project is open");
    return 0;
}

bool TKEPService::openFamily(TRynFamily* family) {
    const int16_t status = family->Open("", 0);
    if (status < 0) Log(format("Error %d while opening %s", status, family->name.c_str()));
    return status >= 0;
}

bool TKEPService::openFamiliesInOrder() {
    // A compiled module names the relations by the numbers they get when the families open
    // in order.  A family opened past one that did not open would take that one's number,
    // and the module would read and write the wrong relation: the families after it wait
    // until it opens.
    bool opened = false;
    for (int i = 0; i < project->GetCount(); ++i) {
        TRynFamily* family = project->FamilyAt(i);
        if (family->relation != 0) continue;
        if (!openFamily(family)) {
            if (i + 1 < project->GetCount())
                Log(format("The families after %s open when it opens", family->name.c_str()));
            break;
        }
        opened = true;
    }
    return opened;
}

void TKEPService::reopenFamilies() {
    // A relation that another station held, or that was missing, when the project opened
    // is tried again: once it is free the service works without a restart.
    if (openFamiliesInOrder()) {
        RynUnBuildRelations();
        project->BuildRelations();
    }
}

void TKEPService::CloseProject() {
    if (!project) return;
    RunMacro("OnCloseCgi");
    LogTimestamp();
    Log("Closing Project");
    project->CloseAll();
    delete project;
    project = nullptr;
}

bool TKEPService::Shutdown() {
    // The engine runs one procedure at a time, and a request that still runs goes on using
    // the project and the service: they stay as they are, and the process ends with them.
    if (requestsInside > 0) {
        LogTimestamp();
        Log("Requests still running; the project stays open");
        return false;
    }
    CloseProject();
    LogTimestamp();
    Log("Project is closed");
    log.Close();
    return true;
}

void TKEPService::SendMessagePage(const char* title, const char* text) {
    if (!response) return;
    const std::string page = messagePage(title, text);
    response->WriteHuge(page.data(), static_cast<int32_t>(page.size()));
}

void TKEPService::answerFailed() {
    if (!response || response->PageBegun()) return;
    response->DropHeld();
    response->WriteHuge(kFailedHead, static_cast<int32_t>(std::strlen(kFailedHead)));
    SendMessagePage(kFailedTitle, kFailedText);
}

std::string TKEPService::parameter(const char* name, bool& present) {
    const size_t room =
        (requestBlock && requestBlock->queryString ? std::strlen(requestBlock->queryString) : 0) +
        256;
    std::vector<char> buffer(room, '\0');
    present = request->GetParameter(name, buffer.data(), static_cast<int>(room));
    return present ? std::string(buffer.data()) : std::string();
}

int32_t TKEPService::sessionOfCookie() {
    char buffer[64] = {};
    if (!request->GetCookie("SessionId", buffer, sizeof buffer)) return 0;
    return sessions.Use(sessionNumberOf(buffer), now());
}

std::string TKEPService::clientAddress() {
    char buffer[64] = {};
    if (!requestBlock || !requestBlock->GetServerVariable) return "";
    uint32_t size = sizeof buffer;
    if (!requestBlock->GetServerVariable(requestBlock->connection, "REMOTE_ADDR", buffer, &size))
        return "";
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

TSessionTable::Created TKEPService::CreateSession() {
    const TSessionTable::Created created = sessions.Create(clientAddress(), now());
    if (created.refusal == TSessionTable::Refusal::Full) {
        Log("Too many sessions");
    } else if (created.refusal == TSessionTable::Refusal::TooManyFromAddress) {
        Log("Too many new sessions from this address");
    } else {
        sessionId = created.id;
        if (response) response->SetCookie(sessionId);
    }
    return created;
}

bool TKEPService::passwordAccepted() {
    const std::string admin = project->GetAdministrationPassword();
    if (admin.empty()) return true;
    bool present = false;
    const std::string given = urlDecoded(parameter("Password", present));
    return sameText(admin, given.c_str());
}

void TKEPService::logRequest(ExtensionControlBlock* ecb) {
    LogTimestamp();
    const char* query = ecb->queryString ? ecb->queryString : "";
    Log(format("%d: %s, %s", sessionId, ecb->method ? ecb->method : "",
               MaskedForLog(query, std::strlen(query)).c_str()));
    if (ecb->availableBytes > 0 && ecb->data) {
        const size_t n = std::min<size_t>(ecb->availableBytes, 255);
        Log(MaskedForLog(reinterpret_cast<const char*>(ecb->data), n));
    }
}

void TKEPService::HandleRequest(ExtensionControlBlock* ecb) {
    ++requestsInside;
    struct Leaving {
        std::atomic<int>& count;
        ~Leaving() { --count; }
    } leaving{requestsInside};
    // The body comes in before the request waits for its turn: a slow or large upload holds
    // up no other request.  The request then sees it whole as the bytes already read.
    std::string body;
    try {
        if (ecb->data && ecb->availableBytes > 0)
            body.assign(reinterpret_cast<const char*>(ecb->data), ecb->availableBytes);
        while (body.size() < ecb->totalBytes && ecb->ReadClient) {
            char chunk[65536];
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(sizeof chunk, ecb->totalBytes - body.size()));
            if (!ecb->ReadClient(ecb->connection, chunk, &n) || n == 0) break;
            body.append(chunk, std::min<size_t>(n, sizeof chunk));
        }
    } catch (const std::bad_alloc&) {
        // No memory to hold the body (the server's address space nearly used up): not
        // served, and said so.
        std::string().swap(body);
        const std::string page = kFailedHead + messagePage(kFailedTitle, kFailedText);
        uint32_t n = static_cast<uint32_t>(page.size());
        ecb->WriteClient(ecb->connection, page.data(), &n, EXTENSION_IO_SYNC);
        return;
    }
    ExtensionControlBlock whole = *ecb;
    whole.data = reinterpret_cast<const uint8_t*>(body.data());
    whole.availableBytes = static_cast<uint32_t>(body.size());
    whole.totalBytes = whole.availableBytes;

    std::unique_lock<std::timed_mutex> lock(mutex, std::defer_lock);
    if (!lock.try_lock_for(requestWait)) {
        // Not served: a status that says so, that a browser or proxy keeps no copy of it as
        // the page asked for.
        const std::string page =
            "Status: 503 Service Unavailable\r\nContent-type: text/html\r\nRetry-After: 1\r\n\r\n" +
            messagePage("Unhandled Request", "Time out while waiting for access to database.");
        uint32_t n = static_cast<uint32_t>(page.size());
        ecb->WriteClient(ecb->connection, page.data(), &n, EXTENSION_IO_SYNC);
        return;
    }
    // The engine's form input (fields, texts kept in RAMTEXT) starts empty for each request:
    // no visitor finds the form of the one before.
    RynSetCGIProcs(CgiGetVarProc, CgiWriteProc, CgiReadProc);
    TIsapiCgi cgi(&whole);
    // The answer is made while the request holds the turn and goes to the client after it
    // has let the turn go: a client that reads slowly or not at all holds up only itself.
    auto* answer = new TAnswerSpool(cgi.CreateStream());
    TResponseStream stream(answer);
    request = &cgi;
    requestBlock = &whole;
    response = &stream;
    bool failed = false;
    try {
        handleLocked(&whole);
    } catch (...) {
        failed = true;
        try {
            Log("Request failed");
        } catch (...) {
        }
    }
    try {
        closeReport();
        if (failed) answerFailed();
        stream.Finish();
    } catch (...) {
    }
    response = nullptr;
    request = nullptr;
    requestBlock = nullptr;
    Log("");
    lock.unlock();
    try {
        answer->Deliver();
    } catch (...) {
    }
}

void TKEPService::handleLocked(ExtensionControlBlock* ecb) {
    sessionId = sessionOfCookie();
    logRequest(ecb);

    bool handled = false;
    bool present = false;
    const std::string action = parameter("Action", present);
    if (present) {
        if (sameText(action, "Project")) {
            const std::string cmd = parameter("Cmd", present);
            const char* name = projectName.c_str();
            if (sameText(cmd, "Open")) {
                handled = true;
                if (project) {
                    SendMessagePage("Unhandled Request",
                                    format("Project %s already open.", name).c_str());
                } else {
                    OpenProject();
                    if (project)
                        SendMessagePage("Success",
                                        format("Project %s has been opened.", name).c_str());
                    else
                        SendMessagePage("Unhandled Request", "Open failed");
                }
            } else if (sameText(cmd, "Close")) {
                handled = true;
                if (!project) {
                    SendMessagePage("Unhandled Request", "No Project open.");
                } else if (passwordAccepted()) {
                    CloseProject();
                    SendMessagePage("Success", format("Project %s has been closed.", name).c_str());
                } else {
                    SendMessagePage(
                        "Unhandled Request",
                        format("You aren't granted Administration Rights for Project %s.", name)
                            .c_str());
                }
            }
        } else if (sameText(action, "Macro")) {
            SendMessagePage("Unhandled Request", "Macro not yet supported.");
            handled = true;
        } else if (sameText(action, "Session")) {
            const std::string cmd = parameter("Cmd", present);
            if (present && sameText(cmd, "Create")) {
                const TSessionTable::Created created = CreateSession();
                if (created.id != 0) {
                    SendMessagePage("Success", "Session created.");
                } else {
                    const bool full = created.refusal == TSessionTable::Refusal::Full;
                    const std::string head =
                        format("Status: %s\r\nContent-type: text/html\r\nRetry-After: %lld\r\n\r\n",
                               full ? "503 Service Unavailable" : "429 Too Many Requests",
                               static_cast<long long>(created.retryAfter));
                    response->WriteHuge(head.data(), static_cast<int32_t>(head.size()));
                    SendMessagePage("Unhandled Request",
                                    full ? "Too many sessions. Please retry later."
                                         : "Too many new sessions. Please retry in a moment.");
                }
                handled = true;
            } else if (present && sameText(cmd, "Terminate")) {
                sessions.Terminate(sessionId);
                sessionId = 0;
                SendMessagePage("Success", "Session terminated.");
                handled = true;
            }
        }
    }
    if (!handled && project) {
        reopenFamilies();
        if (sessionId == 0 && sessionsEnabled) CreateSession();
        macroFailed = false;
        handled = RunMacro("OnWWWQuery");
        // A procedure that failed before it wrote a byte of its page (at most its header
        // lines) would leave the browser an empty page with a success status; the log holds
        // the error.
        if (handled && macroFailed) answerFailed();
    }
    if (!handled && !project) {
        Log("Project not open");
        // Not served, and said so: no client or monitor takes it for the page asked for.
        const char* head = "Status: 503 Service Unavailable\r\nContent-type: text/html\r\n\r\n";
        response->WriteHuge(head, static_cast<int32_t>(std::strlen(head)));
        SendMessagePage("Unhandled Request", "This service is down. Please retry another time.");
        handled = true;
    }
    if (!handled) {
        Log("Cound not find Handler.");
        SendMessagePage("Unhandled Request", "Nothing to execute");
    }
}

// ---- Macros ----

bool TKEPService::RunMacro(const char* name) {
    Log("Looking for Macro:");
    Log(name);
    if (!project) return false;
    bool found = false;
    for (int i = 0; project && i < project->GetCount(); ++i) {
        TRynFamily* family = project->FamilyAt(i);
        auto* module = static_cast<TModuleObject*>(family->FindObjectByKind(okModule, nullptr));
        if (!module) continue;
        for (int k = 0; k < module->procedureNames.GetCount(); ++k) {
            if (std::strcmp(static_cast<const char*>(module->procedureNames.At(k)), name) != 0)
                continue;
            found = true;
            const std::string fullName = family->FullObjectName(module, 80);
            Log(format("Calling %s", name));
            const int16_t result = ExecModuleMacro(fullName.c_str(), name);
            if (result < 0) {
                char buffer[256] = {};
                macroFailed = true;
                Log(format("Error %d occurred while executing %s", result, name));
                RynGetLastError(buffer, 255);
                Log(buffer);
                const int16_t pos = RynGetLastErrorPos(buffer, 255);
                Log(format("Line %d", pos));
            } else {
                Log("Macro successfully terminated");
            }
        }
    }
    return found;
}

int16_t TKEPService::ExecModuleMacro(const char* objectName, const char* procedureName) {
    Log(format("Running macro %s %s", objectName, procedureName));
    TRynFamily* family = nullptr;
    TRynObject* object = nullptr;
    if (project) project->FindObject(objectName, family, object);
    int16_t result = -1;
    if (family && object && object->GetKind() == okModule) {
        const std::string program =
            static_cast<TModuleObject*>(object)->GetProgramPath().substr(0, kMaxPath);
        result = RynLoadProgram(program.c_str());
        if (result >= 0) {
            const TableHdl table = RynTableCreate(family->relation);
            char tokens[256] = {};
            char text[256] = {};
            result = engine.Tokenize ? engine.Tokenize(table, tokens, procedureName) : -1;
            if (result == 0) {
                result = engine.ExecMacro ? engine.ExecMacro(table, text, tokens, 255, 0) : -1;
                if (result < 0) {
                    Log("Error in Macro: ");
                    char error[256] = {};
                    RynGetLastError(error, 255);
                    StrLCat(text, error, 255);
                    Log(text);
                    const int16_t pos = RynGetLastErrorPos(tokens, 255);
                    tokens[255] = '\0';
                    Log(format("Line %hd: %s", pos, tokens));
                }
            }
            if (table > 0) RynTableDelete(table);
            closeReport();
            RynUnloadProgram();
        }
    }
    Log("Macro run");
    return result;
}

// ---- Script commands ----

namespace {

const char* textArgument(CommandParamBlock* params) {
    if (!params || !params->Items[2].Value) return "";
    return static_cast<const char*>(params->Items[2].Value);
}

double numberArgument(CommandParamBlock* params) {
    if (!params || !params->Items[2].Value) return 0;
    double v = 0;
    std::memcpy(&v, params->Items[2].Value, sizeof v);
    return v;
}

}  // namespace

int16_t TKEPService::ExecCommand(uint16_t command, CommandParamBlock* params) {
    switch (command) {
        case 1:
            return static_cast<int16_t>(RunReport(textArgument(params)));
        case 65:
            return static_cast<int16_t>(CreateReport(textArgument(params)));
        case 70:
            return static_cast<int16_t>(PrintDocument());
        case 73:
            if (params && params->Items[0].Value) {
                const double v = sessionId;
                std::memcpy(params->Items[0].Value, &v, sizeof v);
            }
            return 0;
        case 74:
            sessionsEnabled = numberArgument(params) != 0;
            return 0;
        default:
            return static_cast<int16_t>(0xFFFE);
    }
}

void TKEPService::closeReport() {
    if (report) {
        // The source made by CreateReport: the mask no longer holds it after a print run.
        TDataSource* source = reportSource;
        if (report->mask) report->mask->SetDataSource(nullptr);
        delete source;
        delete report;
    }
    report = nullptr;
    reportSource = nullptr;
    reportName.clear();
}

int TKEPService::CreateReport(const char* name) {
    Log("Opening Report:");
    Log(name);
    if (!response) {
        Log("Document not open");
        return -1;
    }
    TRynFamily* family = nullptr;
    TRynObject* object = nullptr;
    if (project) project->FindObject(name, family, object);
    if (!family || !object || object->GetKind() != okReport) {
        Log("Report not found");
        return -1;
    }
    closeReport();
    // Only a report that loads completely is printed.
    auto loaded = std::make_unique<TRynReport>(true);
    {
        // Read in one piece: the report reads its file field by field.
        TFileStream file(object->GetFile().substr(0, kMaxPath).c_str(), TFileStream::omRead);
        const int32_t size = file.GetStatus() == 0 ? file.GetSize() : -1;
        std::string bytes(size > 0 ? size_t(size) : 0, '\0');
        if (size > 0) file.ReadHuge(bytes.data(), size);
        TMemStream copy(0, 4096);
        copy.WriteHuge(bytes.data(), int32_t(bytes.size()));
        copy.Seek(0);
        if (size < 0 || file.GetStatus() != 0 || loaded->Load(copy) != 0) {
            Log("Report not found");
            return -1;
        }
    }
    // Logo files are read from the project's folder only.
    SetLogoFolder(std::filesystem::path(projectPath).parent_path().string().c_str());
    try {
        auto source = std::make_unique<TRynReportSource>(family->relation);
        loaded->mask->SetDataSource(source.get());
        reportSource = source.release();
    } catch (const XDataSource& e) {
        Log(e.Text());
        Log("Report not found");
        return -1;
    }
    report = loaded.release();
    reportName = object->GetName().substr(0, kMaxPath);
    return 0;
}

int TKEPService::PrintDocument() {
    Log("Printing document");
    if (!response || !report) {
        Log("Document not open");
        return -1;
    }
    TDataSource* source = report->mask->GetSource();
    const TableHdl t = source ? source->GetTableHandle() : 0;
    if (t) {
        RynTableAttach(t);
        RynTableFirst(t);
        RynSetPrimaryTable(t);
    }
    int printed = 0;
    {
        TwkPrinter printer;
        TRynCompiler compiler;
        TStreamSpooler spooler(reportName.c_str(), response, 2, &printer);
        if (pictures) spooler.pictureFolder = pictures.get();
        printed = report->Print(source, &compiler, spooler);
    }
    // Pictures no page has shown for their lifetime go once the print has stamped those it
    // shows: removed before it, a picture it shows again would be missing meanwhile for a
    // browser that asks for it (the server serves the folder beside the extension).
    if (pictures) pictures->RemoveOld(std::time(nullptr));
    closeReport();
    // A print broken off (a band that fits no page, a table that fails, a client gone) is
    // no document: the procedure learns it as the command's failure.
    if (printed != 0) {
        Log("Document not printed");
        return -1;
    }
    Log("Document printed");
    return 0;
}

int TKEPService::RunReport(const char* name) {
    CreateReport(name);
    return PrintDocument();
}

std::string TKEPService::PictureFolder() const {
    return (std::filesystem::path(projectFolder) / "pictures").string();
}

// ---- Host procedures ----

uint16_t TKEPService::CgiMsgProc(const char* caption, const char* text, uint16_t) {
    try {
        if (g_service && g_service->response) g_service->SendMessagePage(caption, text);
    } catch (...) {
    }
    return 1;
}

uint16_t TKEPService::CgiExecProc(uint16_t, uint16_t command, CommandParamBlock* params) {
    try {
        if (!g_service) return 0xFFFE;
        return static_cast<uint16_t>(g_service->ExecCommand(command, params));
    } catch (...) {
        if (g_service) g_service->Log("Command failed");
        return static_cast<uint16_t>(-1);
    }
}

int16_t TKEPService::CgiGetVarProc(const char* name, char* buffer, uint16_t size) {
    try {
        if (!g_service || !g_service->request || !name || !buffer) return 0;
        return g_service->request->GetServerVariable(name, buffer, size + 1) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void TKEPService::CgiWriteProc(const char* text) {
    try {
        if (!g_service || !g_service->response || !text) return;
        g_service->response->WriteHuge(text, static_cast<int32_t>(std::strlen(text)));
    } catch (...) {
    }
}

void TKEPService::CgiReadProc(void* buffer, int16_t count) {
    try {
        if (!g_service || !g_service->response || !buffer || count <= 0) return;
        g_service->response->ReadHuge(buffer, count);
    } catch (...) {
    }
}

}  // namespace kep

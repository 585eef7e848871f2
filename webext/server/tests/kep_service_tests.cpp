// The service: built-in actions, sessions, the macro runner, the script commands and the
// request log, over a project in a temporary folder.  The engine's procedure runner is
// replaced by procedures of the test (what a procedure "does" is a C++ function here); the
// project, its relation and the compiled module are real.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/cp1252.h"
#include "vortelle.h"
#include "webext/foundation/picture_folder.h"
#include "webext/foundation/tests/image_fixtures.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/answer_spool.h"
#include "webext/server/cgi.h"
#include "webext/server/kep_service.h"
#include "webext/server/project.h"
#include "webext/server/report.h"
#include "webext/server/static_elements.h"

namespace kep {

namespace fs = std::filesystem;

namespace {

// One request as the web server hands it over, and what the extension wrote.
struct FakeRequest {
    ExtensionControlBlock ecb{};
    std::string method = "GET";
    std::string query;
    std::string cookie;
    std::string body;     // what the server has read of the body
    std::string unread;   // the rest, handed out by ReadClient
    std::function<void()> beforeRead;  // called as ReadClient is asked
    std::function<void()> beforeWrite;  // called as WriteClient is asked
    std::string address = "127.0.0.1";
    std::string output;
    bool failWrites = false;

    explicit FakeRequest(std::string q = "", std::string c = "")
        : query(std::move(q)), cookie(std::move(c)) {
        ecb.size = sizeof ecb;
        ecb.connection = reinterpret_cast<ExtensionConnectionId>(this);
        ecb.WriteClient = [](ExtensionConnectionId c, const void* buf, uint32_t* n, uint32_t) {
            auto* self = reinterpret_cast<FakeRequest*>(c);
            if (self->beforeWrite) self->beforeWrite();
            if (self->failWrites) throw std::runtime_error("client gone");
            self->output.append(static_cast<const char*>(buf), *n);
            return 1;
        };
        ecb.ReadClient = [](ExtensionConnectionId c, void* buf, uint32_t* n) {
            auto* self = reinterpret_cast<FakeRequest*>(c);
            if (self->beforeRead) self->beforeRead();
            *n = static_cast<uint32_t>(std::min<size_t>(*n, std::min<size_t>(7, self->unread.size())));
            std::memcpy(buf, self->unread.data(), *n);
            self->unread.erase(0, *n);
            return 1;
        };
        ecb.GetServerVariable = [](ExtensionConnectionId c, const char* name, void* buf,
                                   uint32_t* size) {
            auto* self = reinterpret_cast<FakeRequest*>(c);
            std::string value;
            if (std::strcmp(name, "HTTP_COOKIE") == 0 && !self->cookie.empty())
                value = self->cookie;
            else if (std::strcmp(name, "REQUEST_METHOD") == 0)
                value = self->method;
            else if (std::strcmp(name, "REMOTE_ADDR") == 0)
                value = self->address;
            else if (std::strcmp(name, "CONTENT_LENGTH") == 0)
                value = std::to_string(self->body.size() + self->unread.size());
            else {
                *size = 0;
                return 0;
            }
            if (*size < value.size() + 1) {
                *size = static_cast<uint32_t>(value.size() + 1);
                return 0;
            }
            std::memcpy(buf, value.c_str(), value.size() + 1);
            *size = static_cast<uint32_t>(value.size() + 1);
            return 1;
        };
    }
    ExtensionControlBlock* block() {
        ecb.method = method.c_str();
        ecb.queryString = query.c_str();
        ecb.data = reinterpret_cast<const uint8_t*>(body.data());
        ecb.availableBytes = static_cast<uint32_t>(body.size());
        ecb.totalBytes = static_cast<uint32_t>(body.size() + unread.size());
        return &ecb;
    }
};

// Holds the thread that enters it until it is opened (at most 20 s).
struct Gate {
    void Enter() {
        std::unique_lock<std::mutex> lk(m);
        entered = true;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(20), [&] { return opened; });
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::seconds(20), [&] { return entered; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lk(m);
            opened = true;
        }
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, opened = false;
};

// The procedures "run" by the stand-in engine, by name.
std::map<std::string, std::function<int16_t()>> g_procedures;
std::vector<RegisteredCommand> g_registered;
HostExecProc g_execProc = nullptr;

EngineMacroApi fakeEngine() {
    EngineMacroApi api;
    api.InitCommands = [] { g_registered.clear(); };
    api.RegisterCommands = [](uint16_t n, const RegisteredCommand* c) -> int16_t {
        g_registered.assign(c, c + n);
        return 230;
    };
    api.SetExecProc = [](HostExecProc p) { g_execProc = p; };
    api.Tokenize = [](TableHdl, void* tokens, const char* text) -> int16_t {
        std::strncpy(static_cast<char*>(tokens), text, 255);
        return 0;
    };
    api.ExecMacro = [](TableHdl, char* result, const void* tokens, uint16_t, uint16_t) -> int16_t {
        result[0] = 0;
        const auto it = g_procedures.find(static_cast<const char*>(tokens));
        return it == g_procedures.end() ? -1 : it->second();
    };
    return api;
}

void write(const char* text) {
    TKEPService::CgiWriteProc(text);
}

// A command of the extension as the engine calls it: result buffer, object, one argument.
double command(uint16_t code, const char* text = nullptr, double number = 0,
               int16_t* answer = nullptr) {
    char result[256] = {};
    double object = 0;
    CommandParamBlock block{};
    block.Items[0] = {'R', result};
    block.Items[1] = {'R', &object};
    if (text)
        block.Items[2] = {'S', const_cast<char*>(text)};
    else
        block.Items[2] = {'R', &number};
    const uint16_t a = g_execProc(230, code, &block);
    if (answer) *answer = static_cast<int16_t>(a);
    double v = 0;
    std::memcpy(&v, result, sizeof v);
    return v;
}

class KepServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        char pattern[] = "/tmp/kepservice-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        g_procedures.clear();
        // The relation and a module with procedures (the compiled program is what the
        // service reads the procedure names from).
        const auto fields = [](uint16_t, FieldSpec* def, void*) {
            std::strcpy(def->Name, "NAME");
            def->Type = 1;
            def->Size.Length = 30;
        };
        ASSERT_EQ(RynRltnCreate((dir / "KUNDEN.REL").c_str(), "", 0, 1, fields, nullptr, 0), 0);
        module("WEB.MOD", {"OnWWWQuery", "OnOpenCgi", "OnCloseCgi", "onwwwquery"});
        module("ZWEI.MOD", {"OnWWWQuery"});
        module("NEBEN.MOD", {"OnWWWQuery"});
    }
    void TearDown() override {
        service.reset();
        RynRltnCloseAll();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void module(const std::string& file, const std::vector<std::string>& procedures) {
        std::string source;
        for (const auto& p : procedures)
            source += "PROCEDURE " + p + ": REAL\r\n  RETURN 0\r\nENDPROC\r\n";
        std::ofstream(dir / file, std::ios::binary) << source;
        ASSERT_EQ(RynRltnCompileProgram(0, (dir / file).c_str()), 0) << file;
    }

    // Family Kunden: module WEB, a report; family Zwei: modules ZWEI and NEBEN (the second
    // is never searched).
    void writeProject(const std::string& adminPassword) {
        TRynProject p;
        p.title = "Kunden";
        p.SetAdministrationPassword(adminPassword);
        auto* kunden = new TRynFamily;
        kunden->name = "Kunden";
        kunden->relationPath = "KUNDEN.REL";
        auto* web = new TModuleObject;
        web->SetName("Web");
        web->SetFile("WEB.MOD");
        kunden->Insert(web);
        auto* liste = new TReportObject;
        liste->SetName("Liste");
        liste->SetFile("LISTE.BER");
        kunden->Insert(liste);
        p.AddFamily(kunden);
        auto* zwei = new TRynFamily;
        zwei->name = "Zwei";
        zwei->relationPath = "KUNDEN.REL";
        for (const char* m : {"ZWEI", "NEBEN"}) {
            auto* o = new TModuleObject;
            o->SetName(m);
            o->SetFile(std::string(m) + ".MOD");
            zwei->Insert(o);
        }
        p.AddFamily(zwei);
        // (the extension's streams take Windows-1252 names)
        const std::string name = platform::text::utf8ToCp1252Lossy((dir / "KEP.PRJ").string());
        TFileStream s(name.c_str(), TFileStream::omCreate);
        p.Save(s);
    }

    // `settings` is called before the service starts.
    void start(const std::string& adminPassword = "Geheim",
               const std::function<void(TKEPService&)>& settings = nullptr) {
        writeProject(adminPassword);
        launch(settings);
    }
    // Starts the service on the project file written.
    void launch(const std::function<void(TKEPService&)>& settings = nullptr) {
        service = std::make_unique<TKEPService>();
        service->SetEngineApi(fakeEngine());
        service->SetClock([this] { return clock; });
        if (settings) settings(*service);
        service->Init("/opt/kep/libkep32cgi.so", (dir / "log.txt").string(),
                      (dir / "KEP.PRJ").string());
    }

    std::string get(const std::string& query, const std::string& cookie = "") {
        FakeRequest r(query, cookie);
        service->HandleRequest(r.block());
        return r.output;
    }

    std::string logText() const {
        std::ifstream in(dir / "log.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string logSince(size_t& mark) const {
        const std::string all = logText();
        const std::string tail = all.substr(std::min(mark, all.size()));
        mark = all.size();
        return tail;
    }

    static std::string page(const std::string& title, const std::string& text) {
        return "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD><BODY><H1>" + title + "</H1><P>" +
               text + "</BODY></HTML>\r\n";
    }

    fs::path dir;
    std::time_t clock = 920797500;  // 7 March 1999 09:05 UTC
    std::unique_ptr<TKEPService> service;
};

TEST_F(KepServiceTest, StartLogsOpensTheProjectAndRegistersTheCommands) {
    int opened = 0;
    g_procedures["OnOpenCgi"] = [&] { return static_cast<int16_t>(++opened, 0); };
    start();
    ASSERT_NE(service->GetProject(), nullptr);
    EXPECT_EQ(opened, 1);
    const std::string prj = (dir / "KEP.PRJ").string();
    EXPECT_EQ(
        logText(),
        "3/7/1999 09:05\r\nStarting KEP CGI Server\r\n/opt/kep/libkep32cgi.so\r\n"
        "Version is 200.74\r\n\r\nOpening project:\r\n" +
            prj +
            "\r\nProject is open\r\n"
            "Looking for Macro:\r\nOnOpenCgi\r\nCalling OnOpenCgi\r\n"
            "Running macro Kunden.Web OnOpenCgi\r\nMacro run\r\nMacro successfully terminated\r\n");

    ASSERT_EQ(g_registered.size(), 10u);
    ASSERT_NE(g_execProc, nullptr);
    const struct {
        uint16_t code;
        const char *english, *german, *types;
        uint16_t count;
        char result;
    } expected[] = {{1, "Run", "Drucken", "SR", 1, ' '},
                    {65, "Create", "Erzeugen", "S", 1, 'O'},
                    {70, "PrintDocument", "DokumentDrucken", "R", 0, ' '},
                    {73, "GetSessionId", "GibSitzungsNr", "", 0, 'R'},
                    {74, "CgiEnableSession", "CgiSitzung", "R", 1, ' '}};
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k < 2; ++k) {
            const RegisteredCommand& c = g_registered[2 * i + k];
            SCOPED_TRACE(expected[i].english);
            const uint16_t code = c.Code, count = c.ArgumentCount;  // packed fields
            EXPECT_EQ(code, expected[i].code);
            EXPECT_STREQ(c.Name, k == 0 ? expected[i].english : expected[i].german);
            EXPECT_STREQ(c.ArgumentTypes, expected[i].types);
            EXPECT_EQ(count, expected[i].count);
            EXPECT_EQ(c.ResultType, expected[i].result);
        }
    }
}

TEST_F(KepServiceTest, ARequestRunsOnWWWQueryOfTheFirstModuleOfEveryFamily) {
    std::vector<std::string> ran;
    g_procedures["OnWWWQuery"] = [&] {
        write("Content-type: text/html\r\n\r\n<P>Kunden</P>");
        ran.push_back("OnWWWQuery");
        return int16_t{0};
    };
    start();
    size_t mark = logText().size();
    EXPECT_EQ(get("Seite=1"),
              "Content-type: text/html\r\n\r\n<P>Kunden</P>"
              "Content-type: text/html\r\n\r\n<P>Kunden</P>");
    // Kunden.Web and Zwei.ZWEI; never Zwei.NEBEN, never "onwwwquery".
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(logSince(mark),
              "3/7/1999 09:05\r\n0: GET, Seite=1\r\nLooking for Macro:\r\nOnWWWQuery\r\n"
              "Calling OnWWWQuery\r\nRunning macro Kunden.Web OnWWWQuery\r\nMacro run\r\n"
              "Macro successfully terminated\r\n"
              "Calling OnWWWQuery\r\nRunning macro Zwei.ZWEI OnWWWQuery\r\nMacro run\r\n"
              "Macro successfully terminated\r\n\r\n");
}

TEST_F(KepServiceTest, BuiltInActions) {
    start();
    const struct {
        const char* query;
        std::string answer;
    } cases[] = {
        {"action=project&cmd=open", page("Unhandled Request", "Project KEP already open.")},
        {"Action=Macro", page("Unhandled Request", "Macro not yet supported.")},
        {"Action=Session&Cmd=Terminate", page("Success", "Session terminated.")},
        {"Action=Project&Cmd=Close",
         page("Unhandled Request", "You aren't granted Administration Rights for Project KEP.")},
        {"Action=Project&Cmd=Close&Password=falsch",
         page("Unhandled Request", "You aren't granted Administration Rights for Project KEP.")},
        // Not built in: OnWWWQuery runs (and writes nothing here).
        {"Action=Project", ""},
        {"Action=Session&Cmd=Other", ""},
        {"Action=Project&Cmd=Close&Password=gEHEIM",
         page("Success", "Project KEP has been closed.")},
        // Not served, and said so: no client or monitor takes it for the page asked for.
        {"", "Status: 503 Service Unavailable\r\nContent-type: text/html\r\n\r\n" +
                 page("Unhandled Request", "This service is down. Please retry another time.")},
        {"Action=Project&Cmd=Close", page("Unhandled Request", "No Project open.")},
        {"Action=Project&Cmd=Open", page("Success", "Project KEP has been opened.")},
    };
    g_procedures = {{"OnWWWQuery", [] { return int16_t{0}; }}};
    for (const auto& c : cases) EXPECT_EQ(get(c.query), c.answer) << c.query;
    // Modules without OnWWWQuery.
    for (int i = 0; i < service->GetProject()->GetCount(); ++i) {
        for (int k = 0; k < service->GetProject()->FamilyAt(i)->GetCount(); ++k) {
            auto* o = service->GetProject()->FamilyAt(i)->ObjectAt(k);
            if (o->GetKind() == okModule) static_cast<TModuleObject*>(o)->procedureNames.FreeAll();
        }
    }
    EXPECT_EQ(get(""), page("Unhandled Request", "Nothing to execute"));
    EXPECT_NE(logText().find("Cound not find Handler.\r\n"), std::string::npos);
    EXPECT_NE(logText().find("Project not open\r\n"), std::string::npos);
}

TEST_F(KepServiceTest, AProjectWithoutAdministrationPasswordClosesForAnybody) {
    start("");
    EXPECT_EQ(get("Action=Project&Cmd=Close"), page("Success", "Project KEP has been closed."));
}

TEST_F(KepServiceTest, AProjectThatDoesNotOpen) {
    service = std::make_unique<TKEPService>();
    service->SetEngineApi(fakeEngine());
    service->Init("lib", (dir / "log.txt").string(), (dir / "FEHLT.PRJ").string());
    EXPECT_EQ(service->GetProject(), nullptr);
    EXPECT_NE(logText().find("Open failed\r\n"), std::string::npos);
    EXPECT_EQ(get("Action=Project&Cmd=Open"), page("Unhandled Request", "Open failed"));
    EXPECT_EQ(get(""), "Status: 503 Service Unavailable\r\nContent-type: text/html\r\n\r\n" +
                           page("Unhandled Request",
                                "This service is down. Please retry another time."));

    TKEPService second;
    second.SetEngineApi(fakeEngine());
    EXPECT_EQ(second.Init("lib", (dir / "log2.txt").string(), (dir / "").string()), -1);
}

TEST_F(KepServiceTest, ARelationThatDidNotOpenWithTheProjectOpensAtTheNextRequest) {
    // Held by another station or missing when the service started: the relation is gone.
    fs::rename(dir / "KUNDEN.REL", dir / "KUNDEN.WEG");
    start();
    ASSERT_NE(service->GetProject(), nullptr);
    EXPECT_NE(logText().find("Error -1 while opening Kunden\r\n"), std::string::npos);
    TRynFamily* kunden = service->GetProject()->FamilyAt(0);
    ASSERT_EQ(kunden->relation, 0);

    // Still gone: each request tries again and says so.
    size_t mark = logText().size();
    get("");
    EXPECT_NE(logSince(mark).find("Error -1 while opening Kunden\r\n"), std::string::npos);
    EXPECT_EQ(kunden->relation, 0);

    // Free again: the next request opens it, and both families work on it.
    fs::rename(dir / "KUNDEN.WEG", dir / "KUNDEN.REL");
    std::vector<uint8_t> seen;
    g_procedures["OnWWWQuery"] = [&] {
        for (int i = 0; i < service->GetProject()->GetCount(); ++i)
            seen.push_back(service->GetProject()->FamilyAt(i)->relation);
        return int16_t{0};
    };
    get("");
    EXPECT_EQ(logSince(mark).find("while opening"), std::string::npos);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_NE(seen[0], 0);
    EXPECT_EQ(seen[1], seen[0]);
    const uint8_t relation = kunden->relation;
    get("");
    EXPECT_EQ(kunden->relation, relation);
}

TEST_F(KepServiceTest, FamiliesOpenInOrderThoughAnEarlierOneOpensLate) {
    // A compiled module names relations by the numbers they get in family order: a family
    // that is missing at the start must not let the ones after it take its number.
    const auto fields = [](uint16_t, FieldSpec* def, void*) {
        std::strcpy(def->Name, "ORT");
        def->Type = 1;
        def->Size.Length = 20;
    };
    ASSERT_EQ(RynRltnCreate((dir / "ORTE.REL").c_str(), "", 0, 1, fields, nullptr, 0), 0);
    {
        TRynProject p;
        p.title = "Kunden";
        for (const char* name : {"Orte", "Kunden"}) {
            auto* family = new TRynFamily;
            family->name = name;
            family->relationPath = std::string(name) == "Orte" ? "ORTE.REL" : "KUNDEN.REL";
            auto* web = new TModuleObject;
            web->SetName("Web");
            web->SetFile("WEB.MOD");
            family->Insert(web);
            p.AddFamily(family);
        }
        TFileStream s((dir / "KEP.PRJ").c_str(), TFileStream::omCreate);
        p.Save(s);
    }
    fs::rename(dir / "ORTE.REL", dir / "ORTE.WEG");
    launch();
    ASSERT_NE(service->GetProject(), nullptr);
    TRynFamily* orte = service->GetProject()->FamilyAt(0);
    TRynFamily* kunden = service->GetProject()->FamilyAt(1);
    EXPECT_EQ(orte->relation, 0);
    EXPECT_EQ(kunden->relation, 0);
    EXPECT_NE(logText().find("Error -1 while opening Orte\r\nThe families after Orte open when "
                             "it opens\r\n"),
              std::string::npos);

    fs::rename(dir / "ORTE.WEG", dir / "ORTE.REL");
    get("");
    // The numbers of a start with every relation there.
    const struct {
        TRynFamily* family;
        const char* file;
    } expected[] = {{orte, "ORTE"}, {kunden, "KUNDEN"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(expected[i].family->relation, i + 1);
        char name[64] = {};
        RynRltnGetName(expected[i].family->relation, name, sizeof name, 0);
        EXPECT_STREQ(name, expected[i].file);
    }
}

TEST_F(KepServiceTest, SessionsAreIssuedCheckedAndForgotten) {
    double seen = -1;
    g_procedures["OnWWWQuery"] = [&] {
        seen = command(73);
        return int16_t{0};
    };
    start();
    const std::string created = get("Action=Session&Cmd=Create");
    const std::string prefix = "Content-type: text/html\r\nSet-Cookie: SessionId=";
    ASSERT_EQ(created.compare(0, prefix.size(), prefix), 0) << created;
    const size_t end = created.find(';', prefix.size());
    const std::string id = created.substr(prefix.size(), end - prefix.size());
    EXPECT_EQ(created.substr(end),
              "; Path=/; HttpOnly; SameSite=Lax\r\n\r\n" + page("Success", "Session created."));
    const long number = std::stol(id);
    EXPECT_GE(number, 1);
    EXPECT_LE(number, 2147483647L);

    get("", "a=1; SessionId=" + id);
    EXPECT_EQ(seen, number);
    // Numbers never issued count as none, whatever they look like.
    for (const std::string& bad :
         {std::string("abc"), std::string("-5"), std::string("1099511627776"),
          std::string(300, '7'), std::to_string(number + 1), std::string("0")}) {
        seen = -1;
        get("", "SessionId=" + bad);
        EXPECT_EQ(seen, 0) << bad;
    }
    // Live for 30 minutes after the last use.
    clock += 29 * 60;
    get("", "SessionId=" + id);
    EXPECT_EQ(seen, number);
    clock += 30 * 60;
    get("", "SessionId=" + id);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(service->LiveSessionCount(), 0u);

    // Terminate forgets the number.
    const std::string again = get("Action=Session&Cmd=Create");
    const std::string id2 =
        again.substr(prefix.size(), again.find(';', prefix.size()) - prefix.size());
    get("Action=Session&Cmd=Terminate", "SessionId=" + id2);
    get("", "SessionId=" + id2);
    EXPECT_EQ(seen, 0);
}

TEST_F(KepServiceTest, AnAutomaticSessionSendsItsCookieWithTheProceduresHeader) {
    std::string body;
    start();
    g_procedures["OnWWWQuery"] = [&] {
        int16_t a = 0;
        command(74, nullptr, 1, &a);
        EXPECT_EQ(a, 0);
        write(body.c_str());
        return int16_t{0};
    };
    body = "Content-type: text/html\r\n\r\n<P>x";
    std::string out = get("");
    ASSERT_TRUE(service->GetSessionsEnabled());
    out = get("");
    EXPECT_EQ(out.rfind("Set-Cookie: SessionId=", 0), 0u) << out;
    EXPECT_NE(out.find("; Path=/; HttpOnly; SameSite=Lax\r\nContent-type: text/html\r\n\r\n<P>x"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Set-Cookie", 10), std::string::npos);

    body = "<P>ohne Kopf";
    out = get("");
    EXPECT_EQ(out.rfind("Content-type: text/html\r\nSet-Cookie: SessionId=", 0), 0u) << out;
    EXPECT_NE(out.find("SameSite=Lax\r\n\r\n<P>ohne Kopf"), std::string::npos) << out;
}

TEST_F(KepServiceTest, TheLogMasksPasswordsAndEscapesControlBytes) {
    start();
    size_t mark = logText().size();
    FakeRequest r("a=1&Password=Geheim&xPASSx=z&c=%0A\x01\x7f\\", "");
    r.method = "POST";
    r.body = "user=x&pass=geheim\r\n";
    service->HandleRequest(r.block());
    const std::string log = logSince(mark);
    EXPECT_NE(log.find("0: POST, a=1&Password=***&xPASSx=***&c=%0A\\x01\\x7F\\x5C\r\n"
                       "user=x&pass=***\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("eheim"), std::string::npos);
}

TEST_F(KepServiceTest, MessagePagesTakeAnyLengthEscaped) {
    const std::string text = std::string(1000, 'x') + "<script>&";
    g_procedures["OnWWWQuery"] = [&] {
        TKEPService::CgiMsgProc("<b>Titel</b>", text.c_str(), 0);
        return int16_t{0};
    };
    start();
    EXPECT_EQ(get(""),
              page("&lt;b&gt;Titel&lt;/b&gt;", std::string(1000, 'x') + "&lt;script&gt;&amp;") +
                  page("&lt;b&gt;Titel&lt;/b&gt;", std::string(1000, 'x') + "&lt;script&gt;&amp;"));
}

TEST_F(KepServiceTest, AFailingProcedureLogsItsErrorAndTheNextRequestIsServed) {
    g_procedures["OnWWWQuery"] = [] {
        write("vorher");
        return int16_t{-5};
    };
    start();
    size_t mark = logText().size();
    EXPECT_EQ(get(""), "vorhervorher");
    const std::string log = logSince(mark);
    EXPECT_NE(log.find("Running macro Kunden.Web OnWWWQuery\r\nError in Macro: \r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Macro run\r\nError -5 occurred while executing OnWWWQuery\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\r\nLine "), std::string::npos);
    g_procedures["OnWWWQuery"] = [] {
        write("danach");
        return int16_t{0};
    };
    EXPECT_EQ(get(""), "danachdanach");
}

TEST_F(KepServiceTest, AProcedureThatFailsBeforeWritingAnswersAnErrorPage) {
    const std::string errorPage =
        "Status: 500 Internal Server Error\r\nContent-type: text/html\r\n\r\n" +
        page("Unhandled Request", "The request could not be answered.");
    std::vector<std::string> pieces;
    int16_t answer = 0;
    bool first = true;  // the procedure of the first family writes, the second does nothing
    g_procedures["OnWWWQuery"] = [&] {
        if (!first) return int16_t{0};
        first = false;
        for (const std::string& piece : pieces) write(piece.c_str());
        return answer;
    };
    start();
    // A failure before the first byte of the page (as a save that finds the disk full after
    // the procedure wrote its header lines) is answered with the error page; the header
    // lines are dropped.  Once the page has begun, what was written stands.
    const std::string head = "Content-type: text/html\r\n\r\n";
    const struct {
        std::vector<std::string> pieces;
        int16_t answer;
        std::string out;
    } cases[] = {
        {{}, -101, errorPage},
        {{"Content-type: text/html\r\n", "\r\n"}, -3, errorPage},
        {{"Content-ty", "pe: text/html\r", "\nX-A: b\r\n\r", "\n"}, -3, errorPage},
        {{head, "<P>x"}, -3, head + "<P>x"},
        {{"<P>ohne Kopf"}, -3, "<P>ohne Kopf"},
        {{"ohne"}, -3, "ohne"},
        {{"Location: /\r\n\r\n"}, 0, "Location: /\r\n\r\n"},
        {{}, 0, ""},  // one that succeeds without a byte is taken at its word
    };
    for (const auto& c : cases) {
        pieces = c.pieces;
        answer = c.answer;
        first = true;
        EXPECT_EQ(get(""), c.out) << (pieces.empty() ? "" : pieces[0]) << " " << answer;
    }
}

// A request the service finds no memory for (the server's address space nearly used up),
// for its body or on its way, is answered as failed, never as an empty page that says it
// was served; once the page has begun, what was written stands.  The next request is served.
TEST_F(KepServiceTest, ARequestWithoutMemoryIsAnsweredAsFailed) {
    const std::string errorPage =
        "Status: 500 Internal Server Error\r\nContent-type: text/html\r\n\r\n" +
        page("Unhandled Request", "The request could not be answered.");
    std::string before;  // what the procedure writes before memory runs out
    g_procedures["OnWWWQuery"] = [&]() -> int16_t {
        write(before.c_str());
        throw std::bad_alloc();
    };
    start();
    const struct {
        std::string before, out;
    } cases[] = {
        {"", errorPage},
        {"Content-type: text/html\r\n\r\n", errorPage},
        {"Content-type: text/html\r\n\r\n<P>x", "Content-type: text/html\r\n\r\n<P>x"},
    };
    for (const auto& c : cases) {
        before = c.before;
        EXPECT_EQ(get(""), c.out) << c.before;
    }
    g_procedures["OnWWWQuery"] = [] {
        write("weiter");
        return int16_t{0};
    };
    FakeRequest upload("");
    upload.method = "POST";
    upload.body = "0123456789";
    upload.unread = "abcdefghijklmnopqrst";
    upload.beforeRead = [] { throw std::bad_alloc(); };
    service->HandleRequest(upload.block());
    EXPECT_EQ(upload.output, errorPage);
    EXPECT_EQ(get(""), "weiterweiter");
}

TEST_F(KepServiceTest, ExceptionsStayInsideAndTheMutexIsReleased) {
    FakeRequest* current = nullptr;
    g_procedures["OnWWWQuery"] = [&] {
        current->failWrites = true;
        write("x");
        TKEPService::CgiMsgProc("a", "b", 0);
        command(1, "Kunden.Liste");
        return int16_t{0};
    };
    start();
    FakeRequest r;
    current = &r;
    service->HandleRequest(r.block());
    // A message page of the service itself that cannot be written.
    g_procedures.clear();
    FakeRequest down("Action=Macro");
    down.failWrites = true;
    service->HandleRequest(down.block());
    EXPECT_EQ(down.output, "");
    g_procedures["OnWWWQuery"] = [] {
        write("weiter");
        return int16_t{0};
    };
    EXPECT_EQ(get(""), "weiterweiter");
}

TEST_F(KepServiceTest, ReportCommands) {
    std::vector<int16_t> answers;
    g_procedures["OnWWWQuery"] = [&] {
        int16_t a = 0;
        for (const char* name : {"Kunden.Fehlt", "Kunden.Web", "Kunden.Liste", "..",
                                 "Kunden..Liste", "../Kunden.Liste"}) {
            command(65, name, 0, &a);
            answers.push_back(a);
            command(1, name, 0, &a);
            answers.push_back(a);
        }
        command(70, nullptr, 0, &a);
        answers.push_back(a);
        return int16_t{0};
    };
    start();
    get("");
    ASSERT_EQ(answers.size(), 2 * (12u + 1u));
    for (int16_t a : answers) EXPECT_EQ(a, -1);
    const std::string log = logText();
    EXPECT_NE(log.find("Opening Report:\r\nKunden.Web\r\nReport not found\r\n"), std::string::npos);
    EXPECT_NE(log.find("Opening Report:\r\nKunden.Fehlt\r\nReport not found\r\nPrinting "
                       "document\r\nDocument not open\r\n"),
              std::string::npos);
    EXPECT_EQ(get("ok=1").find("Report"), std::string::npos);

    // Outside a request (as while OnOpenCgi runs) nothing prints.
    size_t mark = logText().size();
    int16_t a = 0;
    command(1, "Kunden.Liste", 0, &a);
    EXPECT_EQ(a, -1);
    command(70, nullptr, 0, &a);
    EXPECT_EQ(a, -1);
    command(65, "Kunden.Liste", 0, &a);
    EXPECT_EQ(a, -1);
    const std::string log2 = logSince(mark);
    EXPECT_NE(log2.find("Document not open"), std::string::npos);
    EXPECT_EQ(log2.find("Document printed"), std::string::npos);
    command(99, nullptr, 0, &a);
    EXPECT_EQ(static_cast<uint16_t>(a), 0xFFFE);
}

// A report that loads but cannot be printed to its end is no printed document: the command
// fails, so that the procedure does not go on as if the page were complete.
TEST_F(KepServiceTest, PrintDocumentAnswersWhetherTheReportPrinted) {
    std::vector<int16_t> answers;
    g_procedures["OnWWWQuery"] = [&] {
        int16_t a = 0;
        command(65, "Kunden.Liste", 0, &a);
        answers.push_back(a);
        command(70, nullptr, 0, &a);
        answers.push_back(a);
        return int16_t{0};
    };
    start();
    const struct {
        const char* what;
        int headerHeight;
        int16_t answer;
        const char* log;
    } cases[] = {
        {"fits the page", 200, 0, "Printing document\r\nDocument printed\r\n"},
        // (a band taller than any page never ends)
        {"taller than a page", 5000, -1, "Printing document\r\nDocument not printed\r\n"},
    };
    for (const auto& c : cases) {
        TRynReport report(false);
        report.mask->PageAt(0)->SetSize(1700, c.headerHeight);
        report.mask->PageAt(0)->InsertElement(
            0, new TLabelElement(report.mask->PageAt(0), TRect{0, 0, 600, c.headerHeight}, "Kopf"));
        ASSERT_EQ(report.SaveFile((dir / "LISTE.BER").c_str()), 0);
        answers.clear();
        size_t mark = logText().size();
        FakeRequest r;
        service->HandleRequest(r.block());
        EXPECT_EQ(answers, (std::vector<int16_t>{0, c.answer, 0, c.answer})) << c.what;
        EXPECT_NE(logSince(mark).find(c.log), std::string::npos) << c.what;
        if (c.answer == 0) {
            EXPECT_NE(r.output.find("Kopf"), std::string::npos);
        }
    }
}

// Pictures not shown for their lifetime are removed as a report prints, but never one that
// the print shows again: a browser that asks for it meanwhile (the server serves the picture
// folder beside the extension) would find it gone.
TEST_F(KepServiceTest, APrintNeverRemovesAPictureItShowsAgain) {
    g_procedures["OnWWWQuery"] = [&] {
        int16_t a = 0;
        command(65, "Kunden.Liste", 0, &a);
        command(70, nullptr, 0, &a);
        return int16_t{0};
    };
    start();
    const std::string logo = fixtures::Bmp(2, 2, 8, 0, 0, 0, std::vector<uint32_t>(256, 0xFF),
                                           std::string("\x01\x00\x00\x00\x00\x01\x00\x00", 8));
    std::ofstream(dir / "logo.bmp", std::ios::binary) << logo;
    TRynReport report(false);
    TMaskPage* page = report.mask->PageAt(0);
    page->SetSize(1700, 200);
    auto* field = new TLogoField(page, TRect{0, 0, 100, 100});
    page->InsertElement(0, field);
    SetLogoFolder(dir.c_str());  // (as the report, once loaded, has it)
    field->SetFileName((dir / "logo.bmp").c_str());
    ASSERT_EQ(field->storage, 1) << field->dib.status;
    ASSERT_EQ(report.SaveFile((dir / "LISTE.BER").c_str()), 0);

    // The logo as earlier pages showed it, and another picture, both unseen for longer than
    // their lifetime.
    const fs::path pictures = dir / "pictures";
    TPictureFolder folder(pictures.string(), kep::TKEPService::kPictureLifetime);
    const std::string shown = folder.Store(logo, ".BMP");
    const std::string gone = folder.Store("GIF89a", ".GIF");
    ASSERT_FALSE(shown.empty());
    ASSERT_FALSE(gone.empty());
    const timespec old[2] = {{std::time(nullptr) - 2 * kep::TKEPService::kPictureLifetime, 0},
                             {std::time(nullptr) - 2 * kep::TKEPService::kPictureLifetime, 0}};
    for (const std::string& name : {shown, gone})
        ASSERT_EQ(::utimensat(AT_FDCWD, (pictures / name).c_str(), old, 0), 0);

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, pictures.c_str(), IN_DELETE | IN_MOVED_FROM), 0);
    const std::string answer = get("");
    EXPECT_NE(answer.find(shown), std::string::npos) << answer;
    // What left the folder meanwhile, as the system saw it go.
    std::vector<std::string> left;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            if (e->len) left.emplace_back(e->name);
            at += sizeof(inotify_event) + e->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(left, std::vector<std::string>{gone});
    EXPECT_TRUE(fs::exists(pictures / shown));
}

TEST_F(KepServiceTest, CgiProceduresOutsideARequestDoNothing) {
    start();
    char buffer[8] = "x";
    EXPECT_EQ(TKEPService::CgiGetVarProc("REQUEST_METHOD", buffer, 7), 0);
    TKEPService::CgiWriteProc("nothing");
    TKEPService::CgiReadProc(buffer, 4);
    EXPECT_EQ(TKEPService::CgiMsgProc("a", "b", 0), 1);
    double none = command(73);
    EXPECT_EQ(none, 0);

    std::string var;
    g_procedures["OnWWWQuery"] = [&] {
        char small[4] = {};
        char big[16] = {};
        // The size counts the characters the buffer holds besides the zero.
        EXPECT_EQ(TKEPService::CgiGetVarProc("REQUEST_METHOD", small, 2), 0);
        EXPECT_EQ(TKEPService::CgiGetVarProc("REQUEST_METHOD", small, 3), 1);
        EXPECT_EQ(TKEPService::CgiGetVarProc("NO_SUCH", big, 15), 0);
        var = small;
        return int16_t{0};
    };
    get("");
    EXPECT_EQ(var, "GET");
}

TEST_F(KepServiceTest, ASecondRequestWaitsAndTimesOut) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    g_procedures["OnWWWQuery"] = [&] {
        std::unique_lock<std::mutex> lk(m);
        if (!entered) {
            entered = true;
            cv.notify_all();
            cv.wait(lk, [&] { return release; });
        }
        return int16_t{0};
    };
    start();
    service->SetRequestWait(std::chrono::milliseconds(50));
    std::thread first([&] { get(""); });
    {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return entered; });
    }
    // Answered as not served, not as the page asked for.
    EXPECT_EQ(get(""), "Status: 503 Service Unavailable\r\nContent-type: text/html\r\nRetry-After: 1\r\n\r\n" +
                           page("Unhandled Request", "Time out while waiting for access to database."));
    {
        std::lock_guard<std::mutex> lk(m);
        release = true;
    }
    cv.notify_all();
    first.join();
}

// The web server may stop the service while a request it gave up waiting for still runs
// (its drain time is over): the project is not closed under that request, and OnCloseCgi
// never runs beside its procedure.  Once no request runs, the service stops as always.
TEST_F(KepServiceTest, AStopWhileARequestRunsLeavesTheProjectToIt) {
    Gate gate;
    int closes = 0;
    g_procedures["OnWWWQuery"] = [&] {
        gate.Enter();
        write("<P>fertig</P>");
        return int16_t{0};
    };
    g_procedures["OnCloseCgi"] = [&] {
        ++closes;
        return int16_t{0};
    };
    start();
    std::string answer;
    std::thread running([&] { answer = get(""); });
    ASSERT_TRUE(gate.WaitEntered());
    service->Shutdown();
    EXPECT_EQ(closes, 0);
    EXPECT_NE(service->GetProject(), nullptr);
    gate.Open();
    running.join();
    EXPECT_NE(answer.find("<P>fertig</P>"), std::string::npos) << answer;
    service->Shutdown();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(service->GetProject(), nullptr);
    EXPECT_NE(logText().find("Project is closed"), std::string::npos);
}

TEST_F(KepServiceTest, PicturesGoToTheProjectsPictureFolder) {
    start();
    EXPECT_EQ(service->PictureFolder(), (dir / "pictures").string());
}

// The server hands over its paths as the file system spells them (UTF-8): a project in a
// folder with umlauts opens, logs beside it and keeps its pictures there.
TEST_F(KepServiceTest, AProjectInAFolderWithUmlautsOpensAndLogs) {
    const fs::path moved = dir.string() + " Müller & Söhne";
    fs::rename(dir, moved);
    dir = moved;
    start();
    EXPECT_NE(service->GetProject(), nullptr);
    EXPECT_NE(logText().find("Project is open"), std::string::npos) << logText();
    EXPECT_EQ(service->PictureFolder(), (dir / "pictures").string());
    g_procedures["OnWWWQuery"] = [] {
        write("Seite");
        return int16_t{0};
    };
    EXPECT_EQ(get(""), "SeiteSeite");
}

// A folder named in Windows-1252 bytes (copied as it was from an old share), which are no
// UTF-8: the project opens, and its pictures go to its own picture folder, not to a new
// folder of the name spelt in UTF-8 beside it.
TEST_F(KepServiceTest, AProjectInAFolderNamedInWindowsBytesKeepsItsPicturesThere) {
    const fs::path moved = dir.string() + " M\xFCller";
    fs::rename(dir, moved);
    dir = moved;
    testing::internal::CaptureStderr();
    start();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(service->GetProject(), nullptr);
    EXPECT_EQ(service->PictureFolder(), (dir / "pictures").string());
}

TEST_F(KepServiceTest, TheLogOfTheLastStartIsKeptAside) {
    start();
    get("Erster=1");
    service->Shutdown();
    const std::string first = logText();
    ASSERT_NE(first.find("Erster=1"), std::string::npos) << first;
    service.reset();
    start();
    get("Zweiter=1");
    EXPECT_EQ(logText().find("Erster=1"), std::string::npos);
    std::ifstream old(dir / "log.txt.1", std::ios::binary);
    std::stringstream kept;
    kept << old.rdbuf();
    EXPECT_EQ(kept.str(), first);
}

TEST_F(KepServiceTest, ALogThatCannotBeWrittenIsSaidOnTheErrorOutput) {
    writeProject("Geheim");
    // Its folder is no folder (as root, a folder without write permission is still written).
    const std::string logPath = (dir / "KEP.PRJ" / "log.txt").string();
    service = std::make_unique<TKEPService>();
    service->SetEngineApi(fakeEngine());
    testing::internal::CaptureStderr();
    service->Init("lib", logPath, (dir / "KEP.PRJ").string());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("libkep32cgi: the log " + logPath + " cannot be written"),
              std::string::npos)
        << said;
    // The service runs on without it.
    ASSERT_NE(service->GetProject(), nullptr);
    g_procedures["OnWWWQuery"] = [] {
        write("<P>da</P>");
        return int16_t{0};
    };
    EXPECT_NE(get("").find("<P>da</P>"), std::string::npos);

    // A log that can be written says nothing there.
    service.reset();
    testing::internal::CaptureStderr();
    start();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A flood of long requests fills no disk: the log rotates at its limit, and a long query
// is logged cut, its password still masked.
TEST_F(KepServiceTest, TheLogIsBoundedAndCutsLongLines) {
    start("Geheim", [](TKEPService& s) { s.SetLogLimit(50000); });
    const std::string query = "Password=Geheim&q=" + std::string(4000, 'x');
    for (int i = 0; i < 200; ++i) get(query);
    service->Shutdown();
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("log.txt", 0) != 0) continue;
        EXPECT_LE(entry.file_size(), 50000u) << name;
        total += entry.file_size();
    }
    EXPECT_LE(total, 50000u * (1 + TRequestLog::kGenerations));
    const std::string log = logText();
    EXPECT_EQ(log.find("eheim"), std::string::npos);
    EXPECT_NE(log.find("0: GET, Password=***&q=xxx"), std::string::npos) << log.substr(0, 300);
    const std::string logged = "0: GET, Password=***&q=" + std::string(4000, 'x');
    EXPECT_NE(log.find(" [cut: " + std::to_string(logged.size()) + " bytes]\r\n"),
              std::string::npos)
        << log.substr(0, 300);
}

// A request reads its body before it waits for its turn: while one client's upload is still
// coming in, another request is answered.
TEST_F(KepServiceTest, ABodyStillComingInHoldsUpNoOtherRequest) {
    // (the procedure runs once for each of the project's two families)
    std::string seen;
    g_procedures["OnWWWQuery"] = [&] {
        char chunk[64] = {};
        for (int i = 0; i < 3 && seen.size() < 30; ++i) {
            TKEPService::CgiReadProc(chunk, 10);
            seen.append(chunk, 10);
        }
        write("ok");
        return int16_t{0};
    };
    start();
    service->SetRequestWait(std::chrono::milliseconds(200));
    Gate reading;
    FakeRequest upload("");
    upload.method = "POST";
    upload.body = "0123456789";
    upload.unread = "abcdefghijklmnopqrst";
    upload.beforeRead = [&] { reading.Enter(); };
    std::thread first([&] { service->HandleRequest(upload.block()); });
    ASSERT_TRUE(reading.WaitEntered());
    EXPECT_EQ(get(""), "okok");
    seen.clear();
    reading.Open();
    first.join();
    EXPECT_EQ(upload.output, "okok");
    EXPECT_EQ(seen, "0123456789abcdefghijklmnopqrst");
}

// Numbered lines, `bytes` long in all: an answer whose order shows.
std::string numberedLines(size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += std::to_string(i) + std::string(90, '.') + "\r\n";
    return text;
}

// A client that takes no bytes holds up no other request: its answer, small or larger than
// memory keeps, goes out after its request has let the turn go, and arrives whole once the
// client reads.
TEST_F(KepServiceTest, AClientThatTakesNoBytesHoldsUpNoOtherRequest) {
    for (const size_t size : {size_t(2000), 3 * TAnswerSpool::kMemoryBytes}) {
        SCOPED_TRACE(size);
        const std::string large = numberedLines(size);
        bool big = true;
        g_procedures["OnWWWQuery"] = [&] {
            write(big ? large.c_str() : "ok");
            return int16_t{0};
        };
        start();
        service->SetRequestWait(std::chrono::milliseconds(200));
        Gate writing;
        FakeRequest slow("");
        slow.beforeWrite = [&] { writing.Enter(); };
        std::thread first([&] { service->HandleRequest(slow.block()); });
        EXPECT_TRUE(writing.WaitEntered());
        big = false;
        EXPECT_EQ(get(""), "okok");
        writing.Open();
        first.join();
        EXPECT_TRUE(slow.output == large + large) << slow.output.size();
        service.reset();
        RynRltnCloseAll();
    }
}

// An answer that cannot be kept (no temporary folder, or its file cannot grow) goes to the
// client as it is written, whole and in order, after what was kept; no file stays behind.
TEST_F(KepServiceTest, AnAnswerThatCannotBeKeptGoesOutAsItIsWritten) {
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    const std::string large = numberedLines(TAnswerSpool::kMemoryBytes / 3);
    g_procedures["OnWWWQuery"] = [&] {
        for (int i = 0; i < 4; ++i) write(large.c_str());
        return int16_t{0};
    };
    start();
    fs::create_directory(dir / "tmp");
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "file cannot grow" : "no temporary folder");
        setenv("TMPDIR", (dir / (full ? "tmp" : "fehlt")).c_str(), 1);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit old = limit;
        if (full) {
            // The file takes a part of a write, then no more.
            std::signal(SIGXFSZ, SIG_IGN);
            limit.rlim_cur = TAnswerSpool::kMemoryBytes / 2;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        FakeRequest whole("");
        service->HandleRequest(whole.block());
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, SIG_DFL);
        EXPECT_TRUE(whole.output == large + large + large + large + large + large + large + large)
            << whole.output.size();
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }
    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(KepServiceTest, SessionCreatesPerClientAddressAreLimited) {
    writeProject("Geheim");
    service = std::make_unique<TKEPService>();
    service->SetEngineApi(fakeEngine());
    service->SetClock([this] { return clock; });
    service->SetSessionCreatesPerSecond(2);
    service->Init("lib", (dir / "log.txt").string(), (dir / "KEP.PRJ").string());
    const auto create = [&](const std::string& address) {
        FakeRequest r("Action=Session&Cmd=Create");
        r.address = address;
        service->HandleRequest(r.block());
        return r.output;
    };
    EXPECT_NE(create("10.0.0.1").find(page("Success", "Session created.")), std::string::npos);
    EXPECT_NE(create("10.0.0.1").find("Set-Cookie: SessionId="), std::string::npos);
    EXPECT_EQ(create("10.0.0.1"),
              "Status: 429 Too Many Requests\r\nContent-type: text/html\r\nRetry-After: 1\r\n\r\n" +
                  page("Unhandled Request", "Too many new sessions. Please retry in a moment."));
    EXPECT_NE(create("10.0.0.2").find("Set-Cookie: SessionId="), std::string::npos);
    clock += 1;
    EXPECT_NE(create("10.0.0.1").find("Set-Cookie: SessionId="), std::string::npos);
    EXPECT_EQ(service->LiveSessionCount(), 4u);
    EXPECT_NE(logText().find("Too many new sessions from this address"), std::string::npos);
}

TEST_F(KepServiceTest, AFullSessionTableRefusesNewSessionsAndKeepsTheLiveOnes) {
    writeProject("Geheim");
    service = std::make_unique<TKEPService>();
    service->SetEngineApi(fakeEngine());
    service->SetClock([this] { return clock; });
    service->SetSessionCreatesPerSecond(0);
    service->SetMaxSessions(2);
    service->Init("lib", (dir / "log.txt").string(), (dir / "KEP.PRJ").string());
    const auto request = [&](const std::string& query, const std::string& cookie) {
        FakeRequest r(query, cookie);
        service->HandleRequest(r.block());
        return r.output;
    };
    const auto idOf = [](const std::string& out) {
        const size_t at = out.find("SessionId=");
        return at == std::string::npos ? std::string() : out.substr(at + 10, out.find(';', at) - at - 10);
    };
    const std::string idle = idOf(request("Action=Session&Cmd=Create", ""));
    clock += 60;
    const std::string busy = idOf(request("Action=Session&Cmd=Create", ""));
    ASSERT_FALSE(idle.empty());
    ASSERT_FALSE(busy.empty());
    // A flood of creates while both live: refused with 503 and the time until the session
    // unused longest ends, and neither session is pushed out.
    clock += 60;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(request("Action=Session&Cmd=Create", ""),
                  "Status: 503 Service Unavailable\r\nContent-type: text/html\r\n"
                  "Retry-After: " + std::to_string(TKEPService::kSessionLifetime - 120) + "\r\n\r\n" +
                      page("Unhandled Request", "Too many sessions. Please retry later."));
    }
    EXPECT_EQ(service->LiveSessionCount(), 2u);
    request("", "SessionId=" + busy);
    request("", "SessionId=" + idle);
    EXPECT_EQ(service->LiveSessionCount(), 2u);
    EXPECT_NE(logText().find("Too many sessions"), std::string::npos) << logText();
    // Once one ends, a new one is made.
    request("Action=Session&Cmd=Terminate", "SessionId=" + busy);
    EXPECT_FALSE(idOf(request("Action=Session&Cmd=Create", "")).empty());
}

// The form fields a request decodes are its own: the next request (another visitor's, that
// reads a field without a body of its own to decode) finds none of them, neither in the
// fields nor in RAMTEXT, where a "TEXT*" field is kept whole.
TEST_F(KepServiceTest, ARequestFindsNoFormFieldOfTheRequestBefore) {
    start();
    const uint8_t relation = service->GetProject()->FamilyAt(0)->relation;
    const auto formula = [relation](const char* text) {
        const TableHdl table = RynTableCreate(relation);
        char tokens[256] = {};
        char result[256] = {};
        EXPECT_EQ(RynTokenize(table, tokens, text), 0) << text;
        EXPECT_GE(RynExecMacro(table, result, tokens, 255, 0), 0) << text;
        RynTableDelete(table);
        return std::string(result);
    };
    // Each family's procedure runs; the first decodes the body when there is one.
    bool decode = true;
    std::vector<std::string> seen;
    g_procedures["OnWWWQuery"] = [&] {
        if (decode) formula("INITCGI");
        decode = false;
        seen.push_back(formula("CGIGETPARAM(\"TEXTNAME\")") + "|" +
                       formula("STR(GETSIZE(\"RAMTEXT\"), 1, 0)"));
        return static_cast<int16_t>(0);
    };
    FakeRequest post;
    post.method = "POST";
    post.body = "TEXTNAME=Kennwort+von+Anna";
    service->HandleRequest(post.block());
    EXPECT_EQ(seen, (std::vector<std::string>{"Kennwort von Anna|17", "Kennwort von Anna|17"}));

    seen.clear();
    get("Kunde=2");
    EXPECT_EQ(seen, (std::vector<std::string>{"|0", "|0"}));
}

TEST(MaskedForLog, Cases) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"pass", "pass"},
        {"pass=", "pass=***"},
        {"a=b&&PASSWORT=x=y&z", "a=b&&PASSWORT=***&z"},
        {"t\tab\r\n", "t\\x09ab\\x0D\\x0A"},
        {"\xE4=\xFC", "\xE4=\xFC"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskedForLog(c.in.data(), c.in.size()), c.out) << c.in;
}

}  // namespace

}  // namespace kep

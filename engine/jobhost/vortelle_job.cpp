// vortelle-job: runs a report job or prints a list of a relation's records, to a PDF
// document (optionally sent to a print queue) or to a text file; or compiles a program.
//
//   vortelle-job --dir D --relation R (--job F | --list HEADER DATA FOOTER [--select S])
//                (--pdf OUT [--queue Q] | --text OUT [--oem])
//   vortelle-job [--dir D] [--relation R] --compile SOURCE
//
// The relation R is opened first (its records are the ones the job or list walks), then
// every other relation file (".DAT") of the directory D, so that links and relation sets
// reach them.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/include/vortelle.h"
#include "engine/jobhost/pdf_print_host.h"
#include "platform/text/cp1252.h"

namespace {

struct Options {
    std::string dir, relation, job, select, pdf, queue, text, compile;
    std::vector<std::string> list;  // header, data, footer
    bool oem = false;
};

int usage(const char* why) {
    std::fprintf(stderr,
                 "vortelle-job: %s\n"
                 "usage: vortelle-job --dir D --relation R (--job F | --list HEADER DATA FOOTER "
                 "[--select S]) (--pdf OUT [--queue Q] | --text OUT [--oem])\n"
                 "       vortelle-job [--dir D] [--relation R] --compile SOURCE\n",
                 why);
    return 2;
}

bool parse(int argc, char** argv, Options& o, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                why = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (a == "--dir") {
            if (!value(o.dir)) return false;
        } else if (a == "--relation") {
            if (!value(o.relation)) return false;
        } else if (a == "--job") {
            if (!value(o.job)) return false;
        } else if (a == "--select") {
            if (!value(o.select)) return false;
        } else if (a == "--pdf") {
            if (!value(o.pdf)) return false;
        } else if (a == "--queue") {
            if (!value(o.queue)) return false;
        } else if (a == "--text") {
            if (!value(o.text)) return false;
        } else if (a == "--compile") {
            if (!value(o.compile)) return false;
        } else if (a == "--oem") {
            o.oem = true;
        } else if (a == "--list") {
            if (i + 3 >= argc) {
                why = "--list needs HEADER DATA FOOTER";
                return false;
            }
            o.list = {argv[i + 1], argv[i + 2], argv[i + 3]};
            i += 3;
        } else {
            why = "unknown argument " + a;
            return false;
        }
    }
    if (!o.compile.empty()) return true;
    if (o.relation.empty()) return why = "--relation is missing", false;
    if (o.job.empty() == o.list.empty()) return why = "give either --job or --list", false;
    if (o.pdf.empty() == o.text.empty()) return why = "give either --pdf or --text", false;
    if (!o.queue.empty() && o.pdf.empty()) return why = "--queue needs --pdf", false;
    if (o.oem && o.text.empty()) return why = "--oem needs --text", false;
    return true;
}

// The engine's texts are Windows-1252; the terminal's are UTF-8.
std::string utf8(const char* ansi) { return platform::text::cp1252ToUtf8(ansi); }

int engineError(const char* what) {
    char text[100] = "";
    const int16_t code = RynGetLastError(text, 80);
    std::fprintf(stderr, "vortelle-job: %s: %d %s\n", what, code, utf8(text).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string why;
    if (!parse(argc, argv, o, why)) return usage(why.c_str());
    if (!o.dir.empty() && chdir(o.dir.c_str()) != 0) {
        std::fprintf(stderr, "vortelle-job: cannot enter %s\n", o.dir.c_str());
        return 1;
    }
    uint8_t rltn = 0;
    if (!o.relation.empty()) {
        const int16_t r = RynRltnOpen(o.relation.c_str(), "", 0, 0xFFFF);
        if (r <= 0) return engineError(o.relation.c_str());
        rltn = static_cast<uint8_t>(r);
        std::vector<std::string> others;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
            std::string name = entry.path().filename().string(), upper = name;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            if (entry.is_regular_file(ec) && upper.size() > 4 && upper.ends_with(".DAT")) others.push_back(name);
        }
        std::sort(others.begin(), others.end());
        for (const std::string& name : others) {
            if (RynGetRltnHdl(name.c_str()) <= 0) RynRltnOpen(name.c_str(), "", 0, 0xFFFF);
        }
        RynBuildRelations("");
    }
    if (!o.compile.empty()) {
        const int16_t result = RynRltnCompileProgram(rltn, o.compile.c_str());
        if (result != 0) {
            uint16_t line = 0, column = 0;
            char source[130] = "";
            const int16_t error = RynGetCompilerError(&line, &column, source, 128);
            std::fprintf(stderr, "vortelle-job: %s(%u,%u): error %d\n", source, line, column, error);
            RynRltnCloseAll();
            return 1;
        }
        RynRltnCloseAll();
        return 0;
    }
    const TableHdl table = RynTableCreate(rltn);
    if (table <= 0) return engineError("table");
    if (!o.pdf.empty()) jobhost::InstallPdfHost(o.pdf, o.queue, o.job.empty() ? o.relation : o.job);
    int16_t result = 0;
    if (!o.job.empty()) {
        result = RynExecuteJob(table, o.job.c_str(), 0, o.text.c_str(), o.oem ? 1 : 0);
    } else {
        const ListDescription d = {o.list[0].c_str(), o.list[1].c_str(), o.list[2].c_str(),
                                   o.select.c_str(), "", "", "", "Nummer", 0, 0, 0, 0, 0, 0};
        result = RynPrintList(table, &d, o.text.c_str(), o.oem ? 1 : 0);
    }
    int status = 0;
    if (result != 0) {
        status = engineError(o.job.empty() ? "list" : o.job.c_str());
        uint16_t line = 0, column = 0;
        char source[130] = "";
        if (RynGetCompilerError(&line, &column, source, 128) != 0 && line != 0) {
            std::fprintf(stderr, "vortelle-job: at line %u, column %u\n", line, column);
        }
    }
    if (!o.pdf.empty()) {
        const jobhost::PdfHostResult outcome = jobhost::PdfHostOutcome();
        if (!outcome.error.empty()) {
            std::fprintf(stderr, "vortelle-job: %s\n", outcome.error.c_str());
            status = 1;
        }
        jobhost::UninstallPdfHost();
    }
    RynTableDelete(table);
    RynRltnCloseAll();
    return status;
}

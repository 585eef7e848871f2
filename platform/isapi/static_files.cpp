// kep-httpd: files from the static folder, answered without the extension.
#include <fcntl.h>
#include <microhttpd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/fs/regular_file.h"
#include "platform/isapi/http_server_internal.h"
#include "platform/isapi/picture_names.h"
#include "platform/text/caseless.h"

namespace platform::isapi {

namespace {

constexpr size_t kStaticBlock = 64 * 1024;

constexpr const char kNotFound[] =
    "<html><head><title>404 Not Found</title></head>"
    "<body><h1>Not Found</h1></body></html>";

const char* contentTypeOf(std::string_view name) {
    static const struct {
        const char* suffix;
        const char* type;
    } kTypes[] = {
        {".html", "text/html"},      {".htm", "text/html"},    {".css", "text/css"},
        {".js", "text/javascript"},  {".txt", "text/plain"},   {".png", "image/png"},
        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},  {".gif", "image/gif"},
        {".bmp", "image/bmp"},       {".ico", "image/x-icon"}, {".svg", "image/svg+xml"},
        {".pdf", "application/pdf"},
    };
    for (const auto& t : kTypes) {
        const size_t n = std::strlen(t.suffix);
        if (name.size() > n && text::equalsCaseless(name.substr(name.size() - n), t.suffix))
            return t.type;
    }
    return "application/octet-stream";
}

// The open regular file that "/NAME" names directly in `dir`, or -1.  The name holds no
// further slash (a "%2F" decodes to one), is no "." or "..", and a symbolic link counts only
// when it leads to a file directly in the folder itself.
int openStaticFile(const std::string& dir, const std::string& path) {
    if (path.size() < 2 || path[0] != '/') return -1;
    const std::string name = path.substr(1);
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") return -1;
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    int fd = platform::fs::openRegularFileAt(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        std::error_code ec;
        const auto folder = std::filesystem::canonical(dir, ec);
        const auto target = ec ? folder : std::filesystem::canonical(dir + "/" + name, ec);
        if (!ec && target.parent_path() == folder)
            fd = platform::fs::openRegularFile(target, O_RDONLY | O_NOFOLLOW);
    }
    ::close(dirFd);
    return fd;
}

// A static file's bytes, read at their place: a file cut shorter while it is sent (written
// over in place) ends the connection, which the client sees fall short of the announced
// length, and one that grows meanwhile is sent as long as it was announced.
struct StaticBody {
    int fd;
    uint64_t size;
};

ssize_t readStaticBody(void* cls, uint64_t pos, char* buf, size_t max) {
    const auto* body = static_cast<const StaticBody*>(cls);
    if (pos >= body->size) return MHD_CONTENT_READER_END_OF_STREAM;
    max = static_cast<size_t>(std::min<uint64_t>(max, body->size - pos));
    for (;;) {
        const ssize_t n = ::pread(body->fd, buf, max, static_cast<off_t>(pos));
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
}

void freeStaticBody(void* cls) {
    auto* body = static_cast<StaticBody*>(cls);
    ::close(body->fd);
    delete body;
}

}  // namespace

namespace {

// Answers 404 Not Found.
void answerNotFound(Request& r, MHD_Result& result) {
    MHD_Response* response = MHD_create_response_from_buffer(
        std::strlen(kNotFound), const_cast<char*>(kNotFound), MHD_RESPMEM_PERSISTENT);
    if (!response) {
        result = MHD_NO;
        return;
    }
    MHD_add_response_header(response, "Content-Type", "text/html; charset=windows-1252");
    r.AnswerAs(Answering::ByServer);
    result = MHD_queue_response(r.connection, MHD_HTTP_NOT_FOUND, response);
    MHD_destroy_response(response);
}

}  // namespace

// Answers the request from the static folder; false when it is not the folder's to answer.
// The static folder holds the pictures of the extension's pages: a picture's name is the
// folder's alone, answered with its file or, while the folder does not hold it (no page has
// shown it for long, or it was never there), not found.
bool answerStatic(HttpServer& server, Request& r, MHD_Result& result) {
    const std::string& dir = server.Options().staticDir;
    if (dir.empty() || (r.method != "GET" && r.method != "HEAD")) return false;
    const int fd = openStaticFile(dir, r.path);
    if (fd < 0) {
        if (r.path.empty() || r.path[0] != '/' || !isPictureName(std::string_view(r.path).substr(1)))
            return false;
        answerNotFound(r, result);
        return true;
    }
    struct stat st {};
    ::fstat(fd, &st);
    // The response owns the descriptor from here on.
    auto* body = new StaticBody{fd, static_cast<uint64_t>(st.st_size)};
    MHD_Response* response = MHD_create_response_from_callback(
        body->size, kStaticBlock, &readStaticBody, body, &freeStaticBody);
    if (!response) {
        freeStaticBody(body);
        result = MHD_NO;
        return true;
    }
    MHD_add_response_header(response, "Content-Type", contentTypeOf(r.path));
    r.AnswerAs(Answering::ByServer);
    result = MHD_queue_response(r.connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return true;
}

// Browsers ask for a site's icon by themselves: without one in the static folder it is not
// found, rather than answered by the extension.
bool answerMissingIcon(Request& r, MHD_Result& result) {
    if ((r.method != "GET" && r.method != "HEAD") || r.path != "/favicon.ico") return false;
    answerNotFound(r, result);
    return true;
}

}  // namespace platform::isapi

#pragma once
// Synchronous HTTP GET for the desktop programs: the call returns when the transfer has
// ended, while the program's events go on running (a nested event loop), with a time-out
// and a size limit so that no answer can hang the program or fill its memory.  State
// reports follow the numbering the programs show: 3 connecting, 7 got response, 11 error,
// 12 finished.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <functional>

namespace platform::http {

enum State { kConnecting = 3, kGotResponse = 7, kError = 11, kFinished = 12 };

struct Limits {
    int timeoutMs = 30000;               // for the whole transfer
    qint64 maxBytes = 64 * 1024 * 1024;  // of the body
};

struct Result {
    bool ok = false;
    QByteArray body;
    QString error;   // set when !ok
    int status = 0;  // the HTTP status, 0 when none came
};

// Fetches `url` (http or https).  Fails, with a message, on an unusable address, a network
// error, a status other than 2xx, an answer larger than the limit (told by its length or
// found while reading), a time-out, or a body shorter than its stated length.
Result get(const QUrl& url, const Limits& limits = {},
           const std::function<void(int state)>& report = {});

}  // namespace platform::http

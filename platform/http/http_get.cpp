/*
 * Fetches one web address and blocks its caller until the transfer has ended or been cut off.
 * Signal handlers run in a nested event loop, collect the body and set flags; they cut a transfer
 * off with abort(), which makes the reply finish and so ends the loop. After the loop the flags,
 * status and error are turned into one Result.
 */
#include "platform/http/http_get.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <memory>

namespace platform::http {

Result get(const QUrl& url, const Limits& limits, const std::function<void(int)>& report) {
    Result r;
    auto tell = [&report](int state) {
        if (report) report(state);
    };
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        r.error = QStringLiteral("The address is not a valid web address: %1").arg(url.toString());
        tell(kError);
        return r;
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    tell(kConnecting);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false, tooLarge = false, gotResponse = false;
    QByteArray body;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        if (!gotResponse) {
            gotResponse = true;
            tell(kGotResponse);
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.maxBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        if (tooLarge) return;
        // Asks for at most one byte more than still fits: with a limit of 1000 and 990 bytes held
        // it reads up to 11, enough to notice an overrun without storing the rest.
        body += reply->read(limits.maxBytes + 1 - body.size());
        if (body.size() > limits.maxBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(limits.timeoutMs);
    // A reply that has already finished would not quit the loop again, hence the test. User input
    // waits until the loop has ended, so a click cannot start something else in mid-fetch.
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    if (!tooLarge && !timedOut) body += reply->read(limits.maxBytes + 1 - body.size());

    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The flags come first because abort() leaves an error on the reply that would hide the real
    // reason. The status precedes reply->error() because Qt reports a 404 as an error too.
    if (timedOut) {
        r.error = QStringLiteral("The server did not finish its answer within %1 seconds.")
                      .arg(limits.timeoutMs / 1000.0);
    } else if (tooLarge || body.size() > limits.maxBytes) {
        r.error = QStringLiteral("The answer is larger than %1 bytes.").arg(limits.maxBytes);
    } else if (r.status != 0 && (r.status < 200 || r.status > 299)) {
        r.error = QStringLiteral("The server answered %1 %2.")
                      .arg(r.status)
                      .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    } else if (reply->error() != QNetworkReply::NoError) {
        r.error = reply->errorString();
    } else {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() != body.size()) {
            r.error = QStringLiteral("The answer ended after %1 of %2 bytes.")
                          .arg(body.size())
                          .arg(length.toLongLong());
        } else {
            r.ok = true;
            r.body = body;
        }
    }
    tell(r.ok ? kFinished : kError);
    return r;
}

}  // namespace platform::http

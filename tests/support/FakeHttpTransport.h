#pragma once
// An HTTP transport in memory for the tests of our HTTP clients: each GET is
// answered from a table of paths by a network reply that behaves as Qt's
// own does towards its reader. Nothing is sent anywhere, so no server,
// certificate or display is needed.
//
// The reply answers on later turns of the event loop, never inside the call
// that made it: its status and headers first, then the body in pieces (one
// readyRead each), then finished. A redirect is announced with redirected()
// and followed only when the reader allows it (redirectAllowed()), as with
// the user-verified redirect policy. abort() ends the reply at once with
// OperationCanceledError, as Qt's does, and a reply that gets no answer ends
// that way when the request's transfer timeout passes.
//
// Threads: the thread that made the transport, with its event loop running.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qm::test {

struct FakeHttpAnswer {
    int status = 200;
    QByteArray body{};
    // Where a 3xx answer sends the reader.
    QUrl location{};
    // No answer at all: the reply ends at the request's transfer timeout.
    bool stall = false;
    // Half the body arrives, then the connection is lost.
    bool cutShort = false;
};

class FakeNetworkReply final : public QNetworkReply {
public:
    using Answer = std::function<FakeHttpAnswer(const QUrl&)>;

    // Bytes handed to the reader per readyRead.
    static constexpr qsizetype pieceBytes = 16 * 1024;

    FakeNetworkReply(const QNetworkRequest& request, Answer answer, QObject* parent)
        : QNetworkReply(parent), answer_(std::move(answer))
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        open(QIODevice::ReadOnly);
        connect(this, &QNetworkReply::redirectAllowed, this, [this] {
            if (isFinished() || !redirectTarget_.isValid()) return;
            const QUrl target = std::exchange(redirectTarget_, QUrl());
            setUrl(target);
            later([this, target] { respond(target); });
        });
        later([this] { respond(url()); });
    }

    void abort() override
    {
        if (isFinished()) return;
        close();
        fail(OperationCanceledError, QStringLiteral("Operation canceled"));
    }

    qint64 bytesAvailable() const override { return unread_.size() + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, unread_.size());
        std::copy_n(unread_.constData(), n, data);
        unread_.remove(0, n);
        return n;
    }

private:
    void later(std::function<void()> step)
    {
        QTimer::singleShot(0, this, [this, step = std::move(step)] {
            if (!isFinished()) step();
        });
    }

    void respond(const QUrl& target)
    {
        const FakeHttpAnswer answer = answer_(target);
        if (answer.stall) {
            if (request().transferTimeout() > 0) QTimer::singleShot(request().transferTimeout(), this, [this] { abort(); });
            return;
        }
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, answer.status);
        setHeader(QNetworkRequest::ContentLengthHeader, answer.body.size());
        if (answer.status / 100 == 3 && answer.location.isValid()) {
            setAttribute(QNetworkRequest::RedirectionTargetAttribute, answer.location);
            if (++redirects_ > request().maximumRedirectsAllowed()) {
                fail(TooManyRedirectsError, QStringLiteral("Too many redirects"));
                return;
            }
            redirectTarget_ = answer.location;
            emit redirected(answer.location);
            return;
        }
        emit metaDataChanged();
        const QByteArray body = answer.cutShort ? answer.body.left(answer.body.size() / 2) : answer.body;
        deliver(body, 0, answer);
    }

    void deliver(const QByteArray& body, qsizetype from, const FakeHttpAnswer& answer)
    {
        if (from < body.size()) {
            const QByteArray piece = body.mid(from, pieceBytes);
            unread_ += piece;
            emit readyRead();
            if (isFinished()) return;
            emit downloadProgress(from + piece.size(), answer.body.size());
            later([this, body, from = from + piece.size(), answer] { deliver(body, from, answer); });
            return;
        }
        if (answer.cutShort) return fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
        if (answer.status >= 400) {
            const NetworkError code = answer.status == 404 ? ContentNotFoundError : UnknownContentError;
            return fail(code, QStringLiteral("Error transferring %1 - server replied: %2")
                                  .arg(url().toString())
                                  .arg(answer.status));
        }
        finish();
    }

    void fail(NetworkError code, const QString& text)
    {
        setError(code, text);
        emit errorOccurred(code);
        finish();
    }

    void finish()
    {
        setFinished(true);
        emit finished();
    }

    Answer answer_;
    QByteArray unread_;
    QUrl redirectTarget_;
    int redirects_ = 0;
};

// The table of answers by path (the host is not looked at) and the requests
// made; a path not in the table is answered 404.
class FakeHttpServer {
public:
    std::map<QByteArray, FakeHttpAnswer> routes;
    std::vector<QNetworkRequest> requests;

    // A transport for the client under test. Its replies belong to the
    // server and go with it unless the client deletes them first.
    std::function<QNetworkReply*(const QNetworkRequest&)> transport()
    {
        return [this](const QNetworkRequest& request) -> QNetworkReply* {
            requests.push_back(request);
            return new FakeNetworkReply(request, [this](const QUrl& url) { return answer(url); }, owner_.get());
        };
    }

private:
    FakeHttpAnswer answer(const QUrl& url) const
    {
        const auto found = routes.find(url.path(QUrl::FullyEncoded).toUtf8());
        return found == routes.end() ? FakeHttpAnswer{404, "missing", {}, false, false} : found->second;
    }

    std::unique_ptr<QObject> owner_ = std::make_unique<QObject>();
};

} // namespace qm::test

#pragma once
// A one-thread HTTPS server on 127.0.0.1 for the tests of our HTTP clients,
// with a certificate for "localhost" that openssl makes at test time. The
// clients trust it through an added certificate authority; verification is
// never turned off.
//
// Threads: the server runs on the thread that made it (the test's), so the
// client under test runs on another thread while the test waits with
// QTest::qWaitFor.

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm::test {

struct HttpsReply {
    int status = 200;
    QByteArray headers; // extra header lines, each ending in "\r\n"
    QByteArray body;
    bool stall = false;    // never answer
    bool cutShort = false; // announce the whole body, send half of it
};

class LocalHttpsServer final : public QTcpServer {
public:
    // The path of the request line and the whole request head.
    using Handler = std::function<HttpsReply(const QByteArray& path, const QByteArray& request)>;

    LocalHttpsServer(QSslCertificate certificate, QSslKey key, Handler handler)
        : certificate_(std::move(certificate)), key_(std::move(key)), handler_(std::move(handler))
    {
        listen(QHostAddress::LocalHost);
    }

    // "https://localhost:<port>" followed by the path.
    std::string url(const char* path) const { return "https://localhost:" + std::to_string(serverPort()) + path; }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n")) return;
            const QByteArray path = buffer->split(' ').value(1);
            const HttpsReply reply = handler_(path, *buffer);
            buffer->clear();
            if (reply.stall) return;
            const QByteArray body = reply.cutShort ? reply.body.left(reply.body.size() / 2) : reply.body;
            socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n" + reply.headers +
                          "Content-Length: " + QByteArray::number(reply.body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QSslCertificate certificate_;
    QSslKey key_;
    Handler handler_;
};

// A certificate and key for "localhost", made by openssl in `folder`, and the
// client configuration that trusts it.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    QSslConfiguration trusting;

    // Why it cannot be made here (no TLS in Qt, no openssl), or nothing.
    static std::optional<std::string> unavailable()
    {
        if (!QSslSocket::supportsSsl()) return "Qt has no TLS backend here";
        if (QStandardPaths::findExecutable("openssl").isEmpty()) return "openssl is not installed";
        return std::nullopt;
    }

    // Nothing when openssl failed.
    static std::optional<TestCertificate> make(const QString& folder)
    {
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                  "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
                                  folder + "/key.pem", "-out", folder + "/cert.pem"});
        if (!openssl.waitForFinished(60'000) || openssl.exitCode() != 0) return std::nullopt;
        QFile certFile(folder + "/cert.pem"), keyFile(folder + "/key.pem");
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return std::nullopt;
        TestCertificate made{QSslCertificate(certFile.readAll()), QSslKey(keyFile.readAll(), QSsl::Rsa),
                             QSslConfiguration::defaultConfiguration()};
        made.trusting.addCaCertificate(made.certificate);
        return made;
    }
};

} // namespace qm::test

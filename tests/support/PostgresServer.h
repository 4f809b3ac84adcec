#pragma once

#include "Platform/PostgresConnection.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// A PostgreSQL 15 server of the test's own: a fresh cluster in a temporary folder, listening on a
// Unix socket there and on 127.0.0.1 only, stopped at the end. Roles log in with passwords over
// 127.0.0.1; the administrator over the socket. The service file and password file it writes are
// what the process's libpq reads (PGSERVICEFILE, PGPASSFILE), and name every service added.
// `durable` keeps the server's flushes to disk (benchmarks); tests go without them.
class PostgresServer {
public:
    static constexpr const char* kBinaries = "/usr/lib/postgresql/15/bin";
    static constexpr const char* kAdmin = "ostrabel_admin";
    static constexpr const char* kDatabase = "ostrabel";

    explicit PostgresServer(bool durable = false)
        : m_durable(durable)
    {
        for (const char* name : { "PGHOST", "PGPORT", "PGUSER", "PGDATABASE", "PGSERVICE", "PGPASSWORD", "PGSSLMODE" })
            qunsetenv(name);
        m_serviceFile = m_config.path() + QStringLiteral("/pg_service.conf");
        m_passFile = m_config.path() + QStringLiteral("/pgpass");
        qputenv("PGSERVICEFILE", QFile::encodeName(m_serviceFile));
        qputenv("PGPASSFILE", QFile::encodeName(m_passFile));
        m_port = freePort();
        if (::geteuid() == 0) {
            // The server refuses to run as root.
            if (const passwd* user = ::getpwnam("postgres")) {
                ::chown(QFile::encodeName(m_cluster.path()).constData(), user->pw_uid, user->pw_gid);
                m_runAs = { QStringLiteral("--reuid=postgres"), QStringLiteral("--regid=postgres"),
                    QStringLiteral("--clear-groups") };
            }
        }
        m_ok = run(QStringLiteral("initdb"),
            { QStringLiteral("-D"), dataDirectory(), QStringLiteral("-U"), QString::fromLatin1(kAdmin),
                QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-N"),
                QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-locale") });
        writeServices();
        // Another test may take the port between the probe and the start: probe again then.
        for (int attempt = 0; m_ok && attempt < 3 && !start(attempt == 2); ++attempt) {
            m_port = freePort();
            writeServices();
        }
        m_ok = m_ok && m_running;
        if (m_ok) {
            auto admin = this->admin();
            admin->exec(QStringLiteral("CREATE DATABASE ostrabel"));
            useMirrorDatabase();
        }
    }

    ~PostgresServer() { stop(); }

    bool isRunning() const { return m_running; }
    bool ok() const { return m_ok; }
    // What the server's tools said when they failed.
    QString errors() const { return m_errors.join(u'\n'); }
    QString socketDirectory() const { return m_cluster.path(); }
    int port() const { return m_port; }

    bool start(bool reportFailure = true)
    {
        m_running = run(QStringLiteral("pg_ctl"),
            { QStringLiteral("-D"), dataDirectory(), QStringLiteral("-w"), QStringLiteral("-l"),
                m_cluster.path() + QStringLiteral("/server.log"), QStringLiteral("-o"),
                QStringLiteral("-k %1 -c listen_addresses=127.0.0.1 -p %2 -c max_connections=40%3")
                    .arg(m_cluster.path())
                    .arg(m_port)
                    .arg(m_durable ? QString() : QStringLiteral(" -c fsync=off")),
                QStringLiteral("start") },
            reportFailure);
        return m_running;
    }

    // Immediate: open transactions die with the server, as when it crashes.
    void stop()
    {
        if (m_running)
            run(QStringLiteral("pg_ctl"),
                { QStringLiteral("-D"), dataDirectory(), QStringLiteral("-m"), QStringLiteral("immediate"),
                    QStringLiteral("-w"), QStringLiteral("stop") });
        m_running = false;
    }

    // A login role that may create the mirror's schema, and a service of that name for it. The
    // password goes to the password file only (a wrong one models a signed-out account).
    void addAccount(
        const QString& service, const QString& role, const QString& password, const QString& storedPassword = QString())
    {
        auto admin = this->admin();
        admin->exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, password));
        admin->exec(QStringLiteral("GRANT CREATE ON DATABASE ostrabel TO %1").arg(role));
        m_services << QStringLiteral("[%1]\nhost=127.0.0.1\nport=%2\ndbname=ostrabel\nuser=%3\n")
                          .arg(service)
                          .arg(m_port)
                          .arg(role);
        m_passwords << QStringLiteral("127.0.0.1:%1:ostrabel:%2:%3")
                           .arg(m_port)
                           .arg(role, storedPassword.isEmpty() ? password : storedPassword);
        writeServices();
    }

    // A service at a port where nothing listens.
    void addUnreachableService(const QString& service)
    {
        const int port = freePort();
        m_services
            << QStringLiteral("[%1]\nhost=127.0.0.1\nport=%2\ndbname=ostrabel\nuser=nobody\n").arg(service).arg(port);
        writeServices();
    }

    std::unique_ptr<pg::Connection> admin() { return pg::Connection::open(QStringLiteral("ostrabel-test-admin"), 5); }
    std::unique_ptr<pg::Connection> as(const QString& service) { return pg::Connection::open(service, 5); }

    qint64 adminCount(const QString& sql) { return admin()->exec(sql).integer(0, 0); }

private:
    // A port on 127.0.0.1 that nothing listens on right now.
    static int freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    QString dataDirectory() const { return m_cluster.path() + QStringLiteral("/data"); }

    bool run(const QString& tool, const QStringList& arguments, bool reportFailure = true)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QString program = QString::fromLatin1(kBinaries) + u'/' + tool;
        if (m_runAs.isEmpty())
            process.start(program, arguments);
        else
            process.start(QStringLiteral("setpriv"), m_runAs + QStringList { program } + arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            if (reportFailure)
                m_errors << tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
            return false;
        }
        return true;
    }

    void writeServices()
    {
        QFile services(m_serviceFile);
        services.open(QIODevice::WriteOnly | QIODevice::Truncate);
        services.write(QStringLiteral("[ostrabel-test-admin]\nhost=%1\nport=%2\ndbname=%3\nuser=%4\n")
                           .arg(m_cluster.path())
                           .arg(m_port)
                           .arg(m_databaseForAdmin(), QString::fromLatin1(kAdmin))
                           .toUtf8());
        for (const QString& service : m_services)
            services.write(service.toUtf8());
        services.close();
        QFile passwords(m_passFile);
        passwords.open(QIODevice::WriteOnly | QIODevice::Truncate);
        passwords.write(m_passwords.join(u'\n').toUtf8() + '\n');
        passwords.close();
        ::chmod(QFile::encodeName(m_passFile).constData(), 0600);
    }

    // The administrator works in "postgres" until the mirror's database exists.
    QString m_databaseForAdmin() const
    {
        return m_databaseCreated ? QString::fromLatin1(kDatabase) : QStringLiteral("postgres");
    }

public:
    // Points the administrator's service at the mirror's database.
    void useMirrorDatabase()
    {
        m_databaseCreated = true;
        writeServices();
    }

private:
    QTemporaryDir m_cluster { QDir::tempPath() + QStringLiteral("/ostrabel-pg-XXXXXX") };
    QTemporaryDir m_config;
    QString m_serviceFile;
    QString m_passFile;
    QStringList m_runAs;
    QStringList m_services;
    QStringList m_passwords;
    QStringList m_errors;
    int m_port = 0;
    bool m_durable = false;
    bool m_ok = false;
    bool m_running = false;
    bool m_databaseCreated = false;
};

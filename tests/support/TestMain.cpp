#ifdef OSTRABEL_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include <QStandardPaths>
#include <gtest/gtest.h>

// Every test binary runs inside one application object on the offscreen platform, in the
// standard paths' test mode, so that no test touches the user's files or needs a display.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("OMP_THREAD_LIMIT", "1");
    // Nor the user's database services: a store made with the default entitlement stays local
    // (the cloud tests point libpq at a server of their own).
    for (const char* name : { "PGHOST", "PGPORT", "PGUSER", "PGDATABASE", "PGSERVICE", "PGPASSWORD", "PGSYSCONFDIR" })
        qunsetenv(name);
    qputenv("PGSERVICEFILE", "/nonexistent/ostrabel-tests/pg_service.conf");
    qputenv("PGPASSFILE", "/nonexistent/ostrabel-tests/pgpass");
    QStandardPaths::setTestModeEnabled(true);
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/macOS/UI/InstanceChannel.h"
#include "Ostrabel/macOS/UI/OstrabelMacApp.h"
#include "Platform/CloudMirrorSchema.h"
#include "Shared/macOS/MacLifecycleDelegate.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // For the administrator of a shared server, without a display: the SQL that creates or
    // upgrades the mirror's schema, to run with psql.
    if (argc == 2 && std::strcmp(argv[1], "--print-cloud-schema") == 0) {
        std::fputs(cloudschema::administratorScript().toUtf8().constData(), stdout);
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrabel"));
    QApplication::setOrganizationDomain(QStringLiteral("ostrabel.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral(OSTRABEL_BUNDLE_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(
        QStringLiteral(OSTRABEL_BUNDLE_ID), QIcon(QStringLiteral(":/ostrabel/" OSTRABEL_BUNDLE_ID ".svg"))));

    QStringList files = QApplication::arguments();
    files.removeFirst();

    // A second launch hands its files to the running instance and ends here, before it opens
    // the store, so one process alone writes the library.
    InstanceChannel channel(InstanceChannel::defaultSocketPath());
    switch (channel.claim(files)) {
    case InstanceChannel::Role::handedOver:
        return 0;
    case InstanceChannel::Role::failed:
        std::fprintf(stderr, "ostrabel: another Ostrabel is running but does not answer.\n");
        return 1;
    case InstanceChannel::Role::primary:
        break;
    }

    Localization::installTranslations(QLocale::system().name());
    OstrabelMacApp app;
    app.lifecycle().install();
    QObject::connect(&channel, &InstanceChannel::filesReceived, &app, [&app](const QStringList& handedOver) {
        app.show();
        app.openFiles(handedOver);
    });
    app.show();
    app.openFiles(files);
    return QApplication::exec();
}
